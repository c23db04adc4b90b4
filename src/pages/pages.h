#pragma once
// The page registry and the page manager: one webview page per opened server beside the start
// page, exactly one of them in front. Every operation that touches a page or the window runs on
// the main thread. The Pages lock and the AppState lock are never held together, and neither is
// held across a host or store call: each step copies what it needs, unlocks, then acts.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "servers/server_list.h"
#include "util/result.h"

namespace tovanu::app {
struct Context;
}

namespace tovanu::pages {

using Clock = std::chrono::steady_clock;

inline constexpr const char* START_LABEL = "start";
inline constexpr const char* START_TITLE = "Tovanu";

struct Page {
  std::string label;                           // "server-{n}"
  std::optional<std::string> build;            // last build id read from the server's root page
  std::optional<Clock::time_point> hidden_since;
  bool reload_pending = false;
};

struct Pages {
  std::mutex mutex;
  std::optional<std::string> visible;  // origin of the server page in front; none: the start page
  std::map<std::string, Page> pages;   // by origin
  std::uint32_t next_number = 0;
};

// The URL a new page of a server starts with: its last page when that still belongs to the
// server's origin, otherwise the server's root page "{origin}/".
std::string page_url_for(const servers::Server& server);

// "{title} · {host}", or the host alone for an empty title.
std::string window_title_for(const servers::Server& server);

// Opens a server the user chose (command open_server, a switcher item). The server already in
// front goes back to its root page without touching the list; any other is selected and shown.
Status open_server_page(app::Context& ctx, const std::string& origin);

// The main-thread body of the command open_server.
Status open_server(app::Context& ctx, const std::string& origin);

// Brings a listed server's page to the front, creating it at page_url_for when it has none.
Status show_server_page(app::Context& ctx, const std::string& origin);

// Brings the start page to the front; the fragment "add" opens its connect view.
void show_start_page(app::Context& ctx, std::optional<std::string> fragment = std::nullopt);

// Hides whichever page is in front, recording a server page's last URL first.
void hide_front_page(app::Context& ctx);

// Queues a navigation of the page with this label; it runs on the main thread after the caller
// has returned (callers may be inside a webview callback).
void navigate_page(app::Context& ctx, const std::string& label, const std::string& url);

void set_window_title(app::Context& ctx, const std::string& title);

// Records the URL the page shows as its server's last page.
void save_last_page(app::Context& ctx, const std::string& label);

// Records the URLs of all open server pages with one save; nothing before setup.
void save_last_pages(app::Context& ctx);

// Drops a removed server's page without recording its last URL.
void close_server_page(app::Context& ctx, const std::string& origin);

}  // namespace tovanu::pages
