// SPDX-License-Identifier: GPL-3.0-or-later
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
  std::string badge{};  // drawn apart from the text (right-aligned), e.g. an unread count; empty: none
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
  int width = 1280, height = 860;         // inner size, logical pixels
  int min_width = 640, min_height = 600;  // held to the monitor's work area where that is smaller
  bool decorations = false;               // no system frame: pages draw their own title bar
  bool resizable = true;
  bool shadow = true;
  // Where the window goes (its frame's top-left, in the screen's logical pixels); none: where the
  // window manager puts it. Restored windows come back maximised when they were.
  std::optional<int> x, y;
  bool maximized = false;
};

// A rectangle of the screen in logical pixels.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The main window's size (inner, logical pixels) and place as the platform reports them; the
// position is unknown where the platform keeps it to itself (Wayland). While maximised, the size
// and position are the ones the window had before, when known.
struct WindowGeometry {
  int width = 0, height = 0;
  std::optional<int> x, y;
  bool maximized = false;
  bool operator==(const WindowGeometry&) const = default;
};

// A download the engine started, named by the backend; ids are never reused.
using DownloadId = std::uint64_t;

// A download about to start, as the engine tells of it.
struct DownloadRequest {
  PageId page;              // the page whose view started it; none when the engine does not say
  std::string url;          // what it fetches (data: and blob: URLs as they are)
  bool from_frame = false;  // a frame inside the page asked, not the page's top document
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

// Changes of the machine around the client after which failed loads are worth trying again.
enum class SystemEvent {
  network_available,  // the network monitor reports a network again
  resumed,            // the machine woke from suspend
};

// A context menu about to open on a page: what is under the pointer, and the engine's own items by
// name ("copy", "paste", "spelling-guess", "open-link-in-new-window", "inspect-element", ...).
struct ContextMenuRequest {
  std::string link_url;  // empty: no link under the pointer
  std::string image_url;
  std::string media_url;
  std::vector<std::string> items;
};

// The menu to show: which of the engine's items stay (one flag per requested item, in order), and
// whether the client's "Open Link in Browser" is offered for the link.
struct ContextMenuPlan {
  std::vector<bool> keep;
  bool open_link_in_browser = false;
  bool operator==(const ContextMenuPlan&) const = default;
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

// A key pressed in the main window, before the focused page sees it. `key` is the toolkit's key
// name of the symbol the key types with the layout's Latin letters where it has some ("a", "F",
// "Tab", "ISO_Left_Tab", "plus", "Page_Down", "1", ...); the logic reads it.
struct KeyPress {
  std::string key;
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
};

// The find bar of a page: open it (with the focus in its field), go to the next or previous match
// of what it holds (opening it when closed), or close it, the focus back to the page.
enum class FindOp { open, next, previous, close };

// A notification a page's document asked to show (the web's Notification API), as the engine
// hands it over. Its origin had been allowed by set_notification_permissions.
struct WebNotification {
  std::string key;  // the backend's name for it, unique among the page's notifications
  std::string title;
  std::string body;
  std::string tag;  // empty: none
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
  // The main frame's load failed before anything was shown; the engine shows no error page of its
  // own. Loads the page or the user cancelled, and downloads, are not failures. on_load_finished
  // follows.
  virtual void on_load_failed(PageId page, const LoadFailure& failure) = 0;
  // The MIME type of the top-frame document just committed, as its response named it (empty when
  // unknown); raised right after on_document_committed.
  virtual void on_document_type(PageId page, const std::string& mime_type) = 0;
  virtual void on_system_event(SystemEvent event) = 0;
  // Which items a context menu of the page shows; asked before it opens.
  virtual ContextMenuPlan plan_context_menu(PageId page, const ContextMenuRequest& request) = 0;
  // The page has gone, whether closed by close_page or destroyed with the window. The id is
  // invalid from here on.
  virtual void on_page_closed(PageId page) = 0;
  // The user clicked a notification (action "") or one of its buttons.
  virtual void on_notification_action(const std::string& id, const std::string& action) = 0;
  // Attention: the page's document title changed (empty: none); a page's document shows a
  // notification, or closed one (itself, or by going); the main window became active or not.
  virtual void on_title_changed(PageId page, const std::string& title) = 0;
  virtual void on_web_notification(PageId page, const WebNotification& notification) = 0;
  virtual void on_web_notification_closed(PageId page, const std::string& key) = 0;
  virtual void on_window_active(bool active) = 0;
  // Keys and Control-scrolls in the main window, before the page sees them; true when the client
  // took the input (the page then never sees it). `steps` is positive towards the user (down),
  // one per wheel notch; smooth scrolling gives fractions.
  virtual bool on_key_press(const KeyPress& key) = 0;
  virtual bool on_control_scroll(double steps) = 0;
  // Desktop: the main window's geometry changed (raised as it settles, not for every step of a
  // resize); a download's destination is asked once the response has come (a path, or nullopt to
  // cancel it), and its end is reported: `failure` is nullopt when every byte is at the
  // destination. Cancelled downloads end with a failure too.
  virtual void on_window_geometry(const WindowGeometry& geometry) = 0;
  virtual std::optional<std::string> decide_download(DownloadId download, const std::string& suggested_name) = 0;
  virtual void on_download_ended(DownloadId download, const std::optional<std::string>& failure) = 0;
  // Asked before a download starts (before decide_download); false cancels it before anything is
  // fetched or written. `download` is 0 for a frame's response that would become a download.
  virtual bool allow_download(DownloadId download, const DownloadRequest& request) = 0;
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
  virtual void on_close_requested() = 0;  // main window asked to close
  virtual void on_exit() = 0;             // the loop has ended
  // The system asked the client to end (SIGTERM, SIGINT or SIGHUP while the loop runs), once per
  // signal; raised from whatever loop runs, a dialog's own included.
  virtual void on_end_requested() = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // Main window.
  virtual Status create_window(const WindowDefinition& definition) = 0;
  // The work areas of the monitors (what panels and docks leave free), in logical pixels, the
  // primary monitor's first; empty when the platform does not tell.
  virtual std::vector<Rect> work_areas() const = 0;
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

  // Attention. The origins whose documents may show notifications, and those refused outright;
  // any other origin that asks is refused too. Documents loaded from now on see the change.
  virtual void set_notification_permissions(const std::vector<std::string>& allowed,
                                            const std::vector<std::string>& denied) = 0;
  // Fires the click event of one of the page's notifications (by on_web_notification's key), or
  // closes it; a notification that has gone is no failure of close.
  virtual Status click_web_notification(PageId page, const std::string& key) = 0;
  virtual void close_web_notification(PageId page, const std::string& key) = 0;
  virtual bool window_active() const = 0;
  virtual Status present_window() = 0;
  virtual void set_urgent(bool urgent) = 0;  // the window's urgency hint
  // The launcher's badge: the total of unread items (0 hides it). Never waits for the desktop.
  virtual void publish_unread_count(std::int64_t total) = 0;

  // Reads the cookies of the shared data store that apply to a URL, HttpOnly ones included. The
  // answer arrives later on the main thread (never inside this call); nullopt when the store
  // cannot answer. It never arrives once the backend has gone.
  virtual void read_cookies(const std::string& url, std::function<void(std::optional<std::vector<Cookie>>)> done) = 0;

  // What the client's keys do to a page. The zoom is the engine's page zoom (1.0: 100 %); going
  // back or forward where the page's history has nothing does nothing.
  virtual Status set_zoom(PageId page, double level) = 0;
  virtual Status go_back(PageId page) = 0;
  virtual Status go_forward(PageId page) = 0;
  // Back by `steps` entries of the page's history at once; nothing when it has fewer.
  virtual Status go_back_steps(PageId page, int steps) = 0;
  virtual Status find_in_page(PageId page, FindOp op) = 0;
  // The system's print dialog for the page; printing goes on after this returns. on_print_dialog
  // tells when it is shown (before this returns) and when it closes.
  virtual Status print_page(PageId page) = 0;
  virtual Status show_inspector(PageId page) = 0;

  // Ends the loop without asking anyone: every dialog and menu of the client is dismissed (as if
  // the user had cancelled it, so a dialog's own loop returns), then the main window goes, its
  // pages with it, and the loop ends. on_close_requested is not raised.
  virtual void end_run() = 0;
  // Gives the page its scope bar, changes what it says, or (nullopt) takes it away. The bar shows
  // only while the page does.
  virtual Status set_scope_bar(PageId page, const std::optional<ScopeBar>& bar) = 0;
};

}  // namespace tovanu::webview
