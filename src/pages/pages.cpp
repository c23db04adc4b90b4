/*
 * Switches the window between the start page and one webview page per server origin, keeping the
 * page registry and the stored last URLs in step. A chosen server passes through open_server_page,
 * which selects it in the state, to show_server_page, which hides the front page and then reuses
 * or creates the server's page. The shared `visible` origin tells which page hide_front_page has
 * to save and hide. Registry locks cover only short lookups and edits, so an entry is looked up
 * again after relocking. Showing, hiding and creating are direct host calls, while navigation is
 * posted.
 */
#include "pages/pages.h"

#include <utility>
#include <vector>

#include "app/context.h"
#include "pages/maintenance.h"
#include "url/origin.h"
#include "util/log.h"

namespace tovanu::pages {
namespace {

std::string root_url(const std::string& origin) { return origin + "/"; }

std::string start_page_url(const app::Context& ctx, const std::optional<std::string>& fragment) {
  std::string url = ctx.start_url;
  if (fragment) url += "#" + *fragment;
  return url;
}

// Shows a page and gives it the keyboard focus; the first failure is the one reported.
Status show_and_focus(webview::Host& host, const std::string& label) {
  if (auto shown = host.show_page(label); !shown) return shown;
  return host.focus_page(label);
}

}  // namespace

// A stored URL that has no origin, or one of another origin, falls back to the root page, so a
// stale record is not opened under this server.
std::string page_url_for(const servers::Server& server) {
  if (server.last_url) {
    auto origin = url::origin_of(*server.last_url);
    if (origin && *origin == server.origin) return *server.last_url;
  }
  return root_url(server.origin);
}

std::string window_title_for(const servers::Server& server) {
  auto host = url::host_of_origin(server.origin);
  if (server.title.empty()) return host;
  return server.title + " \u00b7 " + host;
}

Status open_server_page(app::Context& ctx, const std::string& origin) {
  std::optional<std::string> front_label;
  {
    std::lock_guard lock(ctx.pages->mutex);
    auto& registry = *ctx.pages;
    // When `visible` names the origin but no entry exists, front_label stays empty and the call
    // goes on to select and show, which creates a page.
    if (registry.visible == origin) {
      if (auto it = registry.pages.find(origin); it != registry.pages.end()) front_label = it->second.label;
    }
  }
  if (front_label) {
    // The server in front goes back to its root page; the list and the store stay as they are.
    auto root = root_url(origin);
    if (auto parsed = url::parse(root); !parsed) return fail(parsed.error());
    navigate_page(ctx, *front_label, root);
    return {};
  }
  // Two failures are told apart here: an error from the call itself, and a success holding false,
  // which is reported as a server that is not listed.
  auto selected = ctx.state->select(origin);
  if (!selected) return fail(selected.error());
  if (!*selected) return fail(servers::not_listed_message(origin));
  return show_server_page(ctx, origin);
}

Status open_server(app::Context& ctx, const std::string& origin) { return open_server_page(ctx, origin); }

Status show_server_page(app::Context& ctx, const std::string& origin) {
  auto server = ctx.state->find(origin);
  if (!server) return fail(servers::not_listed_message(origin));
  auto url = page_url_for(*server);
  // Checked before anything is hidden, so an unlisted server or an unparsable URL leaves the page
  // in front untouched.
  if (auto parsed = url::parse(url); !parsed) return fail(parsed.error());

  hide_front_page(ctx);

  std::optional<std::string> label;
  {
    std::lock_guard lock(ctx.pages->mutex);
    // Set only after hide_front_page, which would otherwise take this origin for the outgoing page
    // and save and hide it.
    ctx.pages->visible = origin;
    if (auto it = ctx.pages->pages.find(origin); it != ctx.pages->pages.end()) {
      label = it->second.label;
      it->second.hidden_since.reset();
    }
  }

  // A page that still exists is shown as it was left, without navigating it.
  if (!label || !ctx.host.has_page(*label)) {
    {
      std::lock_guard lock(ctx.pages->mutex);
      // Numbers count up and are not handed back on close: after server-3 comes server-4, even
      // when server-3 is gone. The new Page overwrites a stale entry, dropping its build id and
      // pending reload.
      label = "server-" + std::to_string(++ctx.pages->next_number);
      ctx.pages->pages[origin] = Page{*label, std::nullopt, std::nullopt, false};
    }
    if (auto created = ctx.host.create_page(*label, url); !created) {
      {
        std::lock_guard lock(ctx.pages->mutex);
        // The entry must go before show_start_page: hide_front_page then finds `visible` without a
        // label, clears it, and skips saving or hiding a page that was never created.
        ctx.pages->pages.erase(origin);
      }
      show_start_page(ctx);
      return fail(created.error());
    }
  }

  if (auto shown = show_and_focus(ctx.host, *label); !shown)
    log_line("cannot show the page of " + origin + ": " + shown.error());
  set_window_title(ctx, window_title_for(*server));

  // The task keeps a reference to ctx, so ctx must outlive it; origin is copied because the
  // caller's string may be gone by then.
  ctx.runtime.spawn([&ctx, origin] { check_page_build(ctx, origin); });
  return {};
}

void show_start_page(app::Context& ctx, std::optional<std::string> fragment) {
  hide_front_page(ctx);
  set_window_title(ctx, START_TITLE);
  // This only queues the load, so the start page is shown below before it navigates. The fragment
  // "add" makes the URL end in "#add".
  navigate_page(ctx, START_LABEL, start_page_url(ctx, fragment));
  if (ctx.host.has_page(START_LABEL)) {
    if (auto shown = show_and_focus(ctx.host, START_LABEL); !shown)
      log_line("cannot show the start page: " + shown.error());
  }
}

void hide_front_page(app::Context& ctx) {
  std::optional<std::string> origin;
  std::optional<std::string> label;
  {
    std::lock_guard lock(ctx.pages->mutex);
    // Reading and clearing happen in one step under the lock. A second call in a row therefore
    // finds no origin and hides the start page instead.
    origin = std::exchange(ctx.pages->visible, std::nullopt);
    if (origin) {
      if (auto it = ctx.pages->pages.find(*origin); it != ctx.pages->pages.end()) label = it->second.label;
    }
  }
  if (!origin) {
    if (ctx.host.has_page(START_LABEL)) {
      if (auto hidden = ctx.host.hide_page(START_LABEL); !hidden)
        log_line("cannot hide the start page: " + hidden.error());
    }
    return;
  }
  if (!label || !ctx.host.has_page(*label)) return;

  save_last_page(ctx, *label);
  bool reload = false;
  {
    std::lock_guard lock(ctx.pages->mutex);
    // The lock was released while the URL was saved, so the entry may have gone since. Clearing
    // the flag as it is read makes one pending reload run once.
    if (auto it = ctx.pages->pages.find(*origin); it != ctx.pages->pages.end()) {
      it->second.hidden_since = ctx.now();
      reload = std::exchange(it->second.reload_pending, false);
    }
  }
  // A new build seen while the page was in front is loaded now, out of the user's sight.
  if (reload) {
    if (auto reloaded = ctx.host.reload_page(*label); !reloaded)
      log_line("cannot reload the page of " + *origin + ": " + reloaded.error());
  }
  if (auto hidden = ctx.host.hide_page(*label); !hidden)
    log_line("cannot hide the page of " + *origin + ": " + hidden.error());
}

void navigate_page(app::Context& ctx, const std::string& label, const std::string& url) {
  webview::Host& host = ctx.host;
  // The label and URL are copied since the task outlives this call. Whether the page exists is
  // tested when the task runs, because it may close while the navigation waits.
  bool posted = host.post([&host, label, url] {
    if (!host.has_page(label)) return;
    if (auto loaded = host.load_url(label, url); !loaded) log_line("cannot navigate: " + loaded.error());
  });
  if (!posted) log_line(std::string("cannot navigate: ") + app::MAIN_THREAD_GONE);
}

void set_window_title(app::Context& ctx, const std::string& title) {
  if (!ctx.host.has_window()) return;
  if (auto set = ctx.host.set_title(title); !set) log_line("cannot set the window title: " + set.error());
}

void save_last_page(app::Context& ctx, const std::string& label) {
  auto url = ctx.host.page_url(label);
  if (!url) return;
  ctx.state->record_last_page(*url);
}

void save_last_pages(app::Context& ctx) {
  if (!ctx.pages || !ctx.state) return;
  std::vector<std::string> labels;
  {
    std::lock_guard lock(ctx.pages->mutex);
    for (const auto& [origin, page] : ctx.pages->pages) labels.push_back(page.label);
  }
  std::vector<std::string> urls;
  for (const auto& label : labels) {
    if (!ctx.host.has_page(label)) continue;
    if (auto url = ctx.host.page_url(label)) urls.push_back(std::move(*url));
  }
  ctx.state->record_last_pages(urls);
}

void close_server_page(app::Context& ctx, const std::string& origin) {
  std::optional<std::string> label;
  {
    std::lock_guard lock(ctx.pages->mutex);
    if (auto it = ctx.pages->pages.find(origin); it != ctx.pages->pages.end()) {
      label = it->second.label;
      // The label is copied out first because erasing destroys the entry. `visible` is left alone;
      // hide_front_page copes with an origin that has no entry.
      ctx.pages->pages.erase(it);
    }
  }
  if (!label || !ctx.host.has_page(*label)) return;
  if (auto closed = ctx.host.close_page(*label); !closed)
    log_line("cannot close the page of " + origin + ": " + closed.error());
}

}  // namespace tovanu::pages
