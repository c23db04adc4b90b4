// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The WebKitGTK implementation of the window host: one GTK window, WebKit web views stacked in it
// sharing one web context and data store, the asset scheme, the page channel and native menus.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webview/host.h"

typedef struct _WebKitWebView WebKitWebView;

namespace tovanu::webview::gtk {

struct BackendOptions {
  std::filesystem::path data_dir;  // site data and cookies
  std::filesystem::path cache_dir;
  // One client per session: the application id is claimed on the session bus, and a second start
  // hands over to the first. Off in tests, which run several backends in one process.
  bool single_instance = false;
  // Runs once no running client has taken the start over, before the backend makes or writes
  // anything; when it fails, so does create, with its text. main() takes the data folder here.
  std::function<Status()> before_writing{};
  // With single_instance: the command line handed to a client that runs already, and who hears
  // the exit status it answered with (this process then ends with it).
  std::vector<std::string> command_line{};
  std::function<void(int status)> handed_over{};
  // Only to hand over: when no client runs, create makes nothing and gives no backend either.
  bool hand_over_only = false;
};

class Backend final : public Host {
 public:
  // Initialises GTK and registers the application; fails when there is no display. With
  // single_instance, when another process of the client runs in the session, hands it the command
  // line and gives no backend (nullptr) without having made anything: this process ends.
  static Result<std::unique_ptr<Backend>> create(const BackendOptions& options, HostEvents& events);

  // Closes every page (each raises on_page_closed) and the window, cancels every asynchronous call
  // in flight and disconnects every signal: no event and no callback comes after it.
  ~Backend() override;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Raises on_ready once the loop runs, runs GTK's main loop until the main window has gone, then
  // raises on_exit. When on_ready leaves no main window, there is nothing to run for and it ends.
  // SIGTERM, SIGINT and SIGHUP meanwhile, and until on_exit has returned, raise on_end_requested.
  void run();

  Status create_window(const WindowDefinition& definition) override;
  std::vector<Rect> work_areas() const override;
  bool has_window() const override;
  Status set_title(const std::string& title) override;
  Status window_op(WindowOp op) override;

  Result<PageId> create_page(const PageOptions& options) override;
  Status show_page(PageId page) override;
  Status hide_page(PageId page) override;
  Status focus_page(PageId page) override;
  Status reload_page(PageId page) override;
  Status load_url(PageId page, const std::string& url) override;
  Status close_page(PageId page) override;
  Status set_page_secret(PageId page, const std::string& secret) override;
  std::optional<std::string> page_url(PageId page) const override;

  Status popup_menu(const Menu& menu, double x, double y) override;
  Status open_uri(const std::string& uri) override;
  void copy_to_clipboard(const std::string& text) override;
  void read_cookies(const std::string& url, std::function<void(std::optional<std::vector<Cookie>>)> done) override;
  void set_download_button(const DownloadButton& button) override;
  void set_download_popover(bool open) override;
  Status notify(const Notification& notification) override;
  void withdraw_notification(const std::string& id) override;
  void set_notification_permissions(const std::vector<std::string>& allowed,
                                    const std::vector<std::string>& denied) override;
  Status click_web_notification(PageId page, const std::string& key) override;
  void close_web_notification(PageId page, const std::string& key) override;
  bool window_active() const override;
  Status present_window() override;
  void set_urgent(bool urgent) override;
  void publish_unread_count(std::int64_t total) override;
  Status set_zoom(PageId page, double level) override;
  Status go_back(PageId page) override;
  Status go_forward(PageId page) override;
  Status go_back_steps(PageId page, int steps) override;
  Status find_in_page(PageId page, FindOp op) override;
  Status find_search(PageId page, const std::string& text, unsigned max_matches, bool keep_current) override;
  Status find_count(PageId page, const std::string& text, unsigned max_matches) override;
  Status set_find_status(PageId page, const std::string& status) override;
  Status set_zoom_indicator(const std::optional<std::string>& text) override;
  void set_print_folder(const std::string& folder) override;
  Status print_page(PageId page) override;
  Status show_inspector(PageId page) override;
  void end_run() override;
  Status set_scope_bar(PageId page, const std::optional<ScopeBar>& bar) override;

  // Runs an async function body in a page's main world and hands back its result as JSON text,
  // later, on the main thread; never once the backend has gone. For tests that look into pages.
  void run_javascript(PageId page, const std::string& body, std::function<void(Result<std::string>)> done);

  // The page's web view (nullptr for no page), for tests that act on the engine directly.
  WebKitWebView* web_view(PageId page) const;

  struct Impl;

 private:
  explicit Backend(std::shared_ptr<Impl> impl);
  // Shared only so that asynchronous callbacks can hold it weakly: the backend is its one owner.
  std::shared_ptr<Impl> impl_;
};

}  // namespace tovanu::webview::gtk
