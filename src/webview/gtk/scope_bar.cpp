// SPDX-License-Identifier: GPL-3.0-or-later
// The scope bar: a header bar of the client's own above a server's page that has left its web app,
// since the page no longer draws the title bar. It shows what the logic says (the document's title
// and host), offers its buttons (Back, Open in Browser, Back to the server, the window's own) and
// lets the window be moved by its free space: a drag moves the window, a double click toggles
// maximisation, a secondary click opens the window manager's menu.
//
// The bar is an overlay of the window's content, like the pages' views; while it shows, its
// page's view is placed below it (the overlay's child-position signal), so the page is pushed down
// rather than covered. It shows only while its page's view does.
#include <atk/atk.h>

#include <algorithm>
#include <cstdlib>

#include "util/i18n.h"
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {

struct Page::ScopeBarView {
  Backend::Impl& impl;
  PageId id;
  GRef<GtkWidget> view;     // the page's view: signals and placement
  GRef<GtkWidget> overlay;  // the window's content, holding the bar
  GRef<GtkWidget> window;
  GRef<GtkWidget> root;  // the bar: an event box around the header bar
  GRef<GtkWidget> title, not_secure, host, open, back_to, back_to_label, maximize;
  std::optional<ScopeBar> content;
  // A press on the free space that may become a drag of the window.
  bool pressed = false;
  double press_x = 0, press_y = 0;
  guint32 press_time = 0;

  ScopeBarView(Backend::Impl& owner, PageId page, GtkWidget* page_view)
      : impl(owner), id(page), view(GRef<GtkWidget>::ref(page_view)) {}
  ~ScopeBarView() {
    g_signal_handlers_disconnect_by_data(view.get(), this);
    if (overlay) g_signal_handlers_disconnect_by_data(overlay.get(), this);
    if (window) g_signal_handlers_disconnect_by_data(window.get(), this);
    if (root) {
      g_signal_handlers_disconnect_by_data(root.get(), this);
      // Gone already when the window took its content with it, and left to the window while it
      // takes it: the window's content then destroys its children one by one (the page's view
      // first, which closes the page and this bar), and destroying another of them here would
      // free it under that walk.
      GtkWidget* parent = gtk_widget_get_parent(root.get());
      if (parent && !gtk_widget_in_destruction(parent)) gtk_widget_destroy(root.get());
    }
    // The view, if it lives on, fills the window again.
    if (!gtk_widget_in_destruction(view.get())) gtk_widget_queue_resize(view.get());
  }

  void build();
  void set(const std::optional<ScopeBar>& bar);
  void sync_visibility() {
    bool visible = content && gtk_widget_get_visible(view.get());
    gtk_widget_set_visible(root.get(), visible);
  }
  void sync_maximized() {
    GdkWindow* surface = window ? gtk_widget_get_window(window.get()) : nullptr;
    bool maximized = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_MAXIMIZED);
    GtkWidget* image = gtk_button_get_image(GTK_BUTTON(maximize.get()));
    gtk_image_set_from_icon_name(GTK_IMAGE(image), maximized ? "window-restore-symbolic" : "window-maximize-symbolic",
                                 GTK_ICON_SIZE_MENU);
    const char* name = maximized ? _("Restore") : _("Maximize");
    atk_object_set_name(gtk_widget_get_accessible(maximize.get()), name);
    gtk_widget_set_tooltip_text(maximize.get(), name);
  }
  // The bar's height where it shows; 0 while it does not.
  int height() const {
    if (!content) return 0;
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(root.get(), &minimum, &natural);
    return natural;
  }
  void act(ScopeBarAction action) {
    // The logic may close the page, and this bar with it: nothing is touched after the event.
    impl.events.on_scope_bar_action(id, action);
  }
};

void Page::ScopeBarViewDelete::operator()(ScopeBarView* bar) const { delete bar; }

namespace {
using View = Page::ScopeBarView;

constexpr const char* ACTION_KEY = "tovanu-scope-bar-action";
constexpr std::size_t HOST_CHARS = 48;

constexpr const char* STYLE =
    ".tovanu-scope-bar { min-height: 0; padding-top: 4px; padding-bottom: 4px; }"
    ".tovanu-scope-bar .tovanu-not-secure { color: @error_color; font-weight: bold; }";

void on_view_shown(GtkWidget*, View* bar) { bar->sync_visibility(); }

// The page's view goes below the bar while the bar shows.
gboolean on_child_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* place, View* bar) {
  if (child != bar->view.get() || !bar->content) return FALSE;
  int offset = bar->height();
  place->x = 0;
  place->y = offset;
  place->width = gtk_widget_get_allocated_width(GTK_WIDGET(overlay));
  place->height = std::max(gtk_widget_get_allocated_height(GTK_WIDGET(overlay)) - offset, 1);
  return TRUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState*, View* bar) {
  bar->sync_maximized();
  return FALSE;
}

void on_clicked(GtkButton* button, View* bar) {
  auto action = static_cast<ScopeBarAction>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), ACTION_KEY)));
  bar->act(action);
}

// The free space of the bar moves the window, as a title bar does.
gboolean on_press(GtkWidget*, GdkEventButton* event, View* bar) {
  if (event->type == GDK_2BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    bar->pressed = false;
    bar->act(ScopeBarAction::toggle_maximize);
    return TRUE;
  }
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == GDK_BUTTON_SECONDARY) {
    gdk_window_show_window_menu(gtk_widget_get_window(bar->window.get()), reinterpret_cast<GdkEvent*>(event));
    return TRUE;
  }
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  bar->pressed = true;
  bar->press_x = event->x_root;
  bar->press_y = event->y_root;
  bar->press_time = event->time;
  return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton*, View* bar) {
  bar->pressed = false;
  return FALSE;
}

// The move starts once the pointer has gone further than a click would, so that a double click
// still reaches the bar.
gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, View* bar) {
  if (!bar->pressed || !(event->state & GDK_BUTTON1_MASK)) return FALSE;
  int threshold = 8;
  g_object_get(gtk_widget_get_settings(widget), "gtk-dnd-drag-threshold", &threshold, nullptr);
  if (std::abs(event->x_root - bar->press_x) < threshold && std::abs(event->y_root - bar->press_y) < threshold)
    return FALSE;
  bar->pressed = false;
  gtk_window_begin_move_drag(GTK_WINDOW(bar->window.get()), GDK_BUTTON_PRIMARY, static_cast<int>(bar->press_x),
                             static_cast<int>(bar->press_y), bar->press_time);
  return TRUE;
}

// A button of the bar; it leaves the keyboard focus in the page.
GtkWidget* button(View* bar, ScopeBarAction action, const char* label, const char* icon, const char* name) {
  GtkWidget* made = label  ? gtk_button_new_with_label(label)
                    : icon ? gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU)
                           : gtk_button_new();
  gtk_widget_set_focus_on_click(made, FALSE);
  gtk_widget_set_valign(made, GTK_ALIGN_CENTER);
  if (name) {
    atk_object_set_name(gtk_widget_get_accessible(made), name);
    gtk_widget_set_tooltip_text(made, name);
  }
  g_object_set_data(G_OBJECT(made), ACTION_KEY, GINT_TO_POINTER(static_cast<int>(action)));
  g_signal_connect(made, "clicked", G_CALLBACK(on_clicked), bar);
  return made;
}

GtkWidget* window_button(View* bar, ScopeBarAction action, const char* icon, const char* name) {
  GtkWidget* made = button(bar, action, nullptr, icon, name);
  gtk_style_context_add_class(gtk_widget_get_style_context(made), "titlebutton");
  gtk_button_set_relief(GTK_BUTTON(made), GTK_RELIEF_NONE);
  return made;
}

GtkWidget* text_label(const char* style_class) {
  GtkWidget* made = gtk_label_new("");
  gtk_label_set_single_line_mode(GTK_LABEL(made), TRUE);
  if (style_class) gtk_style_context_add_class(gtk_widget_get_style_context(made), style_class);
  return made;
}

}  // namespace

void Page::ScopeBarView::build() {
  overlay = GRef<GtkWidget>::ref(impl.overlay);
  window = impl.window;
  using enum ScopeBarAction;

  // What the page shows: its title over its host, the host never shortened before the title is.
  title = GRef<GtkWidget>::ref(text_label("title"));
  gtk_label_set_ellipsize(GTK_LABEL(title.get()), PANGO_ELLIPSIZE_END);
  not_secure = GRef<GtkWidget>::ref(text_label("tovanu-not-secure"));
  gtk_label_set_text(GTK_LABEL(not_secure.get()), _("Not secure"));
  host = GRef<GtkWidget>::ref(text_label("subtitle"));
  GtkWidget* where = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_halign(where, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(where), not_secure.get(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(where), host.get(), FALSE, FALSE, 0);
  GtkWidget* text = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_valign(text, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(text), title.get(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(text), where, FALSE, FALSE, 0);

  GtkWidget* header = gtk_header_bar_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(header), "tovanu-scope-bar");
  // A provider applies to the widgets it is given, not to their children.
  auto css = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), STYLE, -1, nullptr);
  for (GtkWidget* styled : {header, not_secure.get()})
    gtk_style_context_add_provider(gtk_widget_get_style_context(styled), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), text);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), button(this, back, nullptr, "go-previous-symbolic", _("Back")));

  // From the right: the window's buttons, then the ways back to the web app.
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), window_button(this, close, "window-close-symbolic", _("Close")));
  maximize = GRef<GtkWidget>::ref(window_button(this, toggle_maximize, "window-maximize-symbolic", _("Maximize")));
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), maximize.get());
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header),
                          window_button(this, minimize, "window-minimize-symbolic", _("Minimize")));
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), gtk_separator_new(GTK_ORIENTATION_VERTICAL));
  // The server's title is not the bar's to bound: a long one is shortened on screen.
  back_to = GRef<GtkWidget>::ref(button(this, back_to_app, nullptr, nullptr, nullptr));
  back_to_label = GRef<GtkWidget>::ref(text_label(nullptr));
  gtk_label_set_ellipsize(GTK_LABEL(back_to_label.get()), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(back_to_label.get()), 32);
  gtk_container_add(GTK_CONTAINER(back_to.get()), back_to_label.get());
  gtk_style_context_add_class(gtk_widget_get_style_context(back_to.get()), "suggested-action");
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), back_to.get());
  open = GRef<GtkWidget>::ref(button(this, open_in_browser, _("Open in Browser"), nullptr, nullptr));
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), open.get());

  root = GRef<GtkWidget>::ref(gtk_event_box_new());
  gtk_widget_add_events(root.get(), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
  gtk_container_add(GTK_CONTAINER(root.get()), header);
  gtk_widget_show_all(header);
  gtk_widget_set_no_show_all(root.get(), TRUE);
  gtk_widget_set_halign(root.get(), GTK_ALIGN_FILL);
  gtk_widget_set_valign(root.get(), GTK_ALIGN_START);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay.get()), root.get());

  g_signal_connect(root.get(), "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(root.get(), "button-release-event", G_CALLBACK(on_release), this);
  g_signal_connect(root.get(), "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view.get(), "show", G_CALLBACK(on_view_shown), this);
  g_signal_connect(view.get(), "hide", G_CALLBACK(on_view_shown), this);
  g_signal_connect(overlay.get(), "get-child-position", G_CALLBACK(on_child_position), this);
  if (window) g_signal_connect(window.get(), "window-state-event", G_CALLBACK(on_window_state), this);
  sync_maximized();
}

void Page::ScopeBarView::set(const std::optional<ScopeBar>& bar) {
  content = bar;
  if (bar) {
    gtk_label_set_text(GTK_LABEL(title.get()), bar->title.c_str());
    gtk_widget_set_visible(title.get(), !bar->title.empty());
    gtk_widget_set_tooltip_text(title.get(), bar->title.empty() ? nullptr : bar->title.c_str());
    // Hosts of up to HOST_CHARS characters always show in full; a longer one keeps its end (the
    // part that names the site), all of it in the tooltip.
    bool long_host = bar->host.size() > HOST_CHARS;
    gtk_label_set_text(GTK_LABEL(host.get()), bar->host.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(host.get()), long_host ? PANGO_ELLIPSIZE_START : PANGO_ELLIPSIZE_NONE);
    gtk_label_set_width_chars(GTK_LABEL(host.get()), long_host ? static_cast<int>(HOST_CHARS) : -1);
    gtk_widget_set_tooltip_text(host.get(), long_host ? bar->host.c_str() : nullptr);
    gtk_widget_set_visible(not_secure.get(), bar->not_secure);
    gtk_widget_set_visible(open.get(), bar->can_open);
    gtk_label_set_text(GTK_LABEL(back_to_label.get()), bar->back_to.c_str());
    gtk_widget_set_tooltip_text(back_to.get(), bar->back_to.c_str());
  }
  sync_visibility();
  gtk_widget_queue_resize(view.get());  // placed below the bar, or filling the window again
}

Status Backend::set_scope_bar(PageId id, const std::optional<ScopeBar>& bar) {
  Impl& impl = *impl_;
  return impl.with_page(id, [&](Page& page) -> Status {
    if (!page.scope_bar) {
      if (!bar) return {};
      if (!impl.overlay) return fail("The main window does not exist.");
      page.scope_bar.reset(new Page::ScopeBarView(impl, id, GTK_WIDGET(page.view.get())));
      page.scope_bar->build();
    }
    page.scope_bar->set(bar);
    return {};
  });
}

}  // namespace tovanu::webview::gtk
