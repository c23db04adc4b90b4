// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/app.h"

#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "bridge/commands.h"
#include "pages/links.h"
#include "pages/menu_router.h"
#include "url/origin.h"
#include "util/log.h"

namespace tovanu::app {

// Passes the host's events on to the client's parts, and builds those parts once the host reports
// that it is ready. The order is attach, then the running loop, whose on_ready runs setup. Until
// setup has made parts_, handlers return early or give a fixed answer. State reaches the disk on
// two paths, on_exit and save_now. Ending calls save_now through the steps given here, and both
// paths can run in one process, so saving has to bear repetition.
App::App(servers::Store& store, MainLoop& loop, http::Settings http)
    : store_(store),
      loop_(loop),
      http_(loop, http),
      ending_(loop, {[this] { save_now(); },
                     [this] {
                       if (host_) host_->end_run();
                     },
                     [this] {
                       // Downloads still running end with the process: nothing of them stays.
                       if (parts_) parts_->downloads.abandon_all();
                       // _Exit runs no destructors and need not write out buffered output, so the
                       // downloads are abandoned and the streams flushed by hand before it.
                       std::fflush(nullptr);
                       std::_Exit(1);
                     }}) {}

// Members are built in the order app.h declares them, whatever the order written here, so a new
// part must be declared after the parts it takes by reference. The lambdas capture this and look
// up pages and servers when they are called, not now.
App::Parts::Parts(servers::Store& store, MainLoop& loop, webview::Host& host, http::Client& http)
    : registry(store, servers::load_server_list(store), loop),
      removals(registry, loop),
      pages(host, registry, loop),
      maintenance(pages, http, loop),
      attention(host, pages, registry, loop),
      zoom(host, registry, pages, loop),
      find(host, loop),
      keys(host, registry, pages, zoom, find, &attention),
      input(loop),
      printing(host, loop, input, [this] { return pages.front_page(); }),
      link_notices(host, host, loop),
      scope_bars(host, pages, registry, link_notices),
      channel(bridge::client_commands({registry, pages, http, host, zoom, attention, printing, removals}),
              [this](webview::PageId page) -> std::optional<bridge::PageFacts> {
                // The facts are gathered anew for each call, so they show the page as it is at
                // that moment. A page the manager does not know gives none. The channel gets no
                // secret to compare, only a function that tests one against this page.
                const auto* found = pages.find(page);
                if (!found) return std::nullopt;
                return bridge::PageFacts{[this, page](std::string_view secret) { return pages.accepts(page, secret); },
                                         found->document_url, pages.start_page() == page, pages.front_page() == page,
                                         pages.shows_failure_page(page)};
              }),
      downloads(host, loop, input,
                [this](webview::PageId page) -> std::optional<pages::DownloadSource> {
                  const auto* found = pages.find(page);
                  if (!found) return std::nullopt;
                  pages::DownloadSource source{.in_front = pages.front_page() == page};
                  if (found->origin) {
                    auto server = registry.find(found->origin->str());
                    // A listed server with a title is named by it; an untitled or unlisted one by
                    // its origin's host. Notices are on for an unlisted origin and follow the
                    // server's own setting for a listed one. A page without an origin leaves both
                    // fields at their defaults.
                    source.server = server && !server->title.empty() ? server->title : found->origin->host();
                    source.notify = !server || server->notifications;
                  }
                  return source;
                }),
      window_state(store.path().parent_path() / "window.json") {
  attention.update_permissions();  // before the first page's first document
  // The list's changes reach the parts that follow it; the commands only change the list.
  // A record whose text is no origin never had a page, notifications or a count.
  registry.subscribe({.removed = [this](const std::string& origin) {
    if (auto parsed = url::Origin::parse(origin)) pages.close_server_page(*parsed);
  }});
  registry.subscribe({.added = [this](const servers::Server&) { attention.update_permissions(); },
                      .removed =
                          [this](const std::string& origin) {
                            // A removed record with a valid origin goes to forget_server alone;
                            // only one whose text does not parse falls through to the plain
                            // permission update.
                            if (auto parsed = url::Origin::parse(origin)) return attention.forget_server(*parsed);
                            attention.update_permissions();
                          }});
  // Set here and not given to the page manager's constructor, because maintenance and attention
  // are built after it.
  pages.on_server_shown = [this](const url::Origin& origin) {
    maintenance.check_page_build(origin);
    attention.on_server_shown(origin);
  };
}

// An armed timer means the latest geometry is not written yet; otherwise there is nothing to save.
// The cancel keeps the timer from writing the same geometry again later.
void App::Parts::save_geometry_now() {
  if (geometry && geometry_save.armed()) window_state.save(*geometry);
  geometry_save.cancel();
}

// Keeps a bare pointer and takes no ownership. setup dereferences it without a check, so the host
// must be attached by then and must outlive its use here.
void App::attach(webview::Host& host) { host_ = &host; }

// The parts come before the window because its size is read from their window_state, and because
// an event raised while the window is being made then finds parts_ set. Each failing step returns
// at once and leaves the parts built; on_ready then ends the process.
Status App::setup() {
  webview::Host& host = *host_;
  parts_ = std::make_unique<Parts>(store_, loop_, host, http_);
  Parts& p = *parts_;
  if (auto made = host.create_window(fit_window(webview::WindowDefinition{}, p.window_state.load(), host.work_areas()));
      !made)
    return made;
  if (auto made = p.pages.open_first_page(); !made) return made;
  p.maintenance.start();
  return {};
}

// A failed setup ends the process with status 1, without on_exit or any destructor. The flush puts
// the logged reason out first.
void App::on_ready() {
  if (auto done = setup(); !done) {
    log_line("Failed to setup app: " + done.error());
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

void App::on_message(webview::PageId page, const webview::PageMessage& message, webview::Answer answer) {
  if (!parts_) return;  // before setup no page exists that could call
  parts_->channel.handle(page, message, std::move(answer));
}

// Has three outcomes: the page manager refuses the URL; the URL is not one that loads in place, so
// it goes through on_new_window and the page stays; or it is allowed, and only then do the scope
// bars hear of it. Before setup everything is allowed.
bool App::allow_navigation(webview::PageId page, const std::string& url, bool is_redirect) {
  if (!parts_) return true;
  if (!parts_->pages.allow_navigation(page, url)) return false;
  if (!pages::navigates_in_place(url)) {
    // The engine would put its error page in the page's place. The engine asks for frames too, so
    // this leaves the page only as soon after the user's input as a script's window may.
    on_new_window(page, url, webview::NewWindowKind::script);
    return false;
  }
  parts_->scope_bars.on_navigation(page, is_redirect);
  return true;
}

// decide_link makes the choice and the switch carries it out. The listed origins are copied from
// the registry on each call, so a server added or removed a moment ago already counts.
void App::on_new_window(webview::PageId page, const std::string& url, webview::NewWindowKind kind) {
  if (!parts_) return;
  Parts& p = *parts_;
  // Only whether there was input within GESTURE_WINDOW matters here, not when it was.
  pages::LinkContext context{{}, p.input.recent(page, pages::GESTURE_WINDOW).has_value()};
  for (const auto& server : p.registry.list().servers) context.listed_origins.push_back(server.origin);
  auto decision = pages::decide_link(p.pages.origin_of(page), url, kind, context);
  switch (decision.action) {
    case pages::LinkDecision::Action::navigate_page: p.pages.navigate_page(page, url); break;
    case pages::LinkDecision::Action::show_server:
      // decide_link chose it for the listed server of the URL's origin.
      if (auto origin = url::Origin::of(url)) {
        if (auto shown = p.pages.open_server_at(*origin, url); !shown)
          log_line("cannot open " + url + ": " + shown.error());
      }
      break;
    case pages::LinkDecision::Action::open_external:
      if (auto opened = host_->open_uri(url); !opened) {
        log_line("cannot open " + url + ": " + opened.error());
        // The user clicked and nothing happened: say so, when the desktop lets us.
        p.link_notices.unopened(url);
      }
      break;
    case pages::LinkDecision::Action::drop:
      // Each dropped link is logged, but the user gets a notice only when the decision asks for
      // one.
      log_line(decision.log);
      if (decision.notice) p.link_notices.dropped(page, url, context.recent_gesture);
      break;
  }
}

void App::on_menu_event(const std::string& id) {
  if (parts_) pages::route_menu_event(parts_->pages, id);
}

void App::on_document_committed(webview::PageId page, const std::string& url) {
  if (!parts_) return;
  parts_->pages.on_document_committed(page, url);
  parts_->zoom.apply(page);
}

void App::on_load_finished(webview::PageId page) {
  if (!parts_) return;
  // Pages without an origin are passed over: maintenance works per server origin, while the page
  // manager hears of each finished load.
  if (auto origin = parts_->pages.origin_of(page)) parts_->maintenance.on_page_loaded(*origin);
  parts_->pages.on_load_finished(page);
}

void App::on_web_process_gone(webview::PageId page, bool out_of_memory) {
  if (parts_) parts_->pages.on_web_process_gone(page, out_of_memory);
}

void App::on_load_failed(webview::PageId page, const webview::LoadFailure& failure) {
  if (parts_) parts_->pages.on_load_failed(page, failure);
}

void App::on_document_type(webview::PageId page, const std::string& mime_type) {
  if (!parts_) return;
  parts_->pages.on_document_type(page, mime_type);
  parts_->scope_bars.on_document_type(page, mime_type);
}

void App::on_system_event(webview::SystemEvent event) {
  if (parts_) parts_->pages.on_system_event(event);
}

// Downloads sees the request before the menu is planned. A plan is returned even before setup,
// with the page then taken as no failure page.
webview::ContextMenuPlan App::plan_context_menu(webview::PageId page, const webview::ContextMenuRequest& request) {
  if (parts_) parts_->downloads.on_context_menu(page, request);
  return pages::plan_context_menu(request, parts_ && parts_->pages.shows_failure_page(page));
}

// Each part that keeps something about a page must be told here. The page manager comes last,
// after the parts that were built with a reference to it.
void App::on_page_closed(webview::PageId page) {
  if (!parts_) return;
  Parts& p = *parts_;
  p.attention.on_page_closed(page);
  p.input.forget(page);
  p.downloads.forget(page);
  p.printing.forget(page);
  p.scope_bars.on_page_closed(page);
  p.find.on_page_closed(page);
  p.pages.on_page_closed(page);
}

// The action is offered to one part after another. A true answer means the part took it and ends
// the search; downloads gets whatever the first two leave.
void App::on_notification_action(const std::string& id, const std::string& action) {
  if (!parts_) return;
  if (parts_->attention.on_notification_action(id, action)) return;
  if (parts_->link_notices.on_notification_action(id, action)) return;
  parts_->downloads.on_notification_action(id, action);
}

void App::on_window_geometry(const webview::WindowGeometry& geometry) {
  if (!parts_ || parts_->geometry == geometry) return;
  Parts& p = *parts_;
  p.geometry = geometry;
  // Each change replaces the waiting timer, so the second starts again: changes at 0, 0.4 and 0.9
  // s give one write at 1.9 s. An unchanged geometry returned above and does not put the write
  // off. The timer belongs to the Parts it refers to.
  p.geometry_save = Timer(loop_, std::chrono::seconds(1), [&p] { p.window_state.save(*p.geometry); });
}

std::optional<std::string> App::decide_download(webview::DownloadId download, const std::string& suggested_name) {
  if (!parts_) return std::nullopt;
  return parts_->downloads.decide(download, suggested_name);
}

void App::on_download_ended(webview::DownloadId download, const std::optional<std::string>& failure) {
  if (parts_) parts_->downloads.ended(download, failure);
}

bool App::allow_download(webview::DownloadId download, const webview::DownloadRequest& request) {
  // Before setup a download is refused, unlike a navigation, which is let through.
  return parts_ && parts_->downloads.allow(download, request);
}

void App::on_download_progress(webview::DownloadId download, std::uint64_t received,
                               std::optional<std::uint64_t> total) {
  if (parts_) parts_->downloads.progress(download, received, total);
}

void App::on_download_action(webview::DownloadId download, webview::DownloadAction action) {
  if (parts_) parts_->downloads.act(download, action);
}

void App::on_download_popover(bool open) {
  if (parts_) parts_->downloads.on_popover(open);
}

void App::on_user_input(webview::PageId page) {
  if (parts_) parts_->input.on_input(page);
}

void App::on_print_request(webview::PageId page) {
  if (parts_) parts_->printing.on_engine_request(page);
}

void App::on_print_dialog(bool shown) {
  if (parts_) parts_->printing.on_dialog(shown);
}

void App::on_title_changed(webview::PageId page, const std::string& title) {
  if (!parts_) return;
  parts_->attention.on_title_changed(page, title);
  parts_->scope_bars.on_title_changed(page, title);
}

void App::on_web_notification(webview::PageId page, const webview::WebNotification& notification) {
  if (parts_)
    parts_->attention.on_web_notification(page, notification);
  else if (host_)
    host_->close_web_notification(page, notification.key);  // before setup no page may notify
}

void App::on_web_notification_closed(webview::PageId page, const std::string& key) {
  if (parts_) parts_->attention.on_web_notification_closed(page, key);
}

void App::on_window_active(bool active) {
  if (parts_) parts_->attention.on_window_active(active);
}

bool App::on_key_press(const webview::KeyPress& key) { return parts_ && parts_->keys.on_key_press(key); }

bool App::on_control_scroll(double steps) { return parts_ && parts_->keys.on_control_scroll(steps); }

void App::on_scope_bar_action(webview::PageId page, webview::ScopeBarAction action) {
  if (parts_) parts_->scope_bars.on_action(page, action);
}

void App::on_find(webview::PageId page, const webview::FindReport& report) {
  if (parts_) parts_->find.on_report(page, report);
}

// Also called by save_now, so it can run when no window is closing. It hands over the geometry and
// the last pages but does not flush; its callers or on_exit do that.
void App::on_close_requested() {
  if (!parts_) return;
  parts_->save_geometry_now();
  parts_->pages.save_last_pages();
}

// Ending counts the requests: the first saves and ends the loop, the second is only logged, the
// third saves again and exits at once.
void App::on_end_requested() { ending_.on_request(); }

webview::CommandLineReply App::on_command_line(const std::vector<std::string>& args) {
  auto invocation = read_command_line(args);
  // Looked at before parts_, so help, the version and mistakes are answered even while the client
  // is still starting.
  if (invocation.ends) return *invocation.ends;
  if (!parts_) return {};  // still starting: the window comes anyway
  if (invocation.quit) {
    parts_->keys.run({pages::KeyAction::quit});
  } else if (auto shown = host_->present_window(); !shown) {
    log_line("cannot show the window: " + shown.error());
  }
  return {};
}

// Records first and flushes after, or the flushes would miss what was just recorded. Runs at the
// first request to end and again if the end is forced.
void App::save_now() {
  if (!parts_) return;
  on_close_requested();
  parts_->registry.flush();
  parts_->window_state.flush();
}

void App::on_exit() {
  // Done before the check of parts_, since the HTTP client exists from construction on.
  http_.cancel_all();
  if (!parts_) return;
  Parts& p = *parts_;
  // The last pages are recorded before the registry is flushed, and below the geometry is saved
  // before window_state is flushed.
  p.pages.save_last_pages();
  p.maintenance.stop();
  p.registry.flush();
  // Downloads still running end with the process: nothing of them stays in the folder.
  p.downloads.abandon_all();
  p.save_geometry_now();
  p.window_state.flush();
}

}  // namespace tovanu::app
