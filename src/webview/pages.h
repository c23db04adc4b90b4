// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pages of the main window: what the backend hands out, what it reports of each page's
// documents, and what the logic may do with a page (load, show, find, print, zoom, its scope bar).
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tovanu::webview {

// The one origin the client serves its own start page from; never the origin of a server.
inline constexpr const char* ASSET_SCHEME = "tovanu";
inline constexpr const char* ASSET_ORIGIN = "tovanu://app";
inline constexpr const char* START_PAGE_URL = "tovanu://app/index.html";

// A page of the main window, as the backend hands it out. Ids are never reused.
struct PageId {
  std::uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  auto operator<=>(const PageId&) const = default;
};

// What a new page gets besides its web view: a name for the log, and the secret that the injected
// top-frame script of its documents puts on every bridge message (see set_page_secret).
struct PageOptions {
  std::string label;
  std::string secret;
};

// How a page asked for a new window.
enum class NewWindowKind {
  link,          // a link or form with a target of its own (target=_blank), or a modified click
  script,        // window.open() and friends
  context_menu,  // "Open Link in Browser" from a page's context menu: never loads in the page itself
};

// Why the main load of a page failed, as far as the client tells the user.
enum class LoadError {
  cannot_connect,  // refused, reset, unreachable
  host_not_found,  // the name does not resolve
  tls,             // the certificate or the secure connection failed
  timeout,
  http,  // the server answered with an error the engine cannot show
  other,
};

struct LoadFailure {
  std::string url;  // the URL whose load failed
  LoadError error = LoadError::other;
  std::string detail;  // the engine's own text, for the log only
};

// A bridge message as it arrived: the raw text the page posted. Nothing in it has been checked;
// who sent it is known from the page's committed document, never from the message.
struct PageMessage {
  std::string_view text;
};

// Delivers the answer text of a message to the page. Call it at most once, on the main thread,
// whenever the answer is ready; an answer for a page that has closed, or whose document has
// changed since the message was posted, is dropped without touching the page.
using Answer = std::function<void(std::string text)>;

// The find bar of a page: open it (with the focus in its field), make the engine's next or previous
// match the current one (for a page whose bar is open), or close it, the focus back to the page.
enum class FindOp { open, next, previous, close };

// What happens in a page's find bar, as the backend reports it; the logic keeps the position.
struct FindReport {
  enum class Kind {
    text,      // the field's text, when the bar opens for the page and whenever it changes
    next,      // Enter in the field
    previous,  // Shift+Enter
    counted,   // the engine's count of `text` (find_search, find_count): at most max_matches + 1
    closed,    // the bar closed by itself: Escape, or the page changed under it
  };
  Kind kind = Kind::text;
  std::string text{};
  unsigned matches = 0;
};

// The client's own bar above a server's page whose document has left the server's web app (another
// site, an identity provider, an image or a file of the server itself): where the page is, and the
// ways back. The logic decides whether a page has one and what it says; the backend shows it,
// above the page and pushing it down, only while the page is in view.
struct ScopeBar {
  std::string host;         // the document's host (and port), in full
  bool not_secure = false;  // plain http on a host that is not this machine
  std::string title;        // the document's title, bounded; empty: none
  std::string back_to;      // the text of the button back to the server's web app
  bool can_open = true;     // whether "Open in Browser" is offered (http and https documents)
  bool operator==(const ScopeBar&) const = default;
};

// The buttons of a scope bar; a double click on its free space is toggle_maximize.
enum class ScopeBarAction { back, open_in_browser, back_to_app, minimize, toggle_maximize, close };

// What the backend reports of the pages.
class PageEvents {
 public:
  virtual ~PageEvents() = default;
  virtual void on_message(PageId page, const PageMessage& message, Answer answer) = 0;
  virtual void on_new_window(PageId page, const std::string& url, NewWindowKind kind) = 0;
  // Asked for every top-frame navigation of a page, redirects included; false refuses it. The
  // WebKitGTK engine asks the same way for the navigations of the page's frames (about:blank
  // ones too) and does not tell them apart, so they are asked for as well. Not asked: file: URLs
  // (always refused) and link clicks asking for a new tab (on_new_window instead).
  virtual bool allow_navigation(PageId page, const std::string& url, bool is_redirect) = 0;
  // A new document of the page's top frame has committed at `url`: what the page shows from now
  // on, and what speaks for it on the bridge. Raised for reloads and history navigations too.
  virtual void on_document_committed(PageId page, const std::string& url) = 0;
  // The MIME type of the top-frame document just committed, as its response named it (empty when
  // unknown); raised right after on_document_committed.
  virtual void on_document_type(PageId page, const std::string& mime_type) = 0;
  // The page's document title changed (empty: none).
  virtual void on_title_changed(PageId page, const std::string& title) = 0;
  // The main frame's load ended (finished or failed); raised for every load, first or not.
  virtual void on_load_finished(PageId page) = 0;
  // The main frame's load failed before anything was shown; the engine shows no error page of its
  // own. Loads the page or the user cancelled, and downloads, are not failures. on_load_finished
  // follows.
  virtual void on_load_failed(PageId page, const LoadFailure& failure) = 0;
  // The page's web process ended (crashed, or killed for memory).
  virtual void on_web_process_gone(PageId page, bool out_of_memory) = 0;
  // The page has gone, whether closed by close_page or destroyed with the window. The id is
  // invalid from here on.
  virtual void on_page_closed(PageId page) = 0;
  // The user pressed a key or a mouse button in the page: a page's scripts cannot raise this.
  virtual void on_user_input(PageId page) = 0;
  // The engine's request to print for the page (window.print() of a frame, or of a document that
  // went around the top document's own, which asks through the bridge): the engine does not say
  // which frame asked, and shows nothing itself. A print dialog of the client (print_page) was
  // shown, or closed.
  virtual void on_print_request(PageId page) = 0;
  virtual void on_print_dialog(bool shown) = 0;
  // A button of the page's scope bar was pressed (see set_scope_bar).
  virtual void on_scope_bar_action(PageId page, ScopeBarAction action) = 0;
  // The page's find bar (see find_in_page).
  virtual void on_find(PageId page, const FindReport& report) = 0;
};

// The pages of the main window. A new page fills the window, hidden and empty: it loads nothing
// until load_url. Operations on an id that is not (or no longer) a page fail.
class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual Result<PageId> create_page(const PageOptions& options) = 0;
  virtual Status show_page(PageId page) = 0;
  virtual Status hide_page(PageId page) = 0;
  virtual Status focus_page(PageId page) = 0;
  virtual Status reload_page(PageId page) = 0;
  virtual Status load_url(PageId page, const std::string& url) = 0;
  virtual Status close_page(PageId page) = 0;
  // The secret that documents of the page created from now on are given.
  virtual Status set_page_secret(PageId page, const std::string& secret) = 0;
  // The URL the page's view shows; nullopt for a page that has loaded nothing yet.
  virtual std::optional<std::string> page_url(PageId page) const = 0;

  // What the client's keys do to a page. The zoom is the engine's page zoom (1.0: 100 %); going
  // back or forward where the page's history has nothing does nothing.
  virtual Status set_zoom(PageId page, double level) = 0;
  virtual Status go_back(PageId page) = 0;
  virtual Status go_forward(PageId page) = 0;
  // Back by `steps` entries of the page's history at once; nothing when it has fewer.
  virtual Status go_back_steps(PageId page, int steps) = 0;
  virtual Status find_in_page(PageId page, FindOp op) = 0;
  // For a page whose find bar is open: highlights every match of `text` (empty: none) and makes
  // the first one the current match, or with `keep_current` keeps the one that is; then counts
  // them, at most `max_matches`, reported as FindReport::counted. find_count counts again (and
  // highlights matches the page has gained), keeping the current match.
  virtual Status find_search(PageId page, const std::string& text, unsigned max_matches, bool keep_current) = 0;
  virtual Status find_count(PageId page, const std::string& text, unsigned max_matches) = 0;
  // What the page's find bar shows beside its field ("3 of 9").
  virtual Status set_find_status(PageId page, const std::string& status) = 0;
  // A short text over the middle of the window's pages ("120 %"), or (nullopt) none.
  virtual Status set_zoom_indicator(const std::optional<std::string>& text) = 0;
  // The system's print dialog for the page; printing goes on after this returns. on_print_dialog
  // tells when it is shown (before this returns) and when it closes.
  virtual Status print_page(PageId page) = 0;
  // The folder "Print to File" offers until the user picks another.
  virtual void set_print_folder(const std::string& folder) = 0;
  virtual Status show_inspector(PageId page) = 0;
  // Gives the page its scope bar, changes what it says, or (nullopt) takes it away. The bar shows
  // only while the page does.
  virtual Status set_scope_bar(PageId page, const std::optional<ScopeBar>& bar) = 0;
};

}  // namespace tovanu::webview
