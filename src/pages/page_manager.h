#pragma once
// The page manager: the start page and one page per opened server in the one window, exactly one
// of them in front. It owns the page registry, decides when each page loads, records where the
// user was in every server, and closes pages on request. Main thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "servers/server_list.h"
#include "util/main_loop.h"
#include "util/result.h"
#include "webview/host.h"

namespace tovanu::pages {

inline constexpr const char* START_LABEL = "start";
inline constexpr const char* START_TITLE = "Tovanu";

// A page hidden before its first load waits for the pages in view to finish theirs, this long at
// most, so that at start the current server's page has the machine to itself.
inline constexpr std::chrono::milliseconds HIDDEN_FIRST_LOAD_WAIT{3000};

// A page whose web process ends is reloaded, unless it ended this often within the window below:
// a page that crashes its process at every load is left alone rather than reloaded for ever.
inline constexpr int CRASH_RELOAD_LIMIT = 3;
inline constexpr std::chrono::seconds CRASH_WINDOW{60};

// One page of the window.
struct Page {
  webview::PageId id;
  std::string label;  // "start" or "server-{n}", for the log and the menu
  // Bridge secrets: each document gets a fresh one. Calls signed with a secret of the committed
  // document, or with one given out since it committed, speak for the page; a document that is
  // gone cannot call any more.
  std::vector<std::string> document_secrets;
  std::vector<std::string> next_secrets;
  std::optional<std::string> document_url;  // of the committed document
  std::optional<std::string> origin;        // the server's; none for the start page
  std::optional<std::string> first_url;     // the first load, until it starts
  bool shown = false;
  std::optional<std::string> build;  // last build id read from the server's root page
  std::optional<SteadyClock::time_point> hidden_since;
  bool reload_pending = false;
  std::vector<SteadyClock::time_point> crashes;
};

// The URL a new page of a server starts with: its last page when that still belongs to the
// server's origin, otherwise the server's root page "{origin}/".
std::string page_url_for(const servers::Server& server);

// "{title} · {host}", or the host alone for an empty title.
std::string window_title_for(const servers::Server& server);

// A fresh 128-bit random secret, as hex.
std::string new_secret();

class PageManager {
 public:
  PageManager(webview::Host& host, servers::AppState& state, MainLoop& loop,
              std::string start_url = webview::START_PAGE_URL);
  PageManager(const PageManager&) = delete;
  PageManager& operator=(const PageManager&) = delete;

  // Creates the start page, in front and focused. Fails when the page cannot be made.
  Status open_start_page();

  // Opens a server the user chose (command open_server, a switcher item). The server already in
  // front goes back to its root page without touching the list; any other is selected and shown.
  Status open_server_page(const std::string& origin);

  // Brings a listed server's page to the front, creating it at page_url_for when it has none.
  Status show_server_page(const std::string& origin);

  // Brings the start page to the front; the fragment "add" opens its connect view.
  void show_start_page(std::optional<std::string> fragment = std::nullopt);

  // Hides whichever page is in front, recording a server page's last URL first.
  void hide_front_page();

  // Queues a navigation of a page; it runs after the caller has returned (callers may be inside a
  // webview callback).
  void navigate_page(webview::PageId page, const std::string& url);

  // Reloads the page in front.
  void reload_front_page();

  // Records the URLs of all open server pages with one change of the list.
  void save_last_pages();

  // Drops a removed server's page without recording its last URL.
  void close_server_page(const std::string& origin);

  // Closes every server page hidden for `limit` or longer, recording its last page.
  void close_idle_pages(std::chrono::seconds limit);

  // Stores a build read for an origin's page and reloads the page when it changed: at once when
  // hidden, otherwise when it is next hidden.
  void apply_page_build(const std::string& origin, const std::string& build);

  // What pages exist and who they are.
  std::vector<std::string> open_origins() const;
  std::optional<std::string> origin_of(webview::PageId page) const;  // none: start page or unknown
  const Page* find(webview::PageId page) const;
  const Page* find_server(const std::string& origin) const;
  const Page* find_labelled(const std::string& label) const;  // for the log, menus and tests
  // Whether a call signed with `secret` speaks for the page's committed document.
  bool accepts(webview::PageId page, std::string_view secret) const;
  std::optional<webview::PageId> start_page() const;
  webview::PageId front_page() const;  // the start page's id while it is in front
  std::optional<std::string> visible_origin() const { return visible_; }

  // Events of the backend.
  void on_document_committed(webview::PageId page, const std::string& url);
  void on_load_finished(webview::PageId page);
  void on_page_closed(webview::PageId page);
  void on_web_process_gone(webview::PageId page, bool out_of_memory);

  // Called whenever a server page comes to the front (the build check hooks in here).
  std::function<void(const std::string& origin)> on_server_shown;

 private:
  Page* find_mutable(webview::PageId page);
  Page* server_page(const std::string& origin);
  Result<webview::PageId> create(const std::string& label, std::optional<std::string> origin, const std::string& url);
  Status show(Page& page);
  void set_window_title(const std::string& title);
  void save_last_page(const Page& page);
  std::optional<std::string> url_of(const Page& page) const;
  void close(webview::PageId page, const std::string& failure);  // failure: the log line's start

  // First loads: pages in view load at once; hidden ones after those have finished theirs.
  void schedule_first_loads();
  void start_first_loads();
  void start_hidden_loads();
  void begin_first_load(Page& page);
  void first_load_ended(webview::PageId page);

  webview::Host& host_;
  servers::AppState& state_;
  MainLoop& loop_;
  std::string start_url_;

  std::map<webview::PageId, Page> pages_;
  std::optional<webview::PageId> start_;
  std::optional<std::string> visible_;  // origin of the server page in front; none: the start page
  std::uint32_t next_number_ = 0;

  bool first_loads_queued_ = false;
  std::set<webview::PageId> awaited_;  // pages in view whose first load is running
  Timer hidden_loads_timer_;

  // Posted work checks this before touching the manager.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~PageManager() { *alive_ = false; }
};

}  // namespace tovanu::pages
