// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/page_manager.h"

#include <utility>

#include "pages/recovery.h"
#include "url/origin.h"
#include "util/log.h"

namespace tovanu::pages {

std::string page_url_for(const servers::Server& server) {
  if (server.last_url && servers::is_own_last_url(server.origin, *server.last_url)) return *server.last_url;
  return server.origin + "/";
}

std::string window_title_for(const servers::Server& server) {
  auto host = url::host_of_origin(server.origin);
  if (server.title.empty()) return host;
  return server.title + " \u00b7 " + host;
}

PageManager::PageManager(webview::Host& host, servers::Registry& registry, MainLoop& loop, std::string start_url)
    : host_(host), registry_(registry), loop_(loop), start_url_(std::move(start_url)) {}

// --- registry ---------------------------------------------------------------------------------

const Page* PageManager::find(webview::PageId page) const {
  auto it = pages_.find(page);
  return it == pages_.end() ? nullptr : &it->second;
}

Page* PageManager::find_mutable(webview::PageId page) {
  auto it = pages_.find(page);
  return it == pages_.end() ? nullptr : &it->second;
}

const Page* PageManager::find_server(const url::Origin& origin) const {
  for (const auto& [id, page] : pages_)
    if (page.origin == origin) return &page;
  return nullptr;
}

Page* PageManager::server_page(const url::Origin& origin) { return const_cast<Page*>(find_server(origin)); }

std::optional<url::Origin> PageManager::origin_of(webview::PageId page) const {
  const Page* found = find(page);
  return found ? found->origin : std::nullopt;
}

std::optional<webview::PageId> PageManager::start_page() const { return start_; }

webview::PageId PageManager::front_page() const {
  if (visible_) {
    if (const Page* page = find_server(*visible_)) return page->id;
    return {};
  }
  return start_.value_or(webview::PageId{});
}

std::vector<url::Origin> PageManager::open_origins() const {
  std::vector<url::Origin> out;
  for (const auto& [id, page] : pages_)
    if (page.origin) out.push_back(*page.origin);
  return out;
}

Result<webview::PageId> PageManager::create(const std::string& label, std::optional<url::Origin> origin,
                                            const std::string& url) {
  Page page;
  page.label = label;
  page.origin = std::move(origin);
  auto made = host_.create_page({page.label, page.secrets.next()});
  if (!made) return fail(made.error());
  page.id = *made;
  page.first_url = url;
  auto id = page.id;
  pages_.emplace(id, std::move(page));
  first_loads_.schedule();
  return id;
}

Status PageManager::show(Page& page) {
  if (auto shown = host_.show_page(page.id); !shown) return shown;
  page.shown = true;
  first_loads_.shown(page);
  return host_.focus_page(page.id);
}

void PageManager::close(webview::PageId id, const std::string& failure) {
  if (auto it = pages_.find(id); it != pages_.end() && it->second.origin && it->second.origin == visible_)
    visible_.reset();
  pages_.erase(id);
  first_loads_.ended(id);
  if (auto closed = host_.close_page(id); !closed) log_line(failure + ": " + closed.error());
}

std::optional<std::string> PageManager::url_of(const Page& page) const {
  if (page.first_url) return page.first_url;
  // A failed load of another origin (the page went there itself) or of a giant URL is not where
  // the user was in this server: the last page of the app stands.
  if (page.failure) {
    if (page.origin && !servers::is_own_last_url(page.origin->str(), page.failure->url)) return page.app_url;
    return page.failure->url;
  }
  // Only pages of the web app are recorded. While the web app shows, the view's URL (which follows
  // its own history changes); after an image or a file opened in the page, the last page of the
  // app; the root when the page has shown none.
  if (page.document_url && page.origin) {
    if (page.document_is_app) {
      auto now = host_.page_url(page.id);
      if (now && url::Origin::of(*now) == page.origin) return now;
    }
    if (page.app_url) return page.app_url;
    return page.origin->root_url();
  }
  return host_.page_url(page.id);
}

// --- showing and hiding -------------------------------------------------------------------------

Status PageManager::open_start_page() {
  auto made = create(START_LABEL, std::nullopt, start_url_);
  if (!made) return fail(made.error());
  start_ = *made;
  // The window opens focused, and with it the page in front, so typing reaches the start page.
  if (auto shown = show(pages_.at(*made)); !shown) log_line("cannot show the start page: " + shown.error());
  return {};
}

Status PageManager::open_first_page() {
  if (auto current = registry_.list().current) {
    auto origin = url::Origin::parse(*current);
    auto shown = origin ? show_server_page(*origin) : fail(*current + " is not an origin");
    if (shown) return {};
    log_line("cannot show " + *current + ": " + shown.error());
  }
  // A server page that could not be made has put the start page in front already.
  if (start_) return {};
  return open_start_page();
}

Status PageManager::open_server_page(const url::Origin& origin) {
  if (visible_ == origin) {
    if (Page* page = server_page(origin)) {
      // The server in front goes back to its root page; the list and the store stay as they are.
      navigate_page(page->id, origin.root_url());
      return {};
    }
  }
  if (!registry_.select(origin.str())) return fail(servers::not_listed_message(origin.str()));
  return show_server_page(origin);
}

Status PageManager::show_server_page(const url::Origin& origin) { return show_server(origin, std::nullopt); }

Status PageManager::open_server_at(const url::Origin& origin, const std::string& url) {
  if (url::Origin::of(url) != origin) return fail(url + " is not a page of " + origin.str());
  if (!registry_.select(origin.str())) return fail(servers::not_listed_message(origin.str()));
  return show_server(origin, url);
}

Status PageManager::show_server(const url::Origin& origin, const std::optional<std::string>& at) {
  auto server = registry_.find(origin.str());
  if (!server) return fail(servers::not_listed_message(origin.str()));
  auto url = at.value_or(page_url_for(*server));
  if (auto parsed = url::parse(url); !parsed) return fail(parsed.error());

  hide_front_page();
  visible_ = origin;

  Page* page = server_page(origin);
  if (page) {
    // A page that still exists is shown as it was left, without navigating it, unless it is asked
    // to show a page of its own.
    page->hidden_since.reset();
    if (at) navigate_page(page->id, *at);
  } else {
    auto made = create("server-" + std::to_string(++next_number_), origin, url);
    if (!made) {
      show_start_page();
      return fail(made.error());
    }
    page = &pages_.at(*made);
  }

  if (auto shown = show(*page); !shown) log_line("cannot show the page of " + origin.str() + ": " + shown.error());
  set_window_title(window_title_for(*server));
  if (on_server_shown) on_server_shown(origin);
  return {};
}

void PageManager::show_start_page(std::optional<std::string> fragment) {
  hide_front_page();
  set_window_title(START_TITLE);
  std::string url = start_url_;
  if (fragment) url += "#" + *fragment;
  if (start_) {
    navigate_page(*start_, url);
  } else {
    auto made = create(START_LABEL, std::nullopt, url);
    if (!made) return log_line("cannot make the start page: " + made.error());
    start_ = *made;
  }
  if (auto shown = show(pages_.at(*start_)); !shown) log_line("cannot show the start page: " + shown.error());
}

void PageManager::hide_front_page() {
  auto origin = std::exchange(visible_, std::nullopt);
  if (!origin) {
    if (!start_) return;
    Page& start = pages_.at(*start_);
    start.shown = false;
    if (auto hidden = host_.hide_page(start.id); !hidden) log_line("cannot hide the start page: " + hidden.error());
    return;
  }
  Page* page = server_page(*origin);
  if (!page) return;

  save_last_page(*page);
  page->hidden_since = loop_.now();
  page->shown = false;
  if (page->renew_pending) return close(page->id, "cannot close the page of " + origin->str());
  // A new build seen while the page was in front is loaded now, out of the user's sight.
  if (std::exchange(page->reload_pending, false)) {
    if (auto reloaded = host_.reload_page(page->id); !reloaded)
      log_line("cannot reload the page of " + origin->str() + ": " + reloaded.error());
  }
  if (auto hidden = host_.hide_page(page->id); !hidden)
    log_line("cannot hide the page of " + origin->str() + ": " + hidden.error());
}

void PageManager::navigate_page(webview::PageId id, const std::string& url) {
  bool posted = loop_.post([this, alive = alive_.watch(), id, url] {
    if (!alive) return;
    Page* page = find_mutable(id);
    if (!page) return;
    // This load replaces a first load still waiting.
    page->first_url.reset();
    if (auto loaded = host_.load_url(id, url); !loaded) log_line("cannot navigate: " + loaded.error());
  });
  if (!posted) log_line("cannot navigate: the client is closing");
}

void PageManager::reload_front_page() {
  Page* page = find_mutable(front_page());
  if (!page) return;
  if (page->first_url) return first_loads_.begin(*page);
  if (page->failure) return retry_load(*page);
  if (auto reloaded = host_.reload_page(page->id); !reloaded) log_line("cannot reload: " + reloaded.error());
}

void PageManager::set_window_title(const std::string& title) {
  if (!host_.has_window()) return;
  if (auto set = host_.set_title(title); !set) log_line("cannot set the window title: " + set.error());
}

// --- recording and closing ------------------------------------------------------------------------

void PageManager::save_last_page(const Page& page) {
  if (!page.origin) return;
  if (auto url = url_of(page)) registry_.record_last_page(page.origin->str(), *url);
}

void PageManager::save_last_pages() {
  std::vector<servers::LastPage> last;
  for (const auto& [id, page] : pages_) {
    if (!page.origin) continue;
    if (auto url = url_of(page)) last.push_back({page.origin->str(), std::move(*url)});
  }
  if (!last.empty()) registry_.record_last_pages(last);
}

void PageManager::close_server_page(const url::Origin& origin) {
  if (Page* page = server_page(origin)) close(page->id, "cannot close the page of " + origin.str());
}

void PageManager::close_idle_pages(std::chrono::seconds limit) {
  auto now = loop_.now();
  std::vector<webview::PageId> idle;
  for (const auto& [id, page] : pages_)
    if (page.origin && page.hidden_since && now - *page.hidden_since >= limit) idle.push_back(id);
  for (auto id : idle) {
    const Page& page = pages_.at(id);
    const std::string origin = page.origin->str();
    // Record where the user was, so that reopening the server lands there again.
    save_last_page(page);
    close(id, "cannot close the idle page of " + origin);
  }
}

void PageManager::renew_server_page(const url::Origin& origin) {
  Page* page = server_page(origin);
  if (!page) return;
  if (!page->hidden_since) {
    page->renew_pending = true;
    return;
  }
  save_last_page(*page);
  close(page->id, "cannot close the page of " + origin.str());
}

void PageManager::apply_page_build(const url::Origin& origin, const std::string& build) {
  Page* page = server_page(origin);
  if (!page || page->build == build) return;
  bool first = !page->build.has_value();
  page->build = build;
  // The first reading is the build the page was loaded from.
  if (first) return;
  if (!page->hidden_since) {
    page->reload_pending = true;  // never under the user's eyes; hide_front_page reloads it
    return;
  }
  if (auto reloaded = host_.reload_page(page->id); !reloaded)
    log_line("cannot reload the page of " + origin.str() + ": " + reloaded.error());
}

// --- events -------------------------------------------------------------------------------------------

void PageManager::on_load_finished(webview::PageId page) { first_loads_.ended(page); }

void PageManager::on_document_committed(webview::PageId id, const std::string& url) {
  Page* page = find_mutable(id);
  if (!page) return;
  page->document_url = url;
  page->document_origin = url::Origin::of(url);
  page->document_is_app = false;  // until its type is known
  // Anything but the failure page itself means the page shows something of its own again.
  if (page->failure && url != page->failure->page_url) {
    page->failure.reset();
    page->retry_timer.cancel();
  } else if (page->failure) {
    ++page->failure->history_entries;
  }
  page->secrets.commit();
  if (auto set = host_.set_page_secret(id, page->secrets.next()); !set)
    log_line("cannot renew the bridge of the page " + page->label + ": " + set.error());
}

bool PageManager::accepts(webview::PageId id, std::string_view secret) const {
  const Page* page = find(id);
  return page && page->secrets.accepts(secret);
}

void PageManager::on_page_closed(webview::PageId id) {
  auto it = pages_.find(id);
  if (it == pages_.end()) return;
  if (start_ == id) start_.reset();
  if (it->second.origin && visible_ == it->second.origin) visible_.reset();
  pages_.erase(it);
  first_loads_.ended(id);
}

void PageManager::on_document_type(webview::PageId id, const std::string& mime_type) {
  Page* page = find_mutable(id);
  if (!page || !page->origin || !page->document_url) return;
  page->document_is_app = is_app_document(*page->origin, page->document_origin, mime_type);
  if (page->document_is_app) page->app_url = page->document_url;
}

}  // namespace tovanu::pages
