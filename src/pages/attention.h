// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Attention: who may show desktop notifications and what becomes of them, and the unread counts
// the server pages put in their titles (the switcher's badges, the launcher's total, the window's
// urgency). Main thread only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/page_manager.h"
#include "servers/server_list.h"
#include "webview/host.h"

namespace tovanu::pages {

// The unread count a web app puts at the start of its title: "(3) Home" -> 3, "(99+) Home" -> 99.
// None for a title without one.
std::optional<std::int64_t> unread_count(std::string_view title);

// The ids of the desktop notifications that stand for pages' notifications start with this.
inline constexpr const char* WEB_NOTIFICATION_PREFIX = "web\n";

class Attention {
 public:
  Attention(webview::Host& host, PageManager& pages, servers::AppState& state);
  Attention(const Attention&) = delete;
  Attention& operator=(const Attention&) = delete;

  // Hands the host the origins allowed and refused, when they differ from what it has: every
  // listed server with its switch on may notify, those with it off are refused.
  void update_permissions();

  // Whether the page's committed document may notify: it is its own server's, listed, with the
  // server's switch on. What such a document's request for the permission is answered.
  bool may_notify(webview::PageId page) const;

  // Events of the backend and the page manager.
  void on_web_notification(webview::PageId page, const webview::WebNotification& notification);
  void on_web_notification_closed(webview::PageId page, const std::string& key);
  // True when the id was one of a page's notifications (handled here).
  bool on_notification_action(const std::string& id, const std::string& action);
  void on_server_shown(const std::string& origin);
  void on_window_active(bool active);
  void on_title_changed(webview::PageId page, const std::string& title);
  void on_page_closed(webview::PageId page);
  // A removed server's notifications and count go with it, whether or not it had a page.
  void forget_server(const std::string& origin);

  // Unread items by server origin (only those with some), and their total.
  const std::map<std::string, std::int64_t>& unread() const { return unread_; }
  std::int64_t total() const { return published_.value_or(0); }

 private:
  struct Shown {
    webview::PageId page;
    std::string origin;
    std::string key;  // the page's name for it
  };

  // Withdraws the desktop notifications that match, forgetting them.
  template <class Match>
  void withdraw_if(Match match);
  void set_unread(const std::string& origin, std::int64_t count);
  void publish_total();

  webview::Host& host_;
  PageManager& pages_;
  servers::AppState& state_;
  std::map<std::string, Shown> shown_;  // by desktop notification id
  std::uint64_t untagged_ = 0;          // numbers the notifications without a tag
  std::map<std::string, std::int64_t> unread_;
  std::optional<std::int64_t> published_;
  std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> permissions_;
};

}  // namespace tovanu::pages
