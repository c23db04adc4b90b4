// SPDX-License-Identifier: GPL-3.0-or-later
// The download button: a round button over the top-right of the window while downloads run or
// have just ended, as the logic says, with the progress of those running; below the find bar
// while that shows. Its popover lists the
// downloads of this run, newest first, each with "Open" and "Show in Folder" once saved and the
// reason of a failure, and the logic's message when something could not be opened.
//
// It is an overlay of its own above the window's content, so that no page shown later covers it.
#include <atk/atk.h>

#include <algorithm>

#include "util/i18n.h"
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {

namespace {
// Below the title bar the pages draw, at the right, and below the find bar while it shows.
constexpr int TOP = 44 + 6;
constexpr int END = 12;
constexpr int NAME_CHARS = 36;

constexpr const char* STYLE =
    ".tovanu-downloads progressbar trough, .tovanu-downloads progressbar progress { min-height: 3px; }"
    ".tovanu-downloads progressbar trough { min-width: 20px; }"
    ".tovanu-downloads progressbar progress { min-width: 0; }"
    ".tovanu-downloads-message { color: @error_color; }";
}  // namespace

struct Backend::Impl::DownloadButtonView {
  Backend::Impl& impl;
  GRef<GtkWidget> root;  // the menu button
  GRef<GtkWidget> bar;   // its progress
  GRef<GtkWidget> popover, message, list;
  GRef<GtkWidget> chrome;  // the overlay it is placed in
  GRef<GtkCssProvider> css = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  bool gone = false;  // the window took the button with it

  // A row of the list and what it shows; the clicks on its buttons name it.
  struct Row {
    DownloadButtonView* view;
    DownloadId id;
    DownloadState state;
    GtkWidget* name = nullptr;
    GtkWidget* detail = nullptr;
    GtkWidget* progress = nullptr;
    GtkWidget* list_row = nullptr;  // the list's row around it, named for a screen reader
  };
  std::vector<std::unique_ptr<Row>> rows;

  explicit DownloadButtonView(Backend::Impl& owner) : impl(owner) {}
  ~DownloadButtonView() {
    for (GtkWidget* widget : {root.get(), popover.get(), chrome.get()})
      if (widget) g_signal_handlers_disconnect_by_data(widget, this);
    clear_rows();
    if (root && !gone) gtk_widget_destroy(root.get());
    if (popover && !gone) gtk_widget_destroy(popover.get());
  }

  void style(GtkWidget* widget) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  void build(GtkWidget* chrome);
  void set(const DownloadButton& button);
  void clear_rows() {
    GList* children = list && !gone ? gtk_container_get_children(GTK_CONTAINER(list.get())) : nullptr;
    for (GList* it = children; it; it = it->next) gtk_widget_destroy(GTK_WIDGET(it->data));
    g_list_free(children);
    rows.clear();
  }
  void add_row(const DownloadItem& item);
  static void fill(Row& row, const DownloadItem& item);
};

void Backend::Impl::DownloadButtonViewDelete::operator()(DownloadButtonView* view) const { delete view; }

namespace {
using View = Backend::Impl::DownloadButtonView;

constexpr const char* ACTION_KEY = "tovanu-download-action";

void on_popover_shown(GtkWidget*, View* view) { view->impl.events.on_download_popover(true); }
void on_popover_closed(GtkPopover*, View* view) { view->impl.events.on_download_popover(false); }
void on_root_destroyed(GtkWidget*, View* view) { view->gone = true; }

// The lowest bottom edge of the bars at the top right of the pages (the find bar), in the outer
// overlay's coordinates, so that the button goes below them rather than over their end; 0 when
// none shows.
// A bar is a notification frame, or the event box holding one.
bool is_bar(GtkWidget* child) {
  GtkWidget* inside = GTK_IS_EVENT_BOX(child) ? gtk_bin_get_child(GTK_BIN(child)) : child;
  return inside && gtk_style_context_has_class(gtk_widget_get_style_context(inside), "app-notification");
}

int top_right_bars_bottom(GtkWidget* chrome, GtkWidget* pages) {
  int bottom = 0;
  Owned<GList, g_list_free> children(gtk_container_get_children(GTK_CONTAINER(pages)));
  for (GList* it = children.get(); it; it = it->next) {
    auto* child = GTK_WIDGET(it->data);
    if (!gtk_widget_get_visible(child) || gtk_widget_get_halign(child) != GTK_ALIGN_END ||
        gtk_widget_get_valign(child) != GTK_ALIGN_START || !is_bar(child))
      continue;
    // Its allocation is within its overlay window: where that is goes by the overlay.
    int x = 0, y = 0;
    if (gtk_widget_translate_coordinates(child, chrome, 0, gtk_widget_get_allocated_height(child), &x, &y))
      bottom = std::max(bottom, y);
  }
  return bottom;
}

gboolean on_child_position(GtkOverlay* chrome, GtkWidget* child, GdkRectangle* place, View* view) {
  if (child != view->root.get()) return FALSE;
  int width = 0, height = 0;
  gtk_widget_get_preferred_width(child, nullptr, &width);
  gtk_widget_get_preferred_height(child, nullptr, &height);
  GtkWidget* pages = gtk_bin_get_child(GTK_BIN(chrome));
  int below = pages && GTK_IS_CONTAINER(pages) ? top_right_bars_bottom(GTK_WIDGET(chrome), pages) : 0;
  place->width = width;
  place->height = height;
  place->x = std::max(gtk_widget_get_allocated_width(GTK_WIDGET(chrome)) - width - END, 0);
  place->y = below > 0 ? below + 6 : TOP;
  return TRUE;
}

void on_row_clicked(GtkButton* button, View::Row* row) {
  auto action = static_cast<DownloadAction>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), ACTION_KEY)));
  // The logic may change the list: nothing of the row is touched after the event.
  auto& events = row->view->impl.events;
  DownloadId id = row->id;
  events.on_download_action(id, action);
}

GtkWidget* label(const char* style_class) {
  GtkWidget* made = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(made), 0);
  if (style_class) gtk_style_context_add_class(gtk_widget_get_style_context(made), style_class);
  return made;
}

}  // namespace

void View::build(GtkWidget* chrome) {
  gtk_css_provider_load_from_data(css.get(), STYLE, -1, nullptr);
  GtkWidget* icon = gtk_image_new_from_icon_name("folder-download-symbolic", GTK_ICON_SIZE_BUTTON);
  bar = GRef<GtkWidget>::ref(gtk_progress_bar_new());
  gtk_widget_set_no_show_all(bar.get(), TRUE);
  GtkWidget* inside = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_valign(inside, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(inside), icon, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(inside), bar.get(), FALSE, FALSE, 0);

  root = GRef<GtkWidget>::ref(gtk_menu_button_new());
  gtk_widget_set_name(root.get(), "tovanu-download-button");
  gtk_container_add(GTK_CONTAINER(root.get()), inside);
  gtk_widget_set_focus_on_click(root.get(), FALSE);
  GtkStyleContext* context = gtk_widget_get_style_context(root.get());
  gtk_style_context_add_class(context, "osd");
  gtk_style_context_add_class(context, "tovanu-downloads");
  style(root.get());
  style(bar.get());
  atk_object_set_name(gtk_widget_get_accessible(root.get()), _("Downloads"));
  gtk_widget_set_tooltip_text(root.get(), _("Downloads"));
  gtk_widget_set_halign(root.get(), GTK_ALIGN_END);
  gtk_widget_set_valign(root.get(), GTK_ALIGN_START);

  // The popover: the message, then the list, which scrolls once it is long.
  message = GRef<GtkWidget>::ref(label("tovanu-downloads-message"));
  style(message.get());
  gtk_label_set_line_wrap(GTK_LABEL(message.get()), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(message.get()), NAME_CHARS + 12);
  gtk_widget_set_no_show_all(message.get(), TRUE);
  list = GRef<GtkWidget>::ref(gtk_list_box_new());
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list.get()), GTK_SELECTION_NONE);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), 420);
  gtk_container_add(GTK_CONTAINER(scroll), list.get());
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(content), 6);
  gtk_box_pack_start(GTK_BOX(content), message.get(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), scroll, TRUE, TRUE, 0);
  gtk_widget_show_all(content);

  popover = GRef<GtkWidget>::ref(gtk_popover_new(root.get()));
  gtk_container_add(GTK_CONTAINER(popover.get()), content);
  gtk_popover_set_position(GTK_POPOVER(popover.get()), GTK_POS_BOTTOM);
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(root.get()), popover.get());
  g_signal_connect(popover.get(), "show", G_CALLBACK(on_popover_shown), this);
  g_signal_connect(popover.get(), "closed", G_CALLBACK(on_popover_closed), this);
  g_signal_connect(root.get(), "destroy", G_CALLBACK(on_root_destroyed), this);

  gtk_widget_show_all(inside);
  gtk_widget_set_no_show_all(root.get(), TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(chrome), root.get());
  this->chrome = GRef<GtkWidget>::ref(chrome);
  g_signal_connect(chrome, "get-child-position", G_CALLBACK(on_child_position), this);
}

void View::fill(Row& row, const DownloadItem& item) {
  gtk_label_set_text(GTK_LABEL(row.name), item.name.c_str());
  gtk_widget_set_tooltip_text(row.name, item.name.c_str());
  gtk_label_set_text(GTK_LABEL(row.detail), item.detail.c_str());
  if (row.list_row) {
    std::string said = item.detail.empty() ? item.name : item.name + ", " + item.detail;
    atk_object_set_name(gtk_widget_get_accessible(row.list_row), said.c_str());
  }
  if (row.progress) {
    if (item.fraction)
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(row.progress), *item.fraction);
    else
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(row.progress));
  }
}

void View::add_row(const DownloadItem& item) {
  auto row = std::make_unique<Row>(Row{this, item.id, item.state});
  const char* icon = item.state == DownloadState::failed ? "dialog-error-symbolic"
                     : item.state == DownloadState::done ? "object-select-symbolic"
                                                         : "folder-download-symbolic";
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DND);
  gtk_widget_set_valign(image, GTK_ALIGN_START);
  row->name = label(nullptr);
  gtk_label_set_ellipsize(GTK_LABEL(row->name), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_width_chars(GTK_LABEL(row->name), NAME_CHARS);
  gtk_label_set_max_width_chars(GTK_LABEL(row->name), NAME_CHARS);
  row->detail = label("dim-label");
  if (item.state == DownloadState::failed) {
    gtk_label_set_line_wrap(GTK_LABEL(row->detail), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(row->detail), NAME_CHARS);
  } else {
    gtk_label_set_ellipsize(GTK_LABEL(row->detail), PANGO_ELLIPSIZE_END);
  }
  GtkWidget* text = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_box_pack_start(GTK_BOX(text), row->name, FALSE, FALSE, 0);
  if (item.state == DownloadState::running) {
    row->progress = gtk_progress_bar_new();
    gtk_box_pack_start(GTK_BOX(text), row->progress, FALSE, FALSE, 2);
  }
  gtk_box_pack_start(GTK_BOX(text), row->detail, FALSE, FALSE, 0);

  GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(line), 6);
  gtk_box_pack_start(GTK_BOX(line), image, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(line), text, TRUE, TRUE, 0);
  if (item.state == DownloadState::done) {
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_valign(buttons, GTK_ALIGN_CENTER);
    for (auto [action, text_] : {std::pair{DownloadAction::open, N_("Open")},
                                 std::pair{DownloadAction::show_in_folder, N_("Show in Folder")}}) {
      GtkWidget* button = gtk_button_new_with_label(_(text_));
      gtk_widget_set_focus_on_click(button, FALSE);
      g_object_set_data(G_OBJECT(button), ACTION_KEY, GINT_TO_POINTER(static_cast<int>(action)));
      g_signal_connect(button, "clicked", G_CALLBACK(on_row_clicked), row.get());
      gtk_box_pack_start(GTK_BOX(buttons), button, FALSE, FALSE, 0);
    }
    gtk_box_pack_end(GTK_BOX(line), buttons, FALSE, FALSE, 0);
  }
  gtk_widget_show_all(line);
  gtk_container_add(GTK_CONTAINER(list.get()), line);
  row->list_row = gtk_widget_get_parent(line);
  fill(*row, item);
  rows.push_back(std::move(row));
}

void View::set(const DownloadButton& button) {
  // The same downloads in the same states are updated where they are, so that a click on one of
  // their buttons is never lost to a new row; otherwise the list is made anew.
  bool same = rows.size() == button.items.size();
  for (std::size_t i = 0; same && i < rows.size(); ++i)
    same = rows[i]->id == button.items[i].id && rows[i]->state == button.items[i].state;
  if (same) {
    for (std::size_t i = 0; i < rows.size(); ++i) fill(*rows[i], button.items[i]);
  } else {
    clear_rows();
    for (const auto& item : button.items) add_row(item);
  }
  gtk_label_set_text(GTK_LABEL(message.get()), button.message.c_str());
  gtk_widget_set_visible(message.get(), !button.message.empty());

  // Its name says how far the downloads are, as the bar shows it.
  AtkObject* accessible = gtk_widget_get_accessible(root.get());
  std::string name =
      !button.running ? _("Downloads")
      : button.fraction
          ? tovanu::fill(_("Downloads, {percent} percent done"),
                         {{"percent", std::to_string(static_cast<int>(std::clamp(*button.fraction, 0.0, 1.0) * 100))}})
          : _("Downloads, in progress");
  atk_object_set_name(accessible, name.c_str());
  atk_object_notify_state_change(accessible, ATK_STATE_BUSY, button.running);
  gtk_widget_set_visible(bar.get(), button.running);
  if (button.running) {
    if (button.fraction)
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar.get()), *button.fraction);
    else
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar.get()));
  }
  gtk_widget_set_visible(root.get(), button.visible);
  if (!button.visible) gtk_popover_popdown(GTK_POPOVER(popover.get()));
}

void Backend::set_download_button(const DownloadButton& button) {
  Impl& impl = *impl_;
  if (impl.download_button && impl.download_button->gone) impl.download_button.reset();
  if (!impl.download_button) {
    // Made once there is something to show, over the window's content.
    GtkWidget* chrome = impl.overlay ? gtk_widget_get_parent(impl.overlay) : nullptr;
    if (!button.visible || !chrome || !GTK_IS_OVERLAY(chrome)) return;
    impl.download_button.reset(new Impl::DownloadButtonView(impl));
    impl.download_button->build(chrome);
  }
  impl.download_button->set(button);
}

void Backend::set_download_popover(bool open) {
  auto& view = impl_->download_button;
  if (!view || view->gone || !gtk_widget_get_visible(view->root.get())) return;
  if (open)
    gtk_popover_popup(GTK_POPOVER(view->popover.get()));
  else
    gtk_popover_popdown(GTK_POPOVER(view->popover.get()));
}

}  // namespace tovanu::webview::gtk
