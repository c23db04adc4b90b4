// SPDX-License-Identifier: GPL-3.0-or-later
// The find bar: a small field over the top-right of the page in front, below the page's title
// bar, with the number of matches. Enter and Shift+Enter go to the next and previous match,
// Escape closes it and gives the focus back to the page. It belongs to one page and closes when
// that page changes: hidden, a new document, or gone.
#include "util/i18n.h"
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {

namespace {
constexpr int TITLE_BAR_HEIGHT = 44;
constexpr auto FIND_OPTIONS =
    static_cast<guint32>(WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND);
constexpr guint MAX_MATCHES = 1000;
}  // namespace

struct Backend::Impl::FindBar {
  Backend::Impl& impl;
  GRef<GtkWidget> frame;  // the bar, an overlay of the window's content
  GRef<GtkWidget> entry;
  GRef<GtkWidget> count;
  // The page it searches, while it is open.
  PageId page;
  GRef<WebKitWebView> view;
  GRef<WebKitFindController> finder;

  explicit FindBar(Backend::Impl& owner) : impl(owner) {}
  ~FindBar() {
    detach();
    if (entry) g_signal_handlers_disconnect_by_data(entry.get(), this);
  }

  bool open() const { return static_cast<bool>(view); }

  // `finish`: clear the page's highlights (not for a view on its way out).
  void detach(bool finish = true) {
    if (finder) {
      g_signal_handlers_disconnect_by_data(finder.get(), this);
      if (finish) webkit_find_controller_search_finish(finder.get());
    }
    if (view) g_signal_handlers_disconnect_by_data(view.get(), this);
    finder.reset();
    view.reset();
    page = {};
  }

  void close(bool refocus, bool finish = true) {
    if (!open()) return;
    GRef<WebKitWebView> was = view;
    detach(finish);
    if (frame) gtk_widget_hide(frame.get());
    if (refocus && gtk_widget_get_mapped(GTK_WIDGET(was.get()))) gtk_widget_grab_focus(GTK_WIDGET(was.get()));
  }

  void search() {
    if (!finder) return;
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry.get()));
    if (!text || !*text) {
      webkit_find_controller_search_finish(finder.get());
      gtk_label_set_text(GTK_LABEL(count.get()), "");
      return;
    }
    webkit_find_controller_search(finder.get(), text, FIND_OPTIONS, MAX_MATCHES);
    webkit_find_controller_count_matches(finder.get(), text, FIND_OPTIONS, MAX_MATCHES);
  }

  void step(bool backwards) {
    if (!finder) return;
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry.get()));
    if (!text || !*text) return;
    // A search not yet made for this text (a new document, say) starts one.
    const char* searched = webkit_find_controller_get_search_text(finder.get());
    if (!searched || g_strcmp0(searched, text) != 0) return search();
    if (backwards)
      webkit_find_controller_search_previous(finder.get());
    else
      webkit_find_controller_search_next(finder.get());
  }

  void build();
  void attach(Page& target);
};

namespace {
using FindBar = Backend::Impl::FindBar;

void on_counted(WebKitFindController*, guint matches, FindBar* bar) {
  std::string text = matches == 0 ? std::string(_("No matches"))
                     : matches >= MAX_MATCHES
                         ? fill(_("{count}+ matches"), {{"count", std::to_string(MAX_MATCHES)}})
                         : fill(_n("{count} match", "{count} matches", matches), {{"count", std::to_string(matches)}});
  gtk_label_set_text(GTK_LABEL(bar->count.get()), text.c_str());
}

void on_failed(WebKitFindController*, FindBar* bar) {
  gtk_label_set_text(GTK_LABEL(bar->count.get()), _("No matches"));
}

void on_changed(GtkEditable*, FindBar* bar) { bar->search(); }

gboolean on_entry_key(GtkWidget*, GdkEventKey* event, FindBar* bar) {
  switch (event->keyval) {
    case GDK_KEY_Escape: bar->close(true); return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: bar->step(event->state & GDK_SHIFT_MASK); return TRUE;
    default: return FALSE;
  }
}

// The page changed under the bar.
void on_view_load(WebKitWebView*, WebKitLoadEvent event, FindBar* bar) {
  if (event == WEBKIT_LOAD_COMMITTED) bar->close(false);
}
void on_view_hidden(GtkWidget*, FindBar* bar) { bar->close(false); }
void on_view_destroyed(GtkWidget*, FindBar* bar) { bar->close(false, false); }

}  // namespace

void Backend::Impl::FindBar::build() {
  entry = GRef<GtkWidget>::ref(gtk_search_entry_new());
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry.get()), _("Find in page"));
  gtk_entry_set_width_chars(GTK_ENTRY(entry.get()), 22);
  count = GRef<GtkWidget>::ref(gtk_label_new(""));
  gtk_label_set_width_chars(GTK_LABEL(count.get()), 11);
  gtk_label_set_xalign(GTK_LABEL(count.get()), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(count.get()), "dim-label");

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 6);
  gtk_box_pack_start(GTK_BOX(box), entry.get(), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), count.get(), FALSE, FALSE, 0);

  frame = GRef<GtkWidget>::ref(gtk_frame_new(nullptr));
  gtk_style_context_add_class(gtk_widget_get_style_context(frame.get()), "app-notification");
  gtk_container_add(GTK_CONTAINER(frame.get()), box);
  gtk_widget_set_halign(frame.get(), GTK_ALIGN_END);
  gtk_widget_set_valign(frame.get(), GTK_ALIGN_START);
  gtk_widget_set_margin_top(frame.get(), TITLE_BAR_HEIGHT + 6);
  gtk_widget_set_margin_end(frame.get(), 12);
  gtk_widget_show_all(box);
  gtk_widget_set_no_show_all(frame.get(), TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(impl.overlay), frame.get());

  g_signal_connect(entry.get(), "changed", G_CALLBACK(on_changed), this);
  g_signal_connect(entry.get(), "key-press-event", G_CALLBACK(on_entry_key), this);
}

void Backend::Impl::FindBar::attach(Page& target) {
  page = target.id;
  view = target.view;
  finder = GRef<WebKitFindController>::ref(webkit_web_view_get_find_controller(view.get()));
  g_signal_connect(finder.get(), "counted-matches", G_CALLBACK(on_counted), this);
  g_signal_connect(finder.get(), "failed-to-find-text", G_CALLBACK(on_failed), this);
  g_signal_connect(view.get(), "load-changed", G_CALLBACK(on_view_load), this);
  g_signal_connect(view.get(), "unmap", G_CALLBACK(on_view_hidden), this);
  g_signal_connect(view.get(), "destroy", G_CALLBACK(on_view_destroyed), this);
}

void Backend::Impl::FindBarDelete::operator()(FindBar* bar) const { delete bar; }

// The window's widgets go with it; a later window gets a new bar.
void find_bar_window_gone(Backend::Impl& impl) { impl.find_bar.reset(); }

Status Backend::find_in_page(PageId id, FindOp op) {
  Impl& impl = *impl_;
  return impl.with_page(id, [&](Page& page) -> Status {
    if (!impl.overlay) return fail("The main window does not exist.");
    if (!impl.find_bar) {
      impl.find_bar.reset(new Impl::FindBar(impl));
      impl.find_bar->build();
    }
    FindBar& bar = *impl.find_bar;
    if (op == FindOp::close) {
      if (bar.page == id) bar.close(true);
      return {};
    }
    bool fresh = bar.page != id;
    if (fresh) {
      bar.close(false);
      bar.attach(page);
    }
    gtk_widget_show(bar.frame.get());
    gtk_overlay_reorder_overlay(GTK_OVERLAY(impl.overlay), bar.frame.get(), -1);  // over the page
    if (op == FindOp::open) {
      gtk_widget_grab_focus(bar.entry.get());  // selects what it holds, ready to be typed over
      if (fresh) bar.search();
    } else {
      if (fresh) {
        gtk_widget_grab_focus(bar.entry.get());
        bar.search();
      } else {
        bar.step(op == FindOp::previous);
      }
    }
    return {};
  });
}

}  // namespace tovanu::webview::gtk
