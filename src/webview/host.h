#pragma once
// The one interface between the client's logic and the window system. The WebKitGTK backend in
// webview/gtk implements it; tests use a recording fake. Every method is called on the main
// thread, and every event is raised there.
//
// The backend only moves strings, events and handles: which page loads what and when, who may
// call what, and what a link does are all decided by the logic above it.
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/cookie.h"
#include "util/result.h"

namespace tovanu::webview {

// The one origin the client serves its own start page from; never the origin of a server.
inline constexpr const char* ASSET_SCHEME = "tovanu";
inline constexpr const char* ASSET_ORIGIN = "tovanu://app";
inline constexpr const char* START_PAGE_URL = "tovanu://app/index.html";
inline constexpr const char* PLATFORM = "linux";

// A page of the main window, as the backend hands it out. Ids are never reused.
struct PageId {
  std::uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  auto operator<=>(const PageId&) const = default;
};

// A native menu as plain data: the logic layer builds it, the backend only renders it.
struct MenuItem {
  enum class Kind { check, plain, separator };
  Kind kind = Kind::plain;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  bool operator==(const MenuItem&) const = default;
};
using Menu = std::vector<MenuItem>;

using Cookie = http::Cookie;

// Operations on the main window that pages may ask for through the bridge.
enum class WindowOp { minimize, toggle_maximize, close, start_drag, drag_toggle_maximize };

// The main window as the embedded configuration defines it.
struct WindowDefinition {
  std::string label = "main";
  std::string title = "Tovanu";
  int width = 1280, height = 860;  // inner size, logical pixels
  int min_width = 640, min_height = 600;
  bool decorations = false;  // no system frame: pages draw their own title bar
  bool resizable = true;
  bool shadow = true;
};

// What a new page gets besides its web view: a name for the log, and the secret that the injected
// top-frame script of its documents puts on every bridge message (see set_page_secret).
struct PageOptions {
  std::string label;
  std::string secret;
};

// How a page asked for a new window.
enum class NewWindowKind {
  link,    // a link or form with a target of its own (target=_blank), or a modified click
  script,  // window.open() and friends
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

// A desktop notification. One with the id of a notification still shown replaces it.
struct Notification {
  std::string id;  // the client's own; also what withdraw_notification and activations name
  std::string title;
  std::string body;
  std::optional<std::string> icon_file;  // a local image file; the app icon when none
  struct Button {
    std::string action;  // reported to on_notification_action
    std::string label;
  };
  std::vector<Button> buttons;
};

// What the backend reports to the application; every method runs on the main thread.
class HostEvents {
 public:
  virtual ~HostEvents() = default;
  virtual void on_ready() = 0;  // the loop runs: setup step
  virtual void on_message(PageId page, const PageMessage& message, Answer answer) = 0;
  virtual void on_new_window(PageId page, const std::string& url, NewWindowKind kind) = 0;
  // Asked for every top-frame navigation of a page, redirects included; false refuses it. The
  // WebKitGTK engine asks the same way for the navigations of the page's frames (about:blank
  // ones too) and does not tell them apart, so they are asked for as well. Not asked: file: URLs
  // (always refused) and link clicks asking for a new tab (on_new_window instead).
  virtual bool allow_navigation(PageId page, const std::string& url, bool is_redirect) = 0;
  virtual void on_menu_event(const std::string& id) = 0;
  // A new document of the page's top frame has committed at `url`: what the page shows from now
  // on, and what speaks for it on the bridge. Raised for reloads and history navigations too.
  virtual void on_document_committed(PageId page, const std::string& url) = 0;
  // The main frame's load ended (finished or failed); raised for every load, first or not.
  virtual void on_load_finished(PageId page) = 0;
  // The page's web process ended (crashed, or killed for memory).
  virtual void on_web_process_gone(PageId page, bool out_of_memory) = 0;
  // The page has gone, whether closed by close_page or destroyed with the window. The id is
  // invalid from here on.
  virtual void on_page_closed(PageId page) = 0;
  // The user clicked a notification (action "") or one of its buttons.
  virtual void on_notification_action(const std::string& id, const std::string& action) = 0;
  virtual void on_close_requested() = 0;  // main window asked to close
  virtual void on_exit() = 0;             // the loop has ended
};

class Host {
 public:
  virtual ~Host() = default;

  // Main window.
  virtual Status create_window(const WindowDefinition& definition) = 0;
  virtual bool has_window() const = 0;
  virtual Status set_title(const std::string& title) = 0;
  virtual Status window_op(WindowOp op) = 0;

  // Pages of the main window. A new page fills the window, hidden and empty: it loads nothing
  // until load_url. Operations on an id that is not (or no longer) a page fail.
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

  // Pops a menu up at a point of the main window, in logical pixels from its content's top-left.
  virtual Status popup_menu(const Menu& menu, double x, double y) = 0;

  // Hands a URL to the system's default application for it.
  virtual Status open_uri(const std::string& uri) = 0;

  // Shows a desktop notification; fails when the desktop has no notification service (nothing
  // waits for one). Withdrawing one that is not shown does nothing.
  virtual Status notify(const Notification& notification) = 0;
  virtual void withdraw_notification(const std::string& id) = 0;

  // Reads the cookies of the shared data store that apply to a URL, HttpOnly ones included. The
  // answer arrives later on the main thread (never inside this call); nullopt when the store
  // cannot answer. It never arrives once the backend has gone.
  virtual void read_cookies(const std::string& url, std::function<void(std::optional<std::vector<Cookie>>)> done) = 0;
};

}  // namespace tovanu::webview
