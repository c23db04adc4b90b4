// SPDX-License-Identifier: GPL-3.0-or-later
// The find bar: a small field over the top-right of the page in front, below the page's title
// bar, with what the logic says of the matches ("3 of 9") and buttons to the previous and next
// one. It reports the field's text, Enter (next), Shift+Enter (previous) and the engine's counts;
// the logic keeps the position and tells it what to search and show. Escape closes it and gives
// the focus back to the page. It belongs to one page and closes when that page changes: hidden, a
// new document, or gone.
#include <atk/atk.h>

#include <deque>

#include "util/i18n.h"
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {

namespace {
constexpr int TITLE_BAR_HEIGHT = 44;
constexpr auto FIND_OPTIONS =
    static_cast<guint32>(WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND);
constexpr gint MAX_FIELD_CHARS = 256;
// Counts asked for and not answered yet; past this many the engine is taken to have dropped them.
constexpr std::size_t MAX_ANSWERS_IN_FLIGHT = 16;
// The current match as the selection: strong, while the other matches are the engine's yellow.
constexpr const char* CURRENT_MATCH_STYLE =
    "::selection { background-color: #ff7800 !important; color: #000 !important; }";
// How the recount sees a document change: its text's length and its number of elements, read in
// a world of the client's own, so the page's scripts cannot answer in its place.
constexpr const char* FIND_WORLD = "tovanu-find";
constexpr const char* SIGNATURE_SCRIPT =
    "(() => { const d = document.documentElement; "
    "return d ? d.textContent.length + ':' + document.getElementsByTagName('*').length : ''; })()";
constexpr std::size_t MAX_SIGNATURE = 64;
}  // namespace

struct Backend::Impl::FindBar {
  Backend::Impl& impl;
  GRef<GtkWidget> frame;  // the bar's event box, an overlay of the window's content
  GRef<GtkWidget> entry;
  GRef<GtkWidget> count;
  GRef<GtkWidget> previous, next;
  // The page it searches, while it is open, and the style sheet that marks its current match.
  PageId page;
  GRef<WebKitWebView> view;
  GRef<WebKitFindController> finder;
  GRef<WebKitUserContentManager> content;
  StyleSheetPtr current_style;
  std::uint64_t generation = 0;  // moves on with every page the bar opens for, and every close
  // What each engine operation in flight will answer (found or not), oldest first: the engine
  // answers in order and does not say which text it searched for. Steps count nothing.
  struct Expected {
    std::string text;
    bool counts = false;
  };
  std::deque<Expected> expected;
  unsigned max_matches = 0;
  // The last count reported, and the document it was made on as the recount sees it.
  std::string counted_text;
  unsigned counted = 0;
  std::string signature;

  explicit FindBar(Backend::Impl& owner) : impl(owner) {}
  ~FindBar() {
    detach();
    for (GtkWidget* widget : {entry.get(), previous.get(), next.get()})
      if (widget) g_signal_handlers_disconnect_by_data(widget, this);
  }

  bool open() const { return static_cast<bool>(view); }

  // `finish`: clear the page's highlights (not for a view on its way out).
  void detach(bool finish = true) {
    if (finder) {
      g_signal_handlers_disconnect_by_data(finder.get(), this);
      if (finish) webkit_find_controller_search_finish(finder.get());
    }
    if (view) g_signal_handlers_disconnect_by_data(view.get(), this);
    if (content && current_style) webkit_user_content_manager_remove_style_sheet(content.get(), current_style.get());
    current_style.reset();
    content.reset();
    finder.reset();
    view.reset();
    page = {};
    ++generation;
    expected.clear();
    counted_text.clear();
    signature.clear();
  }

  // `report`: the bar closed by itself, so the logic is told.
  void close(bool refocus, bool finish = true, bool report = true) {
    if (!open()) return;
    GRef<WebKitWebView> was = view;
    PageId closed = page;
    detach(finish);
    if (frame) gtk_widget_hide(frame.get());
    if (refocus && gtk_widget_get_mapped(GTK_WIDGET(was.get()))) gtk_widget_grab_focus(GTK_WIDGET(was.get()));
    if (report) impl.events.on_find(closed, {.kind = FindReport::Kind::closed});
  }

  void report_text() {
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry.get()));
    impl.events.on_find(page, {.kind = FindReport::Kind::text, .text = text ? text : ""});
  }

  void expect(std::string text, bool counts) {
    if (expected.size() >= MAX_ANSWERS_IN_FLIGHT) expected.clear();  // answers that never came
    expected.push_back({std::move(text), counts});
  }

  // The engine counts only as it highlights: its own count clears the highlights, so every count
  // is a search. A search starts after the page's selection: a fresh one starts with none, so from
  // the top; one that keeps the current match steps back to it.
  void search(const std::string& text, unsigned max, bool keep_current) {
    if (text.empty()) {
      webkit_find_controller_search_finish(finder.get());
      return;
    }
    if (!keep_current) webkit_web_view_execute_editing_command(view.get(), "Unselect");
    max_matches = max;
    webkit_find_controller_search(finder.get(), text.c_str(), FIND_OPTIONS, max);
    expect(text, true);
    if (keep_current) step(true);
  }

  void step(bool backwards) {
    if (backwards)
      webkit_find_controller_search_previous(finder.get());
    else
      webkit_find_controller_search_next(finder.get());
    expect({}, false);
  }

  void answered(guint matches) {
    if (expected.empty()) return;
    Expected was = std::move(expected.front());
    expected.pop_front();
    if (!was.counts) return;
    // Past max_matches the engine answers G_MAXUINT; either way the logic gets at most max + 1.
    counted = std::min(matches, max_matches + 1);
    counted_text = was.text;
    impl.events.on_find(page, {.kind = FindReport::Kind::counted, .text = std::move(was.text), .matches = counted});
  }

  void recount(const std::string& text, unsigned max);
  void recounted(const std::string& now, const std::string& text, unsigned max) {
    // An unchanged document has the count it had; a changed one is searched again, which
    // highlights its new matches too.
    if (!now.empty() && now == signature && text == counted_text && expected.empty()) {
      impl.events.on_find(page, {.kind = FindReport::Kind::counted, .text = text, .matches = counted});
      return;
    }
    signature = now;
    search(text, max, true);
  }

  void build();
  void attach(Page& target);
};

namespace {
using FindBar = Backend::Impl::FindBar;

void on_found(WebKitFindController*, guint matches, FindBar* bar) { bar->answered(matches); }
void on_failed(WebKitFindController*, FindBar* bar) { bar->answered(0); }

void on_changed(GtkEditable*, FindBar* bar) {
  if (bar->open()) bar->report_text();
}

void on_step(FindBar* bar, bool backwards) {
  if (bar->open())
    bar->impl.events.on_find(bar->page, {.kind = backwards ? FindReport::Kind::previous : FindReport::Kind::next});
}
void on_previous_clicked(GtkButton*, FindBar* bar) { on_step(bar, true); }
void on_next_clicked(GtkButton*, FindBar* bar) { on_step(bar, false); }

gboolean on_entry_key(GtkWidget*, GdkEventKey* event, FindBar* bar) {
  switch (event->keyval) {
    case GDK_KEY_Escape: bar->close(true); return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: on_step(bar, event->state & GDK_SHIFT_MASK); return TRUE;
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
  atk_object_set_name(gtk_widget_get_accessible(entry.get()), _("Find in page"));
  gtk_entry_set_width_chars(GTK_ENTRY(entry.get()), 22);
  gtk_entry_set_max_length(GTK_ENTRY(entry.get()), MAX_FIELD_CHARS);
  count = GRef<GtkWidget>::ref(gtk_label_new(""));
  gtk_label_set_width_chars(GTK_LABEL(count.get()), 12);
  gtk_label_set_xalign(GTK_LABEL(count.get()), 1);
  gtk_style_context_add_class(gtk_widget_get_style_context(count.get()), "dim-label");
  atk_object_set_role(gtk_widget_get_accessible(count.get()), ATK_ROLE_STATUSBAR);  // "3 of 12" is read out

  auto arrow = [](const char* icon, const char* tip) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, tip);
    atk_object_set_name(gtk_widget_get_accessible(button), tip);  // else it is named after its icon
    gtk_widget_set_focus_on_click(button, FALSE);                 // the focus stays in the field
    return GRef<GtkWidget>::ref(button);
  };
  previous = arrow("go-up-symbolic", _("Previous Match"));
  next = arrow("go-down-symbolic", _("Next Match"));
  GtkWidget* arrows = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(arrows), "linked");
  gtk_box_pack_start(GTK_BOX(arrows), previous.get(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(arrows), next.get(), FALSE, FALSE, 0);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 6);
  gtk_box_pack_start(GTK_BOX(box), entry.get(), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), count.get(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), arrows, FALSE, FALSE, 0);

  // The frame sits in an event box: GTK draws an overlay's children in the stacking order of their
  // own windows within their overlay windows, and ranks a child without one (a plain frame) by its
  // overlay window among every other of the toplevel, the window's other overlays (the download
  // button) included, which can put it below the page's view. With a window of its own it ranks
  // as the pages' views do, and the overlay's own order (raised over the page below) decides.
  GtkWidget* notification = gtk_frame_new(nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(notification), "app-notification");
  gtk_container_add(GTK_CONTAINER(notification), box);
  frame = GRef<GtkWidget>::ref(gtk_event_box_new());
  gtk_container_add(GTK_CONTAINER(frame.get()), notification);
  gtk_widget_set_halign(frame.get(), GTK_ALIGN_END);
  gtk_widget_set_valign(frame.get(), GTK_ALIGN_START);
  gtk_widget_set_margin_top(frame.get(), TITLE_BAR_HEIGHT + 6);
  gtk_widget_set_margin_end(frame.get(), 12);
  gtk_widget_show_all(notification);
  gtk_widget_set_no_show_all(frame.get(), TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(impl.overlay), frame.get());

  g_signal_connect(entry.get(), "changed", G_CALLBACK(on_changed), this);
  g_signal_connect(entry.get(), "key-press-event", G_CALLBACK(on_entry_key), this);
  g_signal_connect(previous.get(), "clicked", G_CALLBACK(on_previous_clicked), this);
  g_signal_connect(next.get(), "clicked", G_CALLBACK(on_next_clicked), this);
}

void Backend::Impl::FindBar::attach(Page& target) {
  page = target.id;
  view = target.view;
  finder = GRef<WebKitFindController>::ref(webkit_web_view_get_find_controller(view.get()));
  g_signal_connect(finder.get(), "found-text", G_CALLBACK(on_found), this);
  g_signal_connect(finder.get(), "failed-to-find-text", G_CALLBACK(on_failed), this);
  content = target.content;
  current_style.reset(webkit_user_style_sheet_new(CURRENT_MATCH_STYLE, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
  webkit_user_content_manager_add_style_sheet(content.get(), current_style.get());
  g_signal_connect(view.get(), "load-changed", G_CALLBACK(on_view_load), this);
  g_signal_connect(view.get(), "unmap", G_CALLBACK(on_view_hidden), this);
  g_signal_connect(view.get(), "destroy", G_CALLBACK(on_view_destroyed), this);
}

void Backend::Impl::FindBar::recount(const std::string& text, unsigned max) {
  struct Asked {
    std::weak_ptr<Backend::Impl> impl;
    PageId page;
    std::uint64_t generation;
    std::string text;
    unsigned max;
  };
  if (text.empty()) return;
  webkit_web_view_evaluate_javascript(
      view.get(), SIGNATURE_SCRIPT, -1, FIND_WORLD, nullptr, impl.cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GErrorHolder error;
        auto value = GRef<JSCValue>::adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        auto impl = asked->impl.lock();
        if (!impl || !impl->find_bar) return;
        FindBar& bar = *impl->find_bar;
        if (bar.page != asked->page || bar.generation != asked->generation) return;  // closed since
        std::string now;
        if (value && jsc_value_is_string(value.get())) {
          GCharPtr text(jsc_value_to_string(value.get()));
          if (text) now = std::string(text.get()).substr(0, MAX_SIGNATURE);
        }
        bar.recounted(now, asked->text, asked->max);
      },
      new Asked{impl.weak_from_this(), page, generation, text, max});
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
      if (bar.page == id) bar.close(true, true, false);
      return {};
    }
    if (op != FindOp::open) {
      if (bar.page != id) return fail("The find bar is not open for this page.");
      bar.step(op == FindOp::previous);
      return {};
    }
    bool fresh = bar.page != id;
    if (fresh) {
      bar.close(false);
      bar.attach(page);
      gtk_label_set_text(GTK_LABEL(bar.count.get()), "");
    }
    gtk_widget_show(bar.frame.get());
    gtk_overlay_reorder_overlay(GTK_OVERLAY(impl.overlay), bar.frame.get(), -1);  // over the page
    gtk_widget_grab_focus(bar.entry.get());  // selects what it holds, ready to be typed over
    if (fresh) bar.report_text();            // the logic searches for what the field still holds
    return {};
  });
}

namespace {
// The bar's own page only: what is asked of another page is late.
template <class Act>
Status with_find_bar(Backend::Impl& impl, PageId id, Act&& act) {
  return impl.with_page(id, [&](Page&) -> Status {
    if (!impl.find_bar || impl.find_bar->page != id) return fail("The find bar is not open for this page.");
    act(*impl.find_bar);
    return {};
  });
}
}  // namespace

Status Backend::find_search(PageId id, const std::string& text, unsigned max_matches, bool keep_current) {
  return with_find_bar(*impl_, id, [&](FindBar& bar) { bar.search(text, max_matches, keep_current); });
}

Status Backend::find_count(PageId id, const std::string& text, unsigned max_matches) {
  return with_find_bar(*impl_, id, [&](FindBar& bar) { bar.recount(text, max_matches); });
}

Status Backend::set_find_status(PageId id, const std::string& status) {
  return with_find_bar(*impl_, id,
                       [&](FindBar& bar) { gtk_label_set_text(GTK_LABEL(bar.count.get()), status.c_str()); });
}

}  // namespace tovanu::webview::gtk
