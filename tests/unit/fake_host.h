// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A recording stand-in for the window system: pages are entries in a map by label, every call is
// recorded (by label, so tests read like the log), failures can be injected, and cookie reads
// answer through the test's main loop, as the real store does.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/main_loop.h"
#include "webview/host.h"

namespace tovanu::testing {

class FakeHost : public webview::Host {
 public:
  explicit FakeHost(MainLoop* loop = nullptr) : loop_(loop) {}

  struct FakePage {
    webview::PageId id;
    std::string label;
    std::string secret;             // what its next document is given
    std::string document_secret{};  // what its committed document holds
    std::string url{};              // empty until its first load
    bool visible = false;
    bool focused = false;
    int loads = 0;  // document loads
    int reloads = 0;
  };

  // State a test inspects or arranges.
  bool window = true;
  std::string title = "Tovanu";
  std::map<std::string, FakePage> pages;  // by label
  std::vector<std::string> calls;         // "create server-1", "load server-1 https://a/", "hide start", ...
  std::set<std::string> failing;          // operation names that fail: "create", "show", "hide", ...
  std::set<std::string> url_unreadable;   // labels whose URL cannot be read
  std::vector<std::string> opened_uris;
  std::optional<webview::Menu> last_menu;
  double menu_x = 0, menu_y = 0;
  std::vector<webview::WindowOp> window_ops;
  std::map<std::string, std::vector<webview::Cookie>> cookies;  // by URL
  bool cookie_store_fails = false;
  webview::HostEvents* events = nullptr;  // told of closed pages when set

  FakePage& page(const std::string& label) { return pages.at(label); }
  bool has_page(const std::string& label) const { return pages.count(label) != 0; }
  webview::PageId id_of(const std::string& label) const {
    auto it = pages.find(label);
    return it == pages.end() ? webview::PageId{} : it->second.id;
  }
  std::vector<std::string> visible_pages() const {
    std::vector<std::string> out;
    for (const auto& [label, page] : pages)
      if (page.visible) out.push_back(label);
    return out;
  }

  Status create_window(const webview::WindowDefinition& definition) override {
    if (auto f = check("window-create", definition.label)) return *f;
    window = true;
    title = definition.title;
    window_definition = definition;
    return {};
  }
  bool has_window() const override { return window; }
  // Desktop: the window as last created, and the monitors' work areas the client is told of.
  std::optional<webview::WindowDefinition> window_definition;
  std::vector<webview::Rect> monitor_areas{{0, 0, 1920, 1050}};
  std::vector<webview::Rect> work_areas() const override { return monitor_areas; }

  Status set_title(const std::string& text) override {
    if (auto f = check("title", text)) return *f;
    title = text;
    return {};
  }

  Status window_op(webview::WindowOp op) override {
    if (auto f = check("window", "")) return *f;
    window_ops.push_back(op);
    return {};
  }

  Result<webview::PageId> create_page(const webview::PageOptions& options) override {
    if (auto f = check("create", options.label)) return fail(f->error());
    webview::PageId id{++next_id_};
    pages[options.label] = FakePage{id, options.label, options.secret};
    return id;
  }

  Status show_page(webview::PageId id) override {
    return on_page("show", id, "", [](FakePage& p) { p.visible = true; });
  }
  Status hide_page(webview::PageId id) override {
    return on_page("hide", id, "", [](FakePage& p) {
      p.visible = false;
      p.focused = false;
    });
  }
  Status focus_page(webview::PageId id) override {
    return on_page("focus", id, "", [](FakePage& p) { p.focused = true; });
  }
  Status reload_page(webview::PageId id) override {
    return on_page("reload", id, "", [this](FakePage& p) {
      ++p.reloads;
      commit(p, p.url);
    });
  }
  // URLs whose loads fail as an unreachable server's do: no document, a failure, the load's end.
  std::set<std::string> unreachable;

  Status load_url(webview::PageId id, const std::string& url) override {
    if (unreachable.count(url)) {
      return on_page("load", id, url, [&](FakePage& p) {
        if (!events) return;
        events->on_load_failed(p.id, {url, webview::LoadError::cannot_connect, "Could not connect"});
        if (find(id)) events->on_load_finished(id);
      });
    }
    return on_page("load", id, url, [&](FakePage& p) {
      // A change of the fragment alone keeps the document, as a browser does.
      auto base = [](const std::string& u) { return u.substr(0, u.find('#')); };
      if (p.url.empty() || base(p.url) != base(url) || url.find('#') == std::string::npos) commit(p, url);
      p.url = url;
    });
  }
  Status set_page_secret(webview::PageId id, const std::string& secret) override {
    FakePage* page = find(id);
    if (!page) return fail("no such page");
    page->secret = secret;  // what the page's next document will hold
    return {};
  }
  Status close_page(webview::PageId id) override {
    auto* page = find(id);
    if (auto f = check("close", page ? page->label : "?")) return *f;
    if (!page) return fail("no such page");
    pages.erase(page->label);
    if (events) events->on_page_closed(id);
    return {};
  }
  std::optional<std::string> page_url(webview::PageId id) const override {
    for (const auto& [label, page] : pages)
      if (page.id == id && !page.url.empty() && !url_unreadable.count(label)) return page.url;
    return std::nullopt;
  }

  Status popup_menu(const webview::Menu& menu, double x, double y) override {
    if (auto f = check("popup", "")) return *f;
    last_menu = menu;
    menu_x = x;
    menu_y = y;
    return {};
  }

  // The download button as last set, every change of it counted, and the popover's state.
  webview::DownloadButton download_button;
  int download_button_changes = 0;
  bool download_popover = false;
  void set_download_button(const webview::DownloadButton& button) override {
    download_button = button;
    ++download_button_changes;
  }
  void set_download_popover(bool open) override { download_popover = open; }

  Status open_uri(const std::string& uri) override {
    if (auto f = check("open", uri)) return *f;
    opened_uris.push_back(uri);
    return {};
  }

  std::vector<std::string> clipboard;  // every text copied, in order
  void copy_to_clipboard(const std::string& text) override { clipboard.push_back(text); }

  // Notifications shown, by id (a later one of the same id replaces it); withdrawals in order.
  std::map<std::string, webview::Notification> notifications;
  std::vector<std::string> withdrawn;
  Status notify(const webview::Notification& notification) override {
    if (auto f = check("notify", notification.id)) return *f;
    notifications[notification.id] = notification;
    return {};
  }
  void withdraw_notification(const std::string& id) override {
    withdrawn.push_back(id);
    notifications.erase(id);
  }

  // Attention: permissions as last set, web notifications clicked and closed ("label key"), the
  // window's activity and urgency, the launcher totals published in order.
  std::vector<std::string> allowed_origins, denied_origins;
  int permission_updates = 0;
  std::vector<std::string> web_clicks, web_closes;
  bool active = true, urgent = false;
  int presented = 0;
  std::vector<std::int64_t> unread_totals;
  void set_notification_permissions(const std::vector<std::string>& allowed,
                                    const std::vector<std::string>& denied) override {
    allowed_origins = allowed;
    denied_origins = denied;
    ++permission_updates;
  }
  Status click_web_notification(webview::PageId id, const std::string& key) override {
    FakePage* page = find(id);
    if (auto f = check("click", page ? page->label + " " + key : "?")) return *f;
    if (!page) return fail("no such page");
    web_clicks.push_back(page->label + " " + key);
    return {};
  }
  void close_web_notification(webview::PageId id, const std::string& key) override {
    FakePage* page = find(id);
    web_closes.push_back((page ? page->label : "?") + " " + key);
  }
  bool window_active() const override { return active; }
  Status present_window() override {
    if (auto f = check("present", "")) return *f;
    ++presented;
    return {};
  }
  void set_urgent(bool on) override { urgent = on; }
  void publish_unread_count(std::int64_t total) override { unread_totals.push_back(total); }

  // Keys: zoom levels by label as last set, and the other key operations as "op label"
  // ("back server-1", "find-next start", "print server-2", ...).
  std::map<std::string, double> zoom;
  std::vector<std::string> key_ops;
  Status set_zoom(webview::PageId id, double level) override {
    FakePage* page = find(id);  // not in `calls`: every new document is given its zoom
    if (!page) return fail("no such page");
    zoom[page->label] = level;
    return {};
  }
  Status go_back(webview::PageId id) override { return key_op("back", id); }
  Status go_forward(webview::PageId id) override { return key_op("forward", id); }
  Status go_back_steps(webview::PageId id, int steps) override { return key_op("back " + std::to_string(steps), id); }
  Status find_in_page(webview::PageId id, webview::FindOp op) override {
    static constexpr const char* names[] = {"find-open", "find-next", "find-previous", "find-close"};
    return key_op(names[static_cast<int>(op)], id);
  }
  // Find: searches and counts as "find-search label text" ("find-refresh …" keeping the current
  // match) and "find-count label text" in key_ops; what the bar and the zoom indicator show.
  std::map<std::string, std::string> find_status;  // by label
  std::optional<std::string> zoom_indicator;
  std::vector<std::optional<std::string>> zoom_indicators;  // every change, in order
  Status find_search(webview::PageId id, const std::string& text, unsigned, bool keep_current) override {
    return find_op(keep_current ? "find-refresh" : "find-search", id, text);
  }
  Status find_count(webview::PageId id, const std::string& text, unsigned) override {
    return find_op("find-count", id, text);
  }
  Status find_op(const std::string& op, webview::PageId id, const std::string& text) {
    FakePage* page = find(id);
    if (!page) return fail("no such page");
    key_ops.push_back(op + " " + page->label + " " + text);
    return {};
  }
  Status set_find_status(webview::PageId id, const std::string& status) override {
    FakePage* page = find(id);
    if (!page) return fail("no such page");
    find_status[page->label] = status;
    return {};
  }
  Status set_zoom_indicator(const std::optional<std::string>& text) override {
    zoom_indicator = text;
    zoom_indicators.push_back(text);
    return {};
  }

  // The dialog is shown at once, as the real one is; the test closes it (on_print_dialog).
  Status print_page(webview::PageId id) override {
    auto done = key_op("print", id);
    if (done && events) events->on_print_dialog(true);
    return done;
  }
  Status show_inspector(webview::PageId id) override { return key_op("inspector", id); }
  std::string print_folder;
  void set_print_folder(const std::string& folder) override { print_folder = folder; }
  int runs_ended = 0;  // end_run calls
  void end_run() override { ++runs_ended; }
  // Scope bars by label, as last set (a page without one has no entry); every change counted.
  std::map<std::string, webview::ScopeBar> scope_bars;
  int scope_bar_changes = 0;
  Status set_scope_bar(webview::PageId id, const std::optional<webview::ScopeBar>& bar) override {
    FakePage* page = find(id);
    if (auto f = check("bar", page ? page->label : "?")) return *f;
    if (!page) return fail("no such page");
    ++scope_bar_changes;
    if (bar)
      scope_bars[page->label] = *bar;
    else
      scope_bars.erase(page->label);
    return {};
  }

  Status key_op(const std::string& op, webview::PageId id) {
    FakePage* page = find(id);
    if (!page) return fail("no such page");
    key_ops.push_back(op + " " + page->label);
    return {};
  }

  void read_cookies(const std::string& url,
                    std::function<void(std::optional<std::vector<webview::Cookie>>)> done) override {
    calls.push_back("cookies " + url);
    std::optional<std::vector<webview::Cookie>> answer;
    if (!cookie_store_fails) {
      auto it = cookies.find(url);
      answer = it == cookies.end() ? std::vector<webview::Cookie>{} : it->second;
    }
    if (loop_) {
      loop_->post([done = std::move(done), answer = std::move(answer)] { done(answer); });
    } else {
      done(answer);
    }
  }

 private:
  // A new document: it holds the secret given out last, and the events hear of it at once, as
  // they would when the engine reports the commit.
  void commit(FakePage& page, const std::string& url) {
    ++page.loads;
    page.document_secret = page.secret;
    const webview::PageId id = page.id;  // the page may go in the event
    const std::string label = page.label;
    if (events) events->on_document_committed(id, url);
    if (events && has_page(label)) {
      auto type = mime_types.find(url);
      events->on_document_type(id, type == mime_types.end() ? "text/html" : type->second);
    }
  }

 public:
  std::map<std::string, std::string> mime_types;  // of documents by URL; text/html otherwise

 private:
  FakePage* find(webview::PageId id) {
    for (auto& [label, page] : pages)
      if (page.id == id) return &page;
    return nullptr;
  }

  std::optional<Status> check(const std::string& op, const std::string& what) {
    calls.push_back(what.empty() ? op : op + " " + what);
    if (failing.count(op)) return Status(fail(op + " failed"));
    return std::nullopt;
  }

  template <class F>
  Status on_page(const std::string& op, webview::PageId id, const std::string& detail, F change) {
    FakePage* page = find(id);
    std::string label = page ? page->label : "?";
    if (auto f = check(op, detail.empty() ? label : label + " " + detail)) return *f;
    if (!page) return fail("no such page");
    change(*page);
    return {};
  }

  MainLoop* loop_;
  std::uint64_t next_id_ = 0;
};

}  // namespace tovanu::testing
