#pragma once
// A recording stand-in for the window system: pages are entries in a map, every call is recorded,
// failures can be injected, and posted work waits in a queue until the test runs it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "webview/host.h"

namespace tovanu::testing {

class FakeHost : public webview::Host {
 public:
  struct FakePage {
    std::string url;
    bool visible = true;
    bool focused = false;
    int loads = 1;    // document loads, the first one included
    int reloads = 0;
  };

  // State a test inspects or arranges.
  bool window = true;
  std::string title = "Tovanu";
  std::map<std::string, FakePage> pages;
  std::vector<std::string> calls;          // "create server-1 https://a/", "hide start", ...
  std::set<std::string> failing;           // operation names that fail: "create", "show", "hide", ...
  std::vector<std::string> opened_uris;
  std::optional<webview::Menu> last_menu;
  double menu_x = 0, menu_y = 0;
  std::vector<webview::WindowOp> window_ops;
  std::map<std::string, std::vector<webview::Cookie>> cookies;  // by URL
  bool cookie_store_fails = false;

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

  Status create_page(const std::string& label, const std::string& url) override {
    if (auto f = check("create", label + " " + url)) return *f;
    pages[label] = FakePage{url, true, false, 1, 0};
    return {};
  }

  bool has_page(const std::string& label) const override { return pages.count(label) != 0; }

  Status show_page(const std::string& label) override {
    return on_page("show", label, [](FakePage& p) { p.visible = true; });
  }
  Status hide_page(const std::string& label) override {
    return on_page("hide", label, [](FakePage& p) {
      p.visible = false;
      p.focused = false;
    });
  }
  Status focus_page(const std::string& label) override {
    return on_page("focus", label, [](FakePage& p) { p.focused = true; });
  }
  Status reload_page(const std::string& label) override {
    return on_page("reload", label, [](FakePage& p) {
      ++p.reloads;
      ++p.loads;
    });
  }
  Status load_url(const std::string& label, const std::string& url) override {
    return on_page("load", label + " " + url, [&](FakePage& p) {
      // A change of the fragment alone keeps the document, as a browser does.
      auto base = [](const std::string& u) { return u.substr(0, u.find('#')); };
      if (base(p.url) != base(url) || url.find('#') == std::string::npos) ++p.loads;
      p.url = url;
    }, label);
  }
  Status close_page(const std::string& label) override {
    if (auto f = check("close", label)) return *f;
    if (!pages.erase(label)) return fail("no page " + label);
    return {};
  }
  std::optional<std::string> page_url(const std::string& label) const override {
    auto it = pages.find(label);
    if (it == pages.end() || url_unreadable.count(label)) return std::nullopt;
    return it->second.url;
  }
  std::set<std::string> url_unreadable;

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

  void read_cookies(const std::string& url,
                    std::function<void(std::optional<std::vector<webview::Cookie>>)> done) override {
    calls.push_back("cookies " + url);
    if (cookie_store_fails) return done(std::nullopt);
    auto it = cookies.find(url);
    done(it == cookies.end() ? std::vector<webview::Cookie>{} : it->second);
  }

  bool post(std::function<void()> work) override {
    std::lock_guard lock(queue_mutex_);
    if (loop_ended) return false;
    queue_.push_back(std::move(work));
    queue_changed_.notify_all();
    return true;
  }

  // Runs posted work, including work posted while running, until the queue is empty.
  int run_posted() {
    int ran = 0;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty()) return ran;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
      ++ran;
    }
  }

  // Waits (as the main loop would) for posted work until `done` holds, running it as it comes.
  template <class Pred>
  bool pump_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      run_posted();
      if (done()) return true;
      std::unique_lock lock(queue_mutex_);
      queue_changed_.wait_for(lock, std::chrono::milliseconds(5));
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }

  bool loop_ended = false;

  std::vector<std::string> visible_pages() const {
    std::vector<std::string> out;
    for (const auto& [label, page] : pages)
      if (page.visible) out.push_back(label);
    return out;
  }

 private:
  std::optional<Status> check(const std::string& op, const std::string& what) {
    calls.push_back(what.empty() ? op : op + " " + what);
    if (failing.count(op)) return Status(fail(op + " failed"));
    return std::nullopt;
  }

  template <class F>
  Status on_page(const std::string& op, const std::string& what, F change, std::string label = {}) {
    if (label.empty()) label = what;
    if (auto f = check(op, what)) return *f;
    auto it = pages.find(label);
    if (it == pages.end()) return fail("no page " + label);
    change(it->second);
    return {};
  }

  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace tovanu::testing
