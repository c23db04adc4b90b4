// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The composition root: builds the client's parts from what each uses, wires the backend's
// events to them, and runs the setup step once the event loop is ready.
#include <memory>
#include <optional>

#include "app/window_state.h"
#include "bridge/channel.h"
#include "http/client.h"
#include "pages/attention.h"
#include "pages/downloads.h"
#include "pages/keys.h"
#include "pages/maintenance.h"
#include "pages/zoom.h"
#include "pages/page_manager.h"
#include "servers/server_list.h"
#include "servers/store.h"
#include "util/main_loop.h"
#include "webview/host.h"

namespace tovanu::app {

class App : public webview::HostEvents {
 public:
  App(servers::Store& store, MainLoop& loop, http::Settings http = {});
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Connects the window host; must happen before the loop runs.
  void attach(webview::Host& host);

  // The setup step: load the list, create the window and the start page, show the current
  // server, start page maintenance. Fails only when the window or the start page cannot be made.
  Status setup();

  // Present after setup.
  servers::AppState* state() { return state_.get(); }
  pages::PageManager* pages() { return pages_.get(); }
  pages::Maintenance* maintenance() { return maintenance_.get(); }
  pages::Zoom* zoom() { return zoom_.get(); }
  pages::Attention* attention() { return attention_.get(); }
  http::Client& http() { return http_; }

  void on_ready() override;
  void on_message(webview::PageId page, const webview::PageMessage& message, webview::Answer answer) override;
  bool allow_navigation(webview::PageId page, const std::string& url, bool is_redirect) override;
  void on_new_window(webview::PageId page, const std::string& url, webview::NewWindowKind kind) override;
  void on_menu_event(const std::string& id) override;
  void on_document_committed(webview::PageId page, const std::string& url) override;
  void on_load_finished(webview::PageId page) override;
  void on_web_process_gone(webview::PageId page, bool out_of_memory) override;
  void on_load_failed(webview::PageId page, const webview::LoadFailure& failure) override;
  void on_document_type(webview::PageId page, const std::string& mime_type) override;
  void on_system_event(webview::SystemEvent event) override;
  webview::ContextMenuPlan plan_context_menu(webview::PageId page, const webview::ContextMenuRequest& request) override;
  void on_page_closed(webview::PageId page) override;
  void on_notification_action(const std::string& id, const std::string& action) override;
  void on_title_changed(webview::PageId page, const std::string& title) override;
  void on_web_notification(webview::PageId page, const webview::WebNotification& notification) override;
  void on_web_notification_closed(webview::PageId page, const std::string& key) override;
  void on_window_active(bool active) override;
  bool on_key_press(const webview::KeyPress& key) override;
  bool on_control_scroll(double steps) override;
  void on_user_gesture(webview::PageId page) override;
  void on_window_geometry(const webview::WindowGeometry& geometry) override;
  std::optional<std::string> decide_download(webview::DownloadId download, const std::string& suggested_name) override;
  void on_download_ended(webview::DownloadId download, const std::optional<std::string>& failure) override;
  void on_close_requested() override;
  void on_exit() override;

 private:
  servers::Store& store_;
  MainLoop& loop_;
  webview::Host* host_ = nullptr;
  // Declared in the order they are built; they go in reverse, each before what it uses.
  std::unique_ptr<servers::AppState> state_;
  std::unique_ptr<pages::PageManager> pages_;
  http::Client http_;
  std::unique_ptr<pages::Maintenance> maintenance_;
  std::unique_ptr<bridge::Channel> channel_;
  // Desktop: the window's geometry is written a moment after it settles, and at the close.
  std::unique_ptr<WindowStateFile> window_state_;
  std::optional<webview::WindowGeometry> geometry_;
  Timer geometry_save_;
  std::unique_ptr<pages::Downloads> downloads_;
  std::unique_ptr<pages::Zoom> zoom_;
  std::unique_ptr<pages::Attention> attention_;
  std::unique_ptr<pages::Keys> keys_;
};

}  // namespace tovanu::app
