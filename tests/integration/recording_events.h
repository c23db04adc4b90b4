// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A HostEvents that records what a backend raises, for tests of the backend alone. Messages keep
// their Answer, so that a test answers them when it chooses.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webview/host.h"

namespace tovanu::testing {

// Stores what a backend reports in public vectors, one entry per call, so that a test can compare
// them once it has acted. Each page event that ends in after() pushes its record first, so the
// `then` hook finds the new entry at the back of its vector. Hooks and policies run inside the
// backend's own call, and their answers are read at that moment, so a test may change them between
// events. Nothing here locks or clears: the vectors grow until the test empties them.
struct RecordedMessage {
  webview::PageId page;
  std::string text;
  webview::Answer answer;
};

struct RecordedCommit {
  webview::PageId page;
  std::string url;
  // Compares field by field, so a test can set a whole vector against an expected one.
  // RecordedMessage has no such operator and is matched by its fields instead.
  bool operator==(const RecordedCommit&) const = default;
};

struct RecordedNewWindow {
  webview::PageId page;
  std::string url;
  webview::NewWindowKind kind;
  bool operator==(const RecordedNewWindow&) const = default;
};

struct RecordedNavigation {
  webview::PageId page;
  std::string url;
  // The default lets an expected entry be written as page and URL alone when no redirect is meant.
  bool is_redirect = false;
  bool operator==(const RecordedNavigation&) const = default;
};

struct RecordedGone {
  webview::PageId page;
  bool out_of_memory = false;
  bool operator==(const RecordedGone&) const = default;
};

class RecordingEvents : public webview::HostEvents {
 public:
  std::vector<RecordedMessage> messages;
  std::vector<RecordedNewWindow> new_windows;
  std::vector<RecordedNavigation> navigations;
  std::vector<RecordedCommit> commits;
  std::vector<webview::PageId> loads_finished;
  std::vector<RecordedGone> gone;
  std::vector<webview::PageId> closed;
  std::vector<std::string> menu_events;
  // Also takes "end_requested" and a line for each notification action: id 7 with action open
  // gives "notification 7 open". An entry "closed" does not say which page; `closed` does.
  std::vector<std::string> order;  // ready, close_requested, closed, exit: as they came

  // Set to answer each message at once, from inside on_message.
  std::optional<std::string> answer_at_once;
  // Asked for each navigation; allows everything when empty.
  std::function<bool(const RecordedNavigation&)> navigation_policy;
  // Runs inside on_ready.
  std::function<void()> when_ready;
  // Runs at the end of every page event, named as the method without its "on_".
  std::function<void(std::string_view event, webview::PageId page)> then;

  // Counts loads, not pages: a page that loaded, crashed and loaded again counts 2.
  std::size_t loads_of(webview::PageId page) const { return std::ranges::count(loads_finished, page); }
  bool was_closed(webview::PageId page) const { return std::ranges::find(closed, page) != closed.end(); }
  // The URL of the page's last committed document; empty when none has committed.
  std::string committed_url(webview::PageId page) const {
    // Searches from the newest commit back, so the first match is the latest. After /a for one
    // page, /b for another and /c for the first, the first page gives /c.
    for (auto it = commits.rbegin(); it != commits.rend(); ++it)
      if (it->page == page) return it->url;
    return {};
  }
  std::size_t messages_of(webview::PageId page) const {
    return std::ranges::count_if(messages, [&](const RecordedMessage& m) { return m.page == page; });
  }

  void on_ready() override {
    // Recorded before the hook runs, so that anything the hook causes comes after "ready" in
    // `order`.
    order.push_back("ready");
    if (when_ready) when_ready();
  }
  void on_message(webview::PageId page, const webview::PageMessage& message, webview::Answer answer) override {
    // Every message gets this same text until the test resets the option. The stored answer is
    // then null, so a test must not call it: the message has had its reply already.
    if (answer_at_once) {
      answer(*answer_at_once);
      answer = nullptr;
    }
    // The text is copied into a string of the record's own, so it can be read after this call has
    // returned.
    messages.push_back({page, std::string(message.text), std::move(answer)});
    after("message", page);
  }
  void on_new_window(webview::PageId page, const std::string& url, webview::NewWindowKind kind) override {
    new_windows.push_back({page, url, kind});
    after("new_window", page);
  }
  bool allow_navigation(webview::PageId page, const std::string& url, bool is_redirect) override {
    // Recorded before the policy decides, so refused navigations are listed too. The policy gets a
    // reference into this vector, good only until something else is appended to it.
    navigations.push_back({page, url, is_redirect});
    // The test for an empty policy must come first, as calling an empty std::function throws. The
    // verdict is settled before after() runs, so the `then` hook cannot alter it.
    bool allowed = !navigation_policy || navigation_policy(navigations.back());
    after("allow_navigation", page);
    return allowed;
  }
  void on_menu_event(const std::string& id) override { menu_events.push_back(id); }
  void on_document_committed(webview::PageId page, const std::string& url) override {
    commits.push_back({page, url});
    after("document_committed", page);
  }
  void on_load_finished(webview::PageId page) override {
    loads_finished.push_back(page);
    after("load_finished", page);
  }
  void on_web_process_gone(webview::PageId page, bool out_of_memory) override {
    gone.push_back({page, out_of_memory});
    after("web_process_gone", page);
  }
  // Goes into two lists: `closed` answers was_closed(), while `order` shows where the closing
  // falls among ready and exit. The `then` hook is not run here.
  void on_page_closed(webview::PageId page) override {
    closed.push_back(page);
    order.push_back("closed");
  }
  // Failures and recovery.
  std::vector<std::pair<webview::PageId, webview::LoadFailure>> load_failures;
  std::vector<std::pair<webview::PageId, std::string>> document_types;
  std::vector<webview::ContextMenuRequest> context_menus;
  void on_load_failed(webview::PageId page, const webview::LoadFailure& failure) override {
    load_failures.emplace_back(page, failure);
    after("load_failed", page);
  }
  void on_document_type(webview::PageId page, const std::string& mime_type) override {
    document_types.emplace_back(page, mime_type);
  }
  void on_system_event(webview::SystemEvent) override {}
  webview::ContextMenuPlan plan_context_menu(webview::PageId, const webview::ContextMenuRequest& r) override {
    context_menus.push_back(r);
    // The vector has one true for each item of the request: four items give four trues, and a
    // request without items gives an empty vector.
    return {std::vector<bool>(r.items.size(), true), false};
  }
  void on_notification_action(const std::string& id, const std::string& action) override {
    order.push_back("notification " + id + " " + action);
  }
  // Attention: titles and web notifications by page, as they came.
  std::vector<std::pair<webview::PageId, std::string>> titles;
  std::vector<std::pair<webview::PageId, webview::WebNotification>> web_notifications;
  std::vector<std::pair<webview::PageId, std::string>> web_notifications_closed;
  std::vector<bool> window_activity;
  void on_title_changed(webview::PageId page, const std::string& title) override { titles.emplace_back(page, title); }
  void on_web_notification(webview::PageId page, const webview::WebNotification& n) override {
    web_notifications.emplace_back(page, n);
  }
  void on_web_notification_closed(webview::PageId page, const std::string& key) override {
    web_notifications_closed.emplace_back(page, key);
  }
  void on_window_active(bool active) override { window_activity.push_back(active); }
  std::vector<webview::WindowGeometry> geometries;
  void on_window_geometry(const webview::WindowGeometry& geometry) override { geometries.push_back(geometry); }
  // Gives nullopt whatever is asked; a test that needs a string back has to override this.
  std::optional<std::string> decide_download(webview::DownloadId, const std::string&) override { return std::nullopt; }
  void on_download_ended(webview::DownloadId, const std::optional<std::string>&) override {}
  void on_download_progress(webview::DownloadId, std::uint64_t, std::optional<std::uint64_t>) override {}
  void on_download_action(webview::DownloadId, webview::DownloadAction) override {}
  void on_download_popover(bool) override {}
  // Downloads are allowed as `allow_downloads` says; print requests and input are counted.
  bool allow_downloads = false;
  std::vector<webview::DownloadRequest> download_requests;
  std::vector<webview::PageId> print_requests, inputs;
  // Refused requests are recorded as well, and with `allow_downloads` left at false that is each
  // of them.
  bool allow_download(webview::DownloadId, const webview::DownloadRequest& request) override {
    download_requests.push_back(request);
    return allow_downloads;
  }
  void on_user_input(webview::PageId page) override { inputs.push_back(page); }
  void on_print_request(webview::PageId page) override { print_requests.push_back(page); }
  void on_print_dialog(bool) override {}
  // Keys and Control-scrolls, as they came; `take_keys` says whether the client takes them.
  std::vector<webview::KeyPress> keys;
  std::vector<double> control_scrolls;
  // Read at each call and shared by key presses and Control-scrolls, so a test cannot take one and
  // leave the other without changing it in between.
  bool take_keys = false;
  bool on_key_press(const webview::KeyPress& key) override {
    keys.push_back(key);
    return take_keys;
  }
  bool on_control_scroll(double steps) override {
    control_scrolls.push_back(steps);
    return take_keys;
  }
  std::vector<std::pair<webview::PageId, webview::ScopeBarAction>> scope_bar_actions;
  void on_scope_bar_action(webview::PageId page, webview::ScopeBarAction action) override {
    scope_bar_actions.emplace_back(page, action);
  }
  // What the find bar reported, as it came.
  std::vector<webview::FindReport> find_reports;
  void on_find(webview::PageId, const webview::FindReport& report) override { find_reports.push_back(report); }
  void on_close_requested() override { order.push_back("close_requested"); }
  void on_exit() override { order.push_back("exit"); }
  void on_end_requested() override { order.push_back("end_requested"); }
  webview::CommandLineReply on_command_line(const std::vector<std::string>&) override { return {}; }

 private:
  void after(std::string_view event, webview::PageId page) {
    // An unset hook is skipped, since calling it would throw. The hook runs before the callback
    // returns to the backend.
    if (then) then(event, page);
  }
};

}  // namespace tovanu::testing
