// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page manager: the start page and one page per opened server in the one window, exactly one
// of them in front. It owns the page registry, records where the user was in every server, and
// closes pages on request. The order of the first loads is FirstLoads' (first_loads.h), the
// recovery of failed pages lives in page_recovery.cpp, and each page's bridge secrets are a
// DocumentSecrets (document_secrets.h). Main thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/document_secrets.h"
#include "pages/first_loads.h"
#include "servers/server_list.h"
#include "url/origin.h"
#include "util/alive.h"
#include "util/main_loop.h"
#include "util/result.h"
#include "webview/host.h"

namespace tovanu::pages {

inline constexpr const char* START_LABEL = "start";
inline constexpr const char* START_TITLE = "Tovanu";

// A failed main load of a server page: the client's failure page stands in for it until a retry
// loads the page again.
struct PageFailure {
  std::string url;        // what failed: retried, and recorded as the server's last page
  std::string sentence;   // what the failure page says
  bool crashed = false;   // the page kept crashing: no retry until the user asks
  int attempts = 0;       // retries since the failure, for the back-off
  bool retrying = false;  // a retry is loading; the failure page is still on view
  std::string page_url;   // the failure page's own URL, the one load of the asset scheme allowed
  // Whether the failed URL is of the page's own server: only those are tried again by themselves;
  // another site's failure names that site and waits for the user.
  bool own = true;
  // How many failure pages this failure has put in the page's history, so that going back from
  // one reaches the document before the failed one.
  int history_entries = 0;
};

// One page of the window.
struct Page {
  webview::PageId id;
  std::string label;                        // "start" or "server-{n}", for the log and the menu
  DocumentSecrets secrets;                  // the bridge's: each document gets a fresh one
  std::optional<std::string> document_url;  // of the committed document
  // Its web origin, read once at the commit; none for other schemes (the failure page, data:).
  std::optional<url::Origin> document_origin;
  std::optional<url::Origin> origin;     // the server's; none for the start page
  std::optional<std::string> first_url;  // the first load, until it starts
  bool shown = false;
  std::optional<std::string> build;  // last build id read from the server's root page
  std::optional<SteadyClock::time_point> hidden_since;
  bool reload_pending = false;
  bool renew_pending = false;  // closed when next hidden, so that its next page starts afresh
  // Whether the committed document is a page of the server's web app (see is_app_document), and
  // the last one that was.
  bool document_is_app = false;
  std::optional<std::string> app_url;
  std::optional<PageFailure> failure;
  Timer retry_timer;
  std::optional<SteadyClock::time_point> last_crash;
};

// The URL a new page of a server starts with: its last page when that still belongs to the
// server's origin, otherwise the server's root page "{origin}/".
std::string page_url_for(const servers::Server& server);

// "{title} · {host}", or the host alone for an empty title.
std::string window_title_for(const servers::Server& server);

class PageManager {
 public:
  PageManager(webview::Host& host, servers::Registry& registry, MainLoop& loop,
              std::string start_url = webview::START_PAGE_URL);
  PageManager(const PageManager&) = delete;
  PageManager& operator=(const PageManager&) = delete;

  // Creates the start page, in front and focused. Fails when the page cannot be made.
  Status open_start_page();

  // The first page of a start: the current server's page when the list has one that can be shown,
  // otherwise the start page. The start page (its view and its web process) is made only when it
  // is first needed: here without a current server, else by the first show_start_page. Fails
  // only when the start page is needed and cannot be made.
  Status open_first_page();

  // Opens a server the user chose (command open_server, a switcher item). The server already in
  // front goes back to its root page without touching the list; any other is selected and shown.
  Status open_server_page(const url::Origin& origin);

  // Brings a listed server's page to the front, creating it at page_url_for when it has none.
  Status show_server_page(const url::Origin& origin);

  // Opens a listed server's page at a URL of that server, as a choice of the server would (the
  // server is selected and comes to the front), but there instead of where its page was.
  Status open_server_at(const url::Origin& origin, const std::string& url);

  // Brings the start page to the front, making it the first time; the fragment "add" opens its
  // connect view.
  void show_start_page(std::optional<std::string> fragment = std::nullopt);

  // Hides whichever page is in front, recording a server page's last URL first.
  void hide_front_page();

  // Queues a navigation of a page; it runs after the caller has returned (callers may be inside a
  // webview callback).
  void navigate_page(webview::PageId page, const std::string& url);

  // Reloads the page in front; a failed one tries its failed URL again.
  void reload_front_page();

  // "Try again" on a failure page: loads the failed URL again. Fails when the page has no failure.
  Status retry(webview::PageId page);

  // "Back to {server}": the page leaves whatever it shows for the last page of its server's web
  // app, or the server's root page. Fails for the start page.
  Status back_to_server(webview::PageId page);

  // Alt+Left: back in the page's history; from a failure page, to the document before the failed one.
  Status go_back(webview::PageId page);

  // Whether the page's committed document is the failure page the client put there.
  bool shows_failure_page(webview::PageId page) const;

  // Whether a navigation the backend asks about may go ahead (refusals are logged): the rules of
  // refuse_navigation, except for the client's own load of a page's failure page.
  bool allow_navigation(webview::PageId page, const std::string& url);

  // Records the URLs of all open server pages with one change of the list.
  void save_last_pages();

  // Drops a removed server's page without recording its last URL.
  void close_server_page(const url::Origin& origin);

  // Closes every server page hidden for `limit` or longer, recording its last page.
  void close_idle_pages(std::chrono::seconds limit);

  // Closes a server's page so that the next one starts in a new web process, the only place where
  // the engine hands out changed notification permissions: at once when hidden (recording its last
  // page), otherwise when it is next hidden. The server's next opening recreates it.
  void renew_server_page(const url::Origin& origin);

  // Stores a build read for an origin's page and reloads the page when it changed: at once when
  // hidden, otherwise when it is next hidden.
  void apply_page_build(const url::Origin& origin, const std::string& build);

  // What pages exist and who they are.
  std::vector<url::Origin> open_origins() const;
  std::optional<url::Origin> origin_of(webview::PageId page) const;  // none: start page or unknown
  const Page* find(webview::PageId page) const;
  const Page* find_server(const url::Origin& origin) const;
  // Whether a call signed with `secret` speaks for the page's committed document.
  bool accepts(webview::PageId page, std::string_view secret) const;
  std::optional<webview::PageId> start_page() const;
  webview::PageId front_page() const;  // the start page's id while it is in front
  std::optional<url::Origin> visible_origin() const { return visible_; }

  // Events of the backend.
  void on_document_committed(webview::PageId page, const std::string& url);
  void on_load_finished(webview::PageId page);
  void on_page_closed(webview::PageId page);
  void on_web_process_gone(webview::PageId page, bool out_of_memory);
  void on_load_failed(webview::PageId page, const webview::LoadFailure& failure);
  void on_document_type(webview::PageId page, const std::string& mime_type);
  // The network came back or the machine resumed: every failed page tries again now.
  void on_system_event(webview::SystemEvent event);

  // Called whenever a server page comes to the front (the build check hooks in here).
  std::function<void(const url::Origin& origin)> on_server_shown;

 private:
  Page* find_mutable(webview::PageId page);
  Page* server_page(const url::Origin& origin);
  Result<webview::PageId> create(const std::string& label, std::optional<url::Origin> origin, const std::string& url);
  Status show(Page& page);
  Status show_server(const url::Origin& origin, const std::optional<std::string>& at);
  void set_window_title(const std::string& title);
  void save_last_page(const Page& page);
  std::optional<std::string> url_of(const Page& page) const;
  void close(webview::PageId page, const std::string& failure);  // failure: the log line's start

  // Failure recovery (page_recovery.cpp): the failure page stands in for a failed page, which
  // tries its failed URL again after the back-off.
  void show_failure(Page& page, PageFailure failure);
  void retry_load(Page& page);

  webview::Host& host_;
  servers::Registry& registry_;
  MainLoop& loop_;
  std::string start_url_;

  std::map<webview::PageId, Page> pages_;
  std::optional<webview::PageId> start_;
  std::optional<url::Origin> visible_;  // origin of the server page in front; none: the start page
  std::uint32_t next_number_ = 0;

  FirstLoads first_loads_{host_, loop_, pages_};  // after pages_: it goes first

  // Posted work checks this before touching the manager.
  Alive alive_;

 public:
  ~PageManager() { alive_.end(); }
};

}  // namespace tovanu::pages
