// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Attention: who may show desktop notifications and what becomes of them, and the unread counts
// the server pages put in their titles (the switcher's badges, the launcher's total, the window's
// urgency). Main thread only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/page_manager.h"
#include "servers/server_list.h"
#include "url/origin.h"
#include "util/main_loop.h"
#include "webview/host.h"

namespace tovanu::pages {

// The unread count a web app puts at the start of its title: "(3) Home" -> 3, "(99+) Home" -> 99.
// None for a title without one.
std::optional<std::int64_t> unread_count(std::string_view title);

// The ids of the desktop notifications that stand for pages' notifications start with this.
inline constexpr const char* WEB_NOTIFICATION_PREFIX = "web\n";

// A server keeps at most this many notifications on the desktop: the newest; each new one withdraws
// the oldest beyond it.
inline constexpr std::size_t LIVE_NOTIFICATIONS_PER_SERVER = 3;
// A server's notifications that come within this time of its last one shown are held and shown
// together when it has passed: the newest of them, the others closed unseen.
inline constexpr std::chrono::milliseconds NOTIFICATION_BURST{1000};
// The launcher's count and the window's urgency change at most this often; the last change always
// goes out.
inline constexpr std::chrono::milliseconds ATTENTION_PUBLISH_INTERVAL{250};
// What of a page's notification reaches the desktop: the summary "{server}: {title}" and the body.
inline constexpr std::size_t NOTIFICATION_SERVER_CHARS = 60, NOTIFICATION_SUMMARY_CHARS = 200,
                             NOTIFICATION_BODY_CHARS = 500;

class Attention {
 public:
  Attention(webview::Host& host, PageManager& pages, servers::Registry& registry, MainLoop& loop);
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
  void on_server_shown(const url::Origin& origin);
  void on_window_active(bool active);
  void on_title_changed(webview::PageId page, const std::string& title);
  void on_page_closed(webview::PageId page);
  // A removed server's notifications and count go with it, whether or not it had a page.
  void forget_server(const url::Origin& origin);

  // Unread items by server origin (only those with some), and the total last published.
  const std::map<url::Origin, std::int64_t>& unread() const { return unread_; }
  std::int64_t total() const { return published_.value_or(0); }

 private:
  struct Shown {
    webview::PageId page;
    url::Origin origin;
    std::string key;  // the page's name for it
  };
  // A notification waiting for the end of its server's burst.
  struct Held {
    webview::PageId page;
    webview::WebNotification notification;
  };
  // A server's notifications: those on the desktop, oldest first, and the one held.
  struct Server {
    std::deque<std::string> live;
    std::optional<Held> held;
    std::optional<SteadyClock::time_point> last_shown;
    Timer burst_end;
  };

  // Whether the page's committed document is its own server's (the failure page and other sites
  // are not): only such a document speaks for the server.
  bool speaks_for_server(webview::PageId page) const;
  void show(const url::Origin& origin, webview::PageId page, const webview::WebNotification& notification);
  void show_held(const url::Origin& origin);
  // Takes a notification off the desktop and out of the records; the page's own is closed too
  // unless the page closed it.
  void drop(std::string id, bool close_in_page);
  // Drops the desktop notifications that match, and the held ones of the same pages.
  template <class Match>
  void drop_if(Match match, bool close_in_page);
  void set_unread(const url::Origin& origin, std::int64_t count);
  // Publishes the total and the urgency now, or once ATTENTION_PUBLISH_INTERVAL has passed since
  // the last time.
  void request_publish();
  void publish();

  webview::Host& host_;
  PageManager& pages_;
  servers::Registry& registry_;
  MainLoop& loop_;
  std::map<std::string, Shown> shown_;     // by desktop notification id
  std::map<url::Origin, Server> servers_;  // by origin, while they have notifications
  std::uint64_t untagged_ = 0;             // numbers the notifications without a tag
  std::map<webview::PageId, SteadyClock::time_point> refusal_logged_;
  std::map<url::Origin, std::int64_t> unread_;
  std::optional<std::int64_t> published_;
  bool urgent_wanted_ = false, urgent_published_ = false;
  std::optional<SteadyClock::time_point> last_publish_;
  Timer publish_timer_;
  std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> permissions_;
};

}  // namespace tovanu::pages
