#pragma once
// The composition root: managed state, the command bridge, the handlers of window, menu and run
// events, and the setup step that runs once the event loop is ready.
#include <memory>
#include <optional>

#include "app/context.h"
#include "bridge/dispatcher.h"
#include "pages/maintenance.h"
#include "webview/host.h"

namespace tovanu::app {

class App : public webview::HostEvents {
 public:
  App(Runtime& runtime, servers::Store& store);
  ~App() override;

  // Connects the window host; must happen before the loop runs.
  void attach(webview::Host& host, http::Settings http = {});

  // The setup step: load the list, manage the state, create the window and the start page,
  // show the current server, start page maintenance. Fails only when the window cannot be made.
  Status setup();

  Context& context() { return *ctx_; }

  void on_ready() override;
  void on_call(webview::PageCall call, webview::Reply reply) override;
  void on_new_window(const std::string& label, const std::string& url) override;
  void on_menu_event(const std::string& id) override;
  void on_close_requested() override;
  void on_exit() override;

 private:
  Runtime& runtime_;
  servers::Store& store_;
  std::optional<Context> ctx_;
  std::unique_ptr<bridge::Dispatcher> dispatcher_;
  std::unique_ptr<pages::Maintenance> maintenance_;
};

}  // namespace tovanu::app
