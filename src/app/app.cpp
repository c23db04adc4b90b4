#include "app/app.h"

#include <cstdio>
#include <cstdlib>

#include "pages/links.h"
#include "pages/menu_router.h"
#include "pages/pages.h"
#include "util/log.h"

namespace tovanu::app {

App::App(Runtime& runtime, servers::Store& store) : runtime_(runtime), store_(store) {}

App::~App() {
  if (maintenance_) maintenance_->stop();
}

void App::attach(webview::Host& host, http::Settings http) {
  ctx_.emplace(Context{host, runtime_, store_, webview::START_PAGE_URL, http});
  dispatcher_ = std::make_unique<bridge::Dispatcher>(*ctx_, bridge::client_permissions(), bridge::client_commands());
}

Status App::setup() {
  Context& ctx = *ctx_;
  auto list = servers::load_server_list(store_);
  auto current = list.current;
  ctx.state = std::make_unique<servers::AppState>(store_, std::move(list));
  ctx.pages = std::make_unique<pages::Pages>();

  if (auto made = ctx.host.create_window(webview::WindowDefinition{}); !made) return made;
  if (auto made = ctx.host.create_page("start", ctx.start_url); !made) return made;
  // The window opens focused, and with it the page in front, so typing reaches the start page.
  if (auto focused = ctx.host.focus_page("start"); !focused) log_line("cannot show the start page: " + focused.error());

  if (current) {
    if (auto shown = pages::show_server_page(ctx, *current); !shown)
      log_line("cannot show " + *current + ": " + shown.error());
  }

  maintenance_ = std::make_unique<pages::Maintenance>(ctx);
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

void App::on_call(webview::PageCall call, webview::Reply reply) { dispatcher_->handle(std::move(call), std::move(reply)); }

void App::on_new_window(const std::string& label, const std::string& url) {
  if (ctx_->pages) pages::open_link(*ctx_, label, url);
}

void App::on_menu_event(const std::string& id) {
  if (ctx_->pages) pages::route_menu_event(*ctx_, id);
}

void App::on_close_requested() { pages::save_last_pages(*ctx_); }

void App::on_exit() {
  pages::save_last_pages(*ctx_);
  if (maintenance_) maintenance_->stop();
}

}  // namespace tovanu::app
