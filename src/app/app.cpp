// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/app.h"

#include <cstdio>
#include <cstdlib>

#include "bridge/commands.h"
#include "pages/links.h"
#include "pages/menu_router.h"
#include "url/origin.h"
#include "util/log.h"

namespace tovanu::app {

App::App(servers::Store& store, MainLoop& loop, http::Settings http)
    : store_(store),
      loop_(loop),
      http_(http),
      ending_(loop, {[this] { save_now(); },
                     [this] {
                       if (host_) host_->end_run();
                     },
                     [this] {
                       // Downloads still running end with the process: nothing of them stays.
                       if (downloads_) downloads_->abandon_all();
                       std::fflush(nullptr);
                       std::_Exit(1);
                     }}) {}

App::~App() {
  // Nothing answers or loads once the client is going: requests in flight end here, unanswered.
  keys_.reset();
  channel_.reset();
  maintenance_.reset();
  http_.cancel_all();
}

void App::attach(webview::Host& host) { host_ = &host; }

Status App::setup() {
  webview::Host& host = *host_;
  state_ = std::make_unique<servers::AppState>(store_, servers::load_server_list(store_), loop_);
  auto current = state_->list().current;
  pages_ = std::make_unique<pages::PageManager>(host, *state_, loop_);
  maintenance_ = std::make_unique<pages::Maintenance>(*pages_, http_, loop_);
  attention_ = std::make_unique<pages::Attention>(host, *pages_, *state_, loop_);
  attention_->update_permissions();  // before the first page's first document
  pages_->on_server_shown = [this](const std::string& origin) {
    maintenance_->check_page_build(origin);
    attention_->on_server_shown(origin);
  };
  zoom_ = std::make_unique<pages::Zoom>(host, *state_, *pages_);
  keys_ = std::make_unique<pages::Keys>(host, *state_, *pages_, *zoom_, attention_.get());
  input_ = std::make_unique<pages::UserInput>(loop_);
  printing_ = std::make_unique<pages::Printing>(host, loop_, *input_, [this] { return pages_->front_page(); });
  scope_bars_ = std::make_unique<pages::ScopeBars>(host, *pages_, *state_);
  channel_ = std::make_unique<bridge::Channel>(
      bridge::client_commands({*state_, *pages_, http_, host, *zoom_, *attention_, *printing_}),
      [this](webview::PageId page) -> std::optional<bridge::PageFacts> {
        const auto* found = pages_->find(page);
        if (!found) return std::nullopt;
        return bridge::PageFacts{[this, page](std::string_view secret) { return pages_->accepts(page, secret); },
                                 found->document_url, pages_->start_page() == page, pages_->front_page() == page,
                                 pages_->shows_failure_page(page)};
      });

  downloads_ = std::make_unique<pages::Downloads>(
      host, loop_, *input_, [this](webview::PageId page) -> std::optional<pages::DownloadSource> {
        const auto* found = pages_->find(page);
        if (!found) return std::nullopt;
        pages::DownloadSource source{.in_front = pages_->front_page() == page};
        if (found->origin) {
          auto server = state_->find(*found->origin);
          source.server = server && !server->title.empty() ? server->title : url::host_of_origin(*found->origin);
          source.notify = !server || server->notifications;
        }
        return source;
      });
  window_state_ = std::make_unique<WindowStateFile>(store_.path().parent_path() / "window.json");
  if (auto made = host.create_window(fit_window(webview::WindowDefinition{}, window_state_->load(), host.work_areas()));
      !made)
    return made;
  if (auto made = pages_->open_start_page(); !made) return made;

  if (current) {
    if (auto shown = pages_->show_server_page(*current); !shown)
      log_line("cannot show " + *current + ": " + shown.error());
  }
  maintenance_->start();
  return {};
}

void App::on_ready() {
  if (auto done = setup(); !done) {
    log_line("Failed to setup app: " + done.error());
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

void App::on_message(webview::PageId page, const webview::PageMessage& message, webview::Answer answer) {
  if (!channel_) return;  // before setup no page exists that could call
  channel_->handle(page, message, std::move(answer));
}

bool App::allow_navigation(webview::PageId page, const std::string& url, bool is_redirect) {
  if (!pages_) return true;
  if (!pages_->allow_navigation(page, url)) return false;
  if (scope_bars_) scope_bars_->on_navigation(page, is_redirect);
  return true;
}

void App::on_new_window(webview::PageId page, const std::string& url, webview::NewWindowKind kind) {
  if (!pages_) return;
  pages::LinkContext context{{}, input_->recent(page, pages::GESTURE_WINDOW).has_value()};
  for (const auto& server : state_->list().servers) context.listed_origins.push_back(server.origin);
  auto decision = pages::decide_link(pages_->origin_of(page), url, kind, context);
  switch (decision.action) {
    case pages::LinkDecision::Action::navigate_page: pages_->navigate_page(page, url); break;
    case pages::LinkDecision::Action::show_server:
      if (auto shown = pages_->open_server_at(url::origin_of(url).value_or(""), url); !shown)
        log_line("cannot open " + url + ": " + shown.error());
      break;
    case pages::LinkDecision::Action::open_external:
      if (auto opened = host_->open_uri(url); !opened) {
        log_line("cannot open " + url + ": " + opened.error());
        // The user clicked and nothing happened: say so, when the desktop lets us.
        if (auto told = host_->notify(pages::unopened_link_notice(url)); !told)
          log_line("cannot tell of the link: " + told.error());
      }
      break;
    case pages::LinkDecision::Action::drop: log_line(decision.log); break;
  }
}

void App::on_menu_event(const std::string& id) {
  if (pages_) pages::route_menu_event(*pages_, id);
}

void App::on_document_committed(webview::PageId page, const std::string& url) {
  if (pages_) pages_->on_document_committed(page, url);
  if (zoom_) zoom_->apply(page);
}

void App::on_load_finished(webview::PageId page) {
  if (pages_) pages_->on_load_finished(page);
}

void App::on_web_process_gone(webview::PageId page, bool out_of_memory) {
  if (pages_) pages_->on_web_process_gone(page, out_of_memory);
}

void App::on_load_failed(webview::PageId page, const webview::LoadFailure& failure) {
  if (pages_) pages_->on_load_failed(page, failure);
}

void App::on_document_type(webview::PageId page, const std::string& mime_type) {
  if (pages_) pages_->on_document_type(page, mime_type);
  if (scope_bars_) scope_bars_->on_document_type(page, mime_type);
}

void App::on_system_event(webview::SystemEvent event) {
  if (pages_) pages_->on_system_event(event);
}

webview::ContextMenuPlan App::plan_context_menu(webview::PageId page, const webview::ContextMenuRequest& request) {
  if (downloads_) downloads_->on_context_menu(page, request);
  return pages::plan_context_menu(request);
}

void App::on_page_closed(webview::PageId page) {
  if (attention_) attention_->on_page_closed(page);
  if (input_) input_->forget(page);
  if (downloads_) downloads_->forget(page);
  if (printing_) printing_->forget(page);
  if (scope_bars_) scope_bars_->on_page_closed(page);
  if (pages_) pages_->on_page_closed(page);
}

void App::on_notification_action(const std::string& id, const std::string& action) {
  if (attention_ && attention_->on_notification_action(id, action)) return;
  if (downloads_ && downloads_->on_notification_action(id, action)) return;
}

void App::on_window_geometry(const webview::WindowGeometry& geometry) {
  if (!window_state_ || geometry_ == geometry) return;
  geometry_ = geometry;
  geometry_save_ = Timer(loop_, std::chrono::seconds(1), [this] {
    if (geometry_) window_state_->save(*geometry_);
  });
}

std::optional<std::string> App::decide_download(webview::DownloadId download, const std::string& suggested_name) {
  if (!downloads_) return std::nullopt;
  return downloads_->decide(download, suggested_name);
}

void App::on_download_ended(webview::DownloadId download, const std::optional<std::string>& failure) {
  if (downloads_) downloads_->ended(download, failure);
}

bool App::allow_download(webview::DownloadId download, const webview::DownloadRequest& request) {
  return downloads_ && downloads_->allow(download, request);
}

void App::on_user_input(webview::PageId page) {
  if (input_) input_->on_input(page);
}

void App::on_print_request(webview::PageId page) {
  if (printing_) printing_->on_engine_request(page);
}

void App::on_print_dialog(bool shown) {
  if (printing_) printing_->on_dialog(shown);
}

void App::on_title_changed(webview::PageId page, const std::string& title) {
  if (attention_) attention_->on_title_changed(page, title);
  if (scope_bars_) scope_bars_->on_title_changed(page, title);
}

void App::on_web_notification(webview::PageId page, const webview::WebNotification& notification) {
  if (attention_)
    attention_->on_web_notification(page, notification);
  else if (host_)
    host_->close_web_notification(page, notification.key);  // before setup no page may notify
}

void App::on_web_notification_closed(webview::PageId page, const std::string& key) {
  if (attention_) attention_->on_web_notification_closed(page, key);
}

void App::on_window_active(bool active) {
  if (attention_) attention_->on_window_active(active);
}

bool App::on_key_press(const webview::KeyPress& key) { return keys_ && keys_->on_key_press(key); }

bool App::on_control_scroll(double steps) { return keys_ && keys_->on_control_scroll(steps); }

void App::on_scope_bar_action(webview::PageId page, webview::ScopeBarAction action) {
  if (scope_bars_) scope_bars_->on_action(page, action);
}

void App::on_close_requested() {
  if (window_state_ && geometry_ && geometry_save_.armed()) {
    geometry_save_.cancel();
    window_state_->save(*geometry_);
  }
  if (pages_) pages_->save_last_pages();
}

void App::on_end_requested() { ending_.on_request(); }

void App::save_now() {
  on_close_requested();
  if (state_) state_->flush();
  if (window_state_) window_state_->flush();
}

void App::on_exit() {
  if (pages_) pages_->save_last_pages();
  if (maintenance_) maintenance_->stop();
  http_.cancel_all();
  if (state_) state_->flush();
  // Downloads still running end with the process: nothing of them stays in the folder.
  if (downloads_) downloads_->abandon_all();
  if (window_state_) {
    if (geometry_ && geometry_save_.armed()) window_state_->save(*geometry_);
    geometry_save_.cancel();
    window_state_->flush();
  }
}

}  // namespace tovanu::app
