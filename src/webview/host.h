#pragma once
// The one interface between the client's logic and the window system. The WebKitGTK backend in
// webview/gtk implements it; tests use a recording fake. Every method except post() is called on
// the main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace tovanu::webview {

// The one origin the client serves its own start page from; never the origin of a server.
inline constexpr const char* ASSET_SCHEME = "tovanu";
inline constexpr const char* ASSET_ORIGIN = "tovanu://app";
inline constexpr const char* START_PAGE_URL = "tovanu://app/index.html";
inline constexpr const char* PLATFORM = "linux";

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

struct Cookie {
  std::string name;
  std::string value;
};

// Operations on the main window that pages may ask for through the bridge.
enum class WindowOp { minimize, toggle_maximize, close, start_drag, drag_toggle_maximize };

// The main window as the embedded configuration defines it.
struct WindowDefinition {
  std::string label = "main";
  std::string title = "Tovanu";
  int width = 1280, height = 860;          // inner size, logical pixels
  int min_width = 640, min_height = 600;
  bool decorations = false;                // no system frame: pages draw their own title bar
  bool resizable = true;
  bool shadow = true;
};

// A call from a page, as the backend received it. The page's label and current URL are the
// client's own knowledge, never taken from the page's message.
struct PageCall {
  std::string label;
  std::optional<std::string> page_url;  // nullopt when the page cannot tell
  bool window_op = false;               // a window operation rather than a command
  std::string name;                     // command name, or the window operation's name
  std::string args_json;                // the arguments object as JSON text
};

// The answer to a call: the result as JSON text, or the error text. Called on the main thread.
using Reply = std::function<void(Result<std::string>)>;

// What the backend reports to the application; every method runs on the main thread.
class HostEvents {
 public:
  virtual ~HostEvents() = default;
  virtual void on_ready() = 0;                                   // the loop runs: setup step
  virtual void on_call(PageCall call, Reply reply) = 0;          // bridge call from a page
  virtual void on_new_window(const std::string& label, const std::string& url) = 0;
  virtual void on_menu_event(const std::string& id) = 0;
  virtual void on_close_requested() = 0;                         // main window asked to close
  virtual void on_exit() = 0;                                    // the loop has ended
};

class Host {
 public:
  virtual ~Host() = default;

  // Main window.
  virtual Status create_window(const WindowDefinition& definition) = 0;
  virtual bool has_window() const = 0;
  virtual Status set_title(const std::string& title) = 0;
  virtual Status window_op(WindowOp op) = 0;

  // Pages of the main window, by label. create_page makes the page visible, filling the window.
  // Its first load starts when the main loop is next idle; a page hidden by then loads once the
  // pages in view have finished their first load (or a few seconds later at most), or at once
  // when it is shown, reloaded or navigated. page_url gives the URL of a load still waiting.
  virtual Status create_page(const std::string& label, const std::string& url) = 0;
  virtual bool has_page(const std::string& label) const = 0;
  virtual Status show_page(const std::string& label) = 0;
  virtual Status hide_page(const std::string& label) = 0;
  virtual Status focus_page(const std::string& label) = 0;
  virtual Status reload_page(const std::string& label) = 0;
  virtual Status load_url(const std::string& label, const std::string& url) = 0;
  virtual Status close_page(const std::string& label) = 0;
  virtual std::optional<std::string> page_url(const std::string& label) const = 0;

  // Pops a menu up at a point of the main window, in logical pixels from its content's top-left.
  virtual Status popup_menu(const Menu& menu, double x, double y) = 0;

  // Hands a URL to the system's default application for it.
  virtual Status open_uri(const std::string& uri) = 0;

  // Reads the cookies of the shared data store that apply to a URL, HttpOnly ones included.
  // The answer arrives later on the main thread; nullopt when the store cannot answer.
  virtual void read_cookies(const std::string& url,
                            std::function<void(std::optional<std::vector<Cookie>>)> done) = 0;

  // Runs work on the main thread; callable from any thread. Returns false when the main loop has
  // ended and the work will never run (the closure is then destroyed at once).
  virtual bool post(std::function<void()> work) = 0;
};

}  // namespace tovanu::webview
