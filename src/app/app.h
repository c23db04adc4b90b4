// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The composition root: builds the client's parts from what each uses, wires the backend's
// events to them, and runs the setup step once the event loop is ready.
#include <memory>
#include <optional>

#include "app/ending.h"
#include "app/window_state.h"
#include "bridge/channel.h"
#include "http/client.h"
#include "pages/attention.h"
#include "pages/downloads.h"
#include "pages/find.h"
#include "pages/keys.h"
#include "pages/links.h"
#include "pages/maintenance.h"
#include "pages/page_manager.h"
#include "pages/printing.h"
#include "pages/scope_bar.h"
#include "pages/user_input.h"
#include "pages/zoom.h"
#include "servers/removals.h"
#include "servers/server_list.h"
#include "servers/store.h"
#include "util/main_loop.h"
#include "webview/host.h"

namespace tovanu::app {

class App : public webview::HostEvents {
 public:
  App(servers::Store& store, MainLoop& loop, http::Settings http = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Connects the window host; must happen before the loop runs.
  void attach(webview::Host& host);

  // The setup step: load the list, create the window, show the current server (or, without one,
  // the start page: see PageManager::open_first_page), start page maintenance. Fails only when
  // the window or a needed start page cannot be made.
  Status setup();

  // Present after setup.
  servers::Registry* registry() { return parts_ ? &parts_->registry : nullptr; }
  pages::PageManager* pages() { return parts_ ? &parts_->pages : nullptr; }
  pages::Maintenance* maintenance() { return parts_ ? &parts_->maintenance : nullptr; }
  pages::Zoom* zoom() { return parts_ ? &parts_->zoom : nullptr; }
  pages::Attention* attention() { return parts_ ? &parts_->attention : nullptr; }
  pages::ScopeBars* scope_bars() { return parts_ ? &parts_->scope_bars : nullptr; }
  pages::Find* find() { return parts_ ? &parts_->find : nullptr; }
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
  void on_window_geometry(const webview::WindowGeometry& geometry) override;
  std::optional<std::string> decide_download(webview::DownloadId download, const std::string& suggested_name) override;
  void on_download_ended(webview::DownloadId download, const std::optional<std::string>& failure) override;
  bool allow_download(webview::DownloadId download, const webview::DownloadRequest& request) override;
  void on_download_progress(webview::DownloadId download, std::uint64_t received,
                            std::optional<std::uint64_t> total) override;
  void on_download_action(webview::DownloadId download, webview::DownloadAction action) override;
  void on_download_popover(bool open) override;
  void on_user_input(webview::PageId page) override;
  void on_print_request(webview::PageId page) override;
  void on_print_dialog(bool shown) override;
  void on_scope_bar_action(webview::PageId page, webview::ScopeBarAction action) override;
  void on_find(webview::PageId page, const webview::FindReport& report) override;
  void on_close_requested() override;
  void on_exit() override;
  void on_end_requested() override;
  webview::CommandLineReply on_command_line(const std::vector<std::string>& args) override;

 private:
  // The parts setup builds, in the order they use each other: each is built after what it uses
  // and destroyed before it (members go in reverse), so no part ever sees one that has gone.
  struct Parts {
    Parts(servers::Store& store, MainLoop& loop, webview::Host& host, http::Client& http);
    servers::Registry registry;
    servers::Removals removals;  // the latest removal, for its undo
    pages::PageManager pages;
    pages::Maintenance maintenance;
    pages::Attention attention;
    pages::Zoom zoom;
    pages::Find find;
    pages::Keys keys;
    // Downloads and a page's requests to print go by the user's input in the page.
    pages::UserInput input;
    pages::Printing printing;
    pages::LinkNotices link_notices;
    pages::ScopeBars scope_bars;
    bridge::Channel channel;
    pages::Downloads downloads;
    // The window's geometry is written a moment after it settles, and at the close.
    WindowStateFile window_state;
    std::optional<webview::WindowGeometry> geometry;
    Timer geometry_save;

    // Writes the geometry now if a write of it waits.
    void save_geometry_now();
  };

  // Records the last pages and puts the store and the window's state on disk, at once.
  void save_now();

  servers::Store& store_;
  MainLoop& loop_;
  webview::Host* host_ = nullptr;
  // Outlives the parts that make requests; its end cancels whatever is still in flight.
  http::Client http_;
  Ending ending_;
  std::unique_ptr<Parts> parts_;  // from setup on
};

}  // namespace tovanu::app
