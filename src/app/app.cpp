#include "app/app.h"

#include <cstdio>
#include <cstdlib>

#include "bridge/commands.h"
#include "pages/links.h"
#include "pages/menu_router.h"
#include "util/log.h"

namespace tovanu::app {

App::App(servers::Store& store, MainLoop& loop, http::Settings http) : store_(store), loop_(loop), http_(http) {}

App::~App() {
  // Nothing answers or loads once the client is going: requests in flight end here, unanswered.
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
  pages_->on_server_shown = [this](const std::string& origin) { maintenance_->check_page_build(origin); };
  channel_ = std::make_unique<bridge::Channel>(
      bridge::client_permissions(), bridge::client_commands({*state_, *pages_, http_, host}),
      [this](webview::PageId page) -> std::optional<bridge::PageFacts> {
        const auto* found = pages_->find(page);
        if (!found) return std::nullopt;
        return bridge::PageFacts{[this, page](std::string_view secret) { return pages_->accepts(page, secret); },
                                 found->document_url, pages_->start_page() == page, pages_->front_page() == page};
      });

  if (auto made = host.create_window(webview::WindowDefinition{}); !made) return made;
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

bool App::allow_navigation(webview::PageId page, const std::string& url, bool) {
  if (!pages_) return true;
  bool start = pages_->start_page() == page;
  if (auto refused = pages::refuse_navigation(start, url)) {
    log_line(*refused);
    return false;
  }
  return true;
}

void App::on_new_window(webview::PageId page, const std::string& url, webview::NewWindowKind kind) {
  if (!pages_) return;
  auto decision = pages::decide_link(pages_->origin_of(page), url, kind);
  switch (decision.action) {
    case pages::LinkDecision::Action::navigate_page: pages_->navigate_page(page, url); break;
    case pages::LinkDecision::Action::open_external:
      if (auto opened = host_->open_uri(url); !opened) log_line("cannot open " + url + ": " + opened.error());
      break;
    case pages::LinkDecision::Action::drop: log_line(decision.log); break;
  }
}

void App::on_menu_event(const std::string& id) {
  if (pages_) pages::route_menu_event(*pages_, id);
}

void App::on_document_committed(webview::PageId page, const std::string& url) {
  if (pages_) pages_->on_document_committed(page, url);
}

void App::on_load_finished(webview::PageId page) {
  if (pages_) pages_->on_load_finished(page);
}

void App::on_web_process_gone(webview::PageId page, bool out_of_memory) {
  if (pages_) pages_->on_web_process_gone(page, out_of_memory);
}

void App::on_page_closed(webview::PageId page) {
  if (pages_) pages_->on_page_closed(page);
}

void App::on_notification_action(const std::string&, const std::string&) {}

void App::on_close_requested() {
  if (pages_) pages_->save_last_pages();
}

void App::on_exit() {
  if (pages_) pages_->save_last_pages();
  if (maintenance_) maintenance_->stop();
  http_.cancel_all();
  if (state_) state_->flush();
}

}  // namespace tovanu::app
