// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a page's request for a new window does, and which navigations a page may make.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "url/origin.h"
#include "util/main_loop.h"
#include "webview/host.h"

namespace tovanu::pages {

struct LinkDecision {
  enum class Action {
    navigate_page,  // the page itself loads the URL: it stays on the page's own server
    show_server,    // the URL is another listed server's: that server's page comes to the front there
    open_external,  // the system's default application for web and mail links
    drop,           // nothing opens; `log` says why
  };
  Action action;
  std::string log;  // the log line of a dropped request
  // A drop the user may be told of (dropped_link_notice): the link's scheme is one nothing here
  // opens. Blank windows of scripts and links without a scheme are not.
  bool notice = false;
  bool operator==(const LinkDecision&) const = default;
};

// Longer URLs are never handed to another application: they travel on the session bus (the
// launch notice, activation of the handler) and on command lines, both of bounded size, and no
// link a user follows is anywhere near as long.
inline constexpr std::size_t EXTERNAL_URL_MAX_BYTES = 64 * 1024;
// A notice shows this much of the URL it is about.
inline constexpr std::size_t NOTICE_URL_CHARS = 300;
// A script may send the user elsewhere (the browser, another server's page) only this soon after
// the user last pressed a key or a button in its page: a click, then an awaited fetch, then
// window.open still counts as the click's.
inline constexpr std::chrono::seconds GESTURE_WINDOW{5};

// What the rule knows of the request besides its URL: the listed servers' origins (as their records
// hold them), and whether the page had a user gesture within GESTURE_WINDOW.
struct LinkContext {
  std::vector<std::string> listed_origins{};
  bool recent_gesture = true;
};

// `page_origin` is the requesting page's server origin (none for the start page). The new
// window itself is always refused; this decides what happens instead. A link opened from a context
// menu's "Open Link in Browser" never loads in the page, nor in another server's page.
LinkDecision decide_link(const std::optional<url::Origin>& page_origin, const std::string& url,
                         webview::NewWindowKind kind, const LinkContext& context = {});

// Whether a top-frame navigation may go ahead. A server page never loads the client's own asset
// scheme, and the start page never leaves it; nullopt allows, a text refuses (the log line).
std::optional<std::string> refuse_navigation(bool start_page, const std::string& url);

// Whether a page's navigation to `url` shows a document in the page: http and https, and the
// engine's about:, data: and blob: (refuse_navigation judges the asset scheme). A navigation to
// any other scheme (mailto:, tel:, …) has no document to show: it is a link for decide_link, as
// one with a target of its own would be, and the page stays where it is.
bool navigates_in_place(const std::string& url);

// What the user is told when a link could not be handed to any application, and of a link
// dropped for its scheme. Both are one notification ("Cannot open the link", the newest replacing
// the one before) with a "Copy Link" button, so that the user can take the link elsewhere.
inline constexpr const char* LINK_NOTICE_ID = "link-not-opened";
inline constexpr const char* COPY_LINK_ACTION = "copy-link";
webview::Notification unopened_link_notice(const std::string& url);
webview::Notification dropped_link_notice(const std::string& url);

// A page's dropped links are told of at most once in this time, and only right after the user's
// own input in the page: a page that drops links in a loop, or on a timer, cannot flood the desktop.
inline constexpr std::chrono::seconds DROPPED_LINK_NOTICE_INTERVAL{10};

// Shows the link notices and carries out their "Copy Link". It keeps the link of the notice on
// the desktop (the newest: each replaces the one before), so the button copies only a link the
// client itself told of. Main thread only; times are the loop's.
class LinkNotices {
 public:
  LinkNotices(webview::NotificationHost& notifications, webview::SystemHost& system, MainLoop& loop)
      : notifications_(notifications), system_(system), loop_(loop) {}

  // A link the system's opener failed to open: told at once.
  void unopened(const std::string& url);
  // A link of `page` the rule dropped (`decision.notice`); `user_acted`: the user's input in the
  // page came within GESTURE_WINDOW. Told, or not, as above.
  void dropped(webview::PageId page, const std::string& url, bool user_acted);
  // An activation of a notification; true when it was a link notice's.
  bool on_notification_action(const std::string& id, const std::string& action);

 private:
  void show(webview::Notification notice, const std::string& url);

  webview::NotificationHost& notifications_;
  webview::SystemHost& system_;
  MainLoop& loop_;
  std::string shown_url_;
  std::map<webview::PageId, SteadyClock::time_point> told_;  // the last dropped-link notice of each page
};

// Which items of a page's context menu stay: editing, spelling, copying and saving do, and Back
// and Forward (the engine offers them where the page's history has somewhere to go); anything
// that would open a link, image, frame or media file in a window of its own, or in the page's
// place, does not, nor the inspector. "Open Link in Browser" is offered for links the system's
// handlers take. On the client's failure page Back goes: its history holds the earlier failure
// pages, which the page's own "Back" and Alt+Left step over.
webview::ContextMenuPlan plan_context_menu(const webview::ContextMenuRequest& request, bool failure_page = false);

}  // namespace tovanu::pages
