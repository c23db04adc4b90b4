#pragma once
// The WebKitGTK implementation of the window host: one GTK window, WebKit web views stacked in it
// sharing one web context and data store, the asset scheme, the page bridge and native menus.
#include <filesystem>
#include <memory>
#include <string>

#include "webview/host.h"

namespace tovanu::webview::gtk {

struct BackendOptions {
  std::filesystem::path data_dir;   // site data and cookies
  std::filesystem::path cache_dir;
};

class Backend : public Host {
 public:
  // Initialises GTK; fails when there is no display.
  static Result<std::unique_ptr<Backend>> create(const BackendOptions& options, HostEvents& events);
  ~Backend() override;

  // Runs the main loop until the main window has closed; on_ready runs first, on_exit last.
  void run();

  // Ends the loop's service: work posted from now on is refused, and work still queued is dropped,
  // so that nobody waits for the main thread in vain. run() does this itself when the loop ends.
  void end();

  Status create_window(const WindowDefinition& definition) override;
  bool has_window() const override;
  Status set_title(const std::string& title) override;
  Status window_op(WindowOp op) override;
  Status create_page(const std::string& label, const std::string& url) override;
  bool has_page(const std::string& label) const override;
  Status show_page(const std::string& label) override;
  Status hide_page(const std::string& label) override;
  Status focus_page(const std::string& label) override;
  Status reload_page(const std::string& label) override;
  Status load_url(const std::string& label, const std::string& url) override;
  Status close_page(const std::string& label) override;
  std::optional<std::string> page_url(const std::string& label) const override;
  Status popup_menu(const Menu& menu, double x, double y) override;
  Status open_uri(const std::string& uri) override;
  void read_cookies(const std::string& url,
                    std::function<void(std::optional<std::vector<Cookie>>)> done) override;
  bool post(std::function<void()> work) override;

  // Runs an async function body in a page's main world and hands back its result as JSON text.
  // Used by the client's integration tests to look into real pages.
  void run_javascript(const std::string& label, const std::string& body, std::function<void(Result<std::string>)> done);

  struct Impl;

 private:
  explicit Backend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovanu::webview::gtk
