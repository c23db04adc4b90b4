// SPDX-License-Identifier: GPL-3.0-or-later
// The page manager's recovery of failed pages: a failed main load or a page that keeps crashing
// gets the client's failure page in its place, which tries the failed URL again after the
// back-off (recovery.h), at once when the network comes back or the machine resumes, or when the
// user asks.
#include <utility>

#include "pages/links.h"
#include "pages/page_manager.h"
#include "pages/recovery.h"
#include "url/origin.h"
#include "util/i18n.h"
#include "util/log.h"

namespace tovanu::pages {
namespace {

// The host (and port) a failed URL names; the URL itself when it has no web origin.
std::string failed_host(const std::string& url) {
  auto origin = url::Origin::of(url);
  return origin ? origin->host() : url;
}

}  // namespace

void PageManager::on_web_process_gone(webview::PageId id, bool out_of_memory) {
  Page* page = find_mutable(id);
  if (!page) return;
  auto now = loop_.now();
  bool again = page->last_crash && now - *page->last_crash < CRASH_WINDOW;
  page->last_crash = now;
  std::string why = out_of_memory ? " (out of memory)" : "";
  if (again) {
    // A page that crashes at every load is not reloaded for ever: its server's page says so and
    // waits for "Try again".
    log_line("the page " + page->label + " stopped" + why + " again; not reloading it");
    if (!page->origin) return;
    std::string url = page->failure ? page->failure->url : url_of(*page).value_or(page->origin->root_url());
    PageFailure failure{url, crash_sentence(), true, 0, false, {}};
    failure.own = url::Origin::of(url) == page->origin;
    failure.history_entries = page->failure ? page->failure->history_entries : 0;
    show_failure(*page, std::move(failure));
    return;
  }
  log_line("the page " + page->label + " stopped" + why + "; reloading it");
  if (page->first_url) return first_loads_.begin(*page);
  if (auto reloaded = host_.reload_page(id); !reloaded) log_line("cannot reload: " + reloaded.error());
}

void PageManager::on_load_failed(webview::PageId id, const webview::LoadFailure& failure) {
  Page* page = find_mutable(id);
  if (!page) return;
  log_line("the page " + page->label + " could not load " + failure.url + ": " + failure.detail);
  // The start page has nothing to retry, and a failure page that fails must not loop.
  if (!page->origin || failure.url.starts_with(FAILURE_PAGE_URL)) return;
  int attempts = page->failure && page->failure->url == failure.url ? page->failure->attempts : 0;
  PageFailure shown{failure.url, {}, false, attempts, false, {}};
  // Another site that fails is named as such, and is not the server's to retry.
  shown.own = url::Origin::of(failure.url) == page->origin;
  shown.sentence =
      shown.own ? failure_sentence(failure.error) : failure_sentence(failure.error, failed_host(failure.url));
  shown.history_entries = page->failure ? page->failure->history_entries : 0;
  show_failure(*page, std::move(shown));
}

void PageManager::show_failure(Page& page, PageFailure failure) {
  auto server = registry_.find(page.origin->str());
  std::string host = page.origin->host();
  std::string title = server && !server->title.empty() ? server->title : host;
  std::optional<std::chrono::seconds> next_try;
  if (!failure.crashed && failure.own) next_try = retry_delay(failure.attempts);
  FailurePageInfo info{title, host, failure.sentence, next_try, new_secret()};
  if (!failure.own) {
    // The page names the site that failed, and offers the way back to the server instead.
    info.name = info.host = failed_host(failure.url);
    info.back_to = title;
  }
  failure.page_url = failure_page_url(info);
  page.failure = std::move(failure);
  page.retry_timer.cancel();
  if (next_try) {
    page.retry_timer = Timer(loop_, *next_try, [this, id = page.id] {
      if (Page* failed = find_mutable(id)) retry_load(*failed);
    });
  }
  navigate_page(page.id, page.failure->page_url);
}

void PageManager::retry_load(Page& page) {
  if (!page.failure) return;
  page.retry_timer.cancel();
  ++page.failure->attempts;
  page.failure->retrying = true;
  // The failure page stays on view until the retried load commits, or fails and shows it anew.
  navigate_page(page.id, page.failure->url);
}

Status PageManager::retry(webview::PageId id) {
  Page* page = find_mutable(id);
  if (!page || !page->failure) return fail(_("There is nothing to try again."));
  retry_load(*page);
  page->failure->attempts = 0;  // the user's try starts the back-off over
  return {};
}

Status PageManager::back_to_server(webview::PageId id) {
  Page* page = find_mutable(id);
  if (!page || !page->origin) return fail(_("There is no server to go back to."));
  page->retry_timer.cancel();
  navigate_page(id, page->app_url.value_or(page->origin->root_url()));
  return {};
}

Status PageManager::go_back(webview::PageId id) {
  // Every failure page of a failure is an entry of the history, the failed load none: the document
  // before the failed one lies behind all of them.
  if (shows_failure_page(id)) {
    return host_.go_back_steps(id, pages_.at(id).failure->history_entries);
  }
  return host_.go_back(id);
}

bool PageManager::shows_failure_page(webview::PageId id) const {
  const Page* page = find(id);
  return page && page->failure && page->document_url == page->failure->page_url;
}

bool PageManager::allow_navigation(webview::PageId id, const std::string& url) {
  const Page* page = find(id);
  if (page && page->failure && url == page->failure->page_url) return true;
  if (auto refused = refuse_navigation(start_ == id, url)) {
    log_line(*refused);
    return false;
  }
  return true;
}

void PageManager::on_system_event(webview::SystemEvent event) {
  std::vector<webview::PageId> failed;
  for (const auto& [id, page] : pages_)
    if (page.failure && page.failure->own && !page.failure->crashed && !page.failure->retrying) failed.push_back(id);
  if (failed.empty()) return;
  log_line(event == webview::SystemEvent::resumed ? "the machine resumed; loading failed pages again"
                                                  : "the network is back; loading failed pages again");
  for (auto id : failed) {
    Page& page = pages_.at(id);
    retry_load(page);
    page.failure->attempts = 0;  // the back-off starts over
  }
}

}  // namespace tovanu::pages
