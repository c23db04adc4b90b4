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
    std::string secret;           // what its next document is given
    std::string document_secret;  // what its committed document holds
    std::string url;              // empty until its first load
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
    return {};
  }
  bool has_window() const override { return window; }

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
  Status load_url(webview::PageId id, const std::string& url) override {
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

  Status open_uri(const std::string& uri) override {
    if (auto f = check("open", uri)) return *f;
    opened_uris.push_back(uri);
    return {};
  }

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
    if (events) events->on_document_committed(page.id, url);
  }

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
