// SPDX-License-Identifier: GPL-3.0-or-later
// Native popup menus, rendered from the logic's plain menu model. Choices come back as
// on_menu_event with the item's id.
#include <atk/atk.h>

#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {
namespace {

constexpr const char* ITEM_ID = "tovanu-id";

// Items wider than this many characters are shortened in the middle, so both the start of a
// server's name and its host stay readable; the full text is the item's tooltip.
constexpr int ITEM_MAX_CHARS = 48;

void fit_label(GtkWidget* item, const std::string& text) {
  if (g_utf8_strlen(text.c_str(), -1) <= ITEM_MAX_CHARS) return;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (GTK_IS_LABEL(child)) {
    gtk_label_set_ellipsize(GTK_LABEL(child), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(child), ITEM_MAX_CHARS);
  }
  gtk_widget_set_tooltip_text(item, text.c_str());
}

// A badge (an unread count) sits right-aligned beside the item's label, which stays as it is.
void add_badge(GtkWidget* item, const std::string& badge) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (badge.empty() || !GTK_IS_LABEL(label)) return;
  auto held = GRef<GtkWidget>::ref(label);  // the item's reference goes with the removal
  gtk_container_remove(GTK_CONTAINER(item), label);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_hexpand(label, TRUE);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  GtkWidget* count = gtk_label_new(badge.c_str());
  gtk_label_set_xalign(GTK_LABEL(count), 1.0);
  gtk_style_context_add_class(gtk_widget_get_style_context(count), "dim-label");
  gtk_box_pack_end(GTK_BOX(box), count, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(item), box);
}

void on_item_activate(GtkMenuItem* item, Backend::Impl* impl) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_ID));
  impl->events.on_menu_event(id ? id : "");
}

GtkWidget* item_widget(const MenuItem& item) {
  switch (item.kind) {
    case MenuItem::Kind::separator: return gtk_separator_menu_item_new();
    case MenuItem::Kind::check: {
      GtkWidget* widget = gtk_check_menu_item_new_with_label(item.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
      return widget;
    }
    case MenuItem::Kind::plain: break;
  }
  return gtk_menu_item_new_with_label(item.text.c_str());
}

// A menu is built for one showing. Once it closes it goes, but only after the chosen item's
// activation, which GTK runs after the menu has closed.
struct ClosedMenu {
  std::weak_ptr<Backend::Impl> impl;
  GRef<GtkWidget> menu;
};

using Token = std::weak_ptr<Backend::Impl>;

void on_deactivate(GtkMenuShell* shell, Token* impl) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* done = static_cast<ClosedMenu*>(data);
        // A menu replaced by a newer one, or ended with the backend, has gone already.
        if (auto impl = done->impl.lock(); impl && impl->menu.get() == done->menu.get()) impl->close_menu();
        return G_SOURCE_REMOVE;
      },
      new ClosedMenu{*impl, GRef<GtkWidget>::ref(GTK_WIDGET(shell))},
      [](gpointer data) { delete static_cast<ClosedMenu*>(data); });
}

}  // namespace

void Backend::Impl::close_menu() {
  GRef<GtkWidget> gone = std::move(menu);
  if (!gone) return;
  gtk_menu_popdown(GTK_MENU(gone.get()));  // lets go of its grab before it goes
  gtk_widget_destroy(gone.get());
}

Status Backend::popup_menu(const Menu& model, double x, double y) {
  Impl& impl = *impl_;
  if (!impl.window) return fail("The main window does not exist.");
  GdkWindow* target = gtk_widget_get_window(impl.window.get());
  if (!target) return fail("the main window is not shown");

  impl.close_menu();  // a new menu replaces the one on screen rather than piling up
  auto menu = GRef<GtkWidget>::sink(gtk_menu_new());
  for (const MenuItem& item : model) {
    GtkWidget* widget = item_widget(item);
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.kind != MenuItem::Kind::separator) {
      fit_label(widget, item.text);
      add_badge(widget, item.badge);
      // Named outright: with a badge beside it the label is no longer the item's only child.
      const std::string& name = item.accessible_name.empty() ? item.text : item.accessible_name;
      atk_object_set_name(gtk_widget_get_accessible(widget), name.c_str());
      g_object_set_data_full(G_OBJECT(widget), ITEM_ID, g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), &impl);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), widget);
  }
  gtk_widget_show_all(menu.get());
  gtk_menu_attach_to_widget(GTK_MENU(menu.get()), impl.window.get(), nullptr);
  g_signal_connect_data(
      menu.get(), "deactivate", G_CALLBACK(on_deactivate), new Token(impl_),
      [](gpointer data, GClosure*) { delete static_cast<Token*>(data); }, GConnectFlags{});
  impl.menu = menu;

  int wx = 0, wy = 0;
  gtk_widget_translate_coordinates(impl.overlay, impl.window.get(), static_cast<int>(x), static_cast<int>(y), &wx, &wy);
  GdkRectangle rect{wx, wy, 1, 1};
  // The press that led the page to ask for the menu serves as its trigger, so the menu can grab
  // the pointer the way a menu opened straight from a click does.
  EventPtr trigger(gdk_event_new(GDK_BUTTON_PRESS));
  trigger->button.window = GDK_WINDOW(g_object_ref(target));  // freed with the event
  trigger->button.time = impl.press_time;
  trigger->button.button = GDK_BUTTON_PRIMARY;
  trigger->button.x_root = impl.press_root_x;
  trigger->button.y_root = impl.press_root_y;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target)))
    gdk_event_set_device(trigger.get(), gdk_seat_get_pointer(seat));
  // A menu asked for with a key (the client's switcher key) grabs with that key press, and opens
  // with its first item selected, so the arrows and Enter work at once.
  EventPtr current(gtk_get_current_event());
  bool from_key = current && current->type == GDK_KEY_PRESS;
  gtk_menu_popup_at_rect(GTK_MENU(menu.get()), target, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         from_key ? current.get() : trigger.get());
  if (from_key) gtk_menu_shell_select_first(GTK_MENU_SHELL(menu.get()), FALSE);
  return {};
}

}  // namespace tovanu::webview::gtk
