// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/first_loads.h"

#include <string>
#include <utility>

#include "pages/page_manager.h"
#include "util/log.h"

namespace tovanu::pages {

FirstLoads::FirstLoads(webview::PageHost& host, MainLoop& loop, std::map<webview::PageId, Page>& pages)
    : host_(host), loop_(loop), pages_(pages) {}

void FirstLoads::schedule() {
  if (queued_) return;
  queued_ = loop_.post([this, alive = alive_.watch()] {
    if (!alive) return;
    queued_ = false;
    start();
  });
}

void FirstLoads::shown(Page& page) {
  // Pages made in this round of work are sorted when the first loads start.
  if (page.first_url && !queued_) {
    awaited_.insert(page.id);
    begin(page);
  }
}

void FirstLoads::begin(Page& page) {
  if (!page.first_url) return;
  std::string url = std::move(*page.first_url);
  page.first_url.reset();
  if (auto loaded = host_.load_url(page.id, url); !loaded) log_line("cannot navigate: " + loaded.error());
}

void FirstLoads::start() {
  bool hidden_waiting = false;
  for (auto& [id, page] : pages_) {
    if (!page.first_url) continue;
    if (page.shown) {
      awaited_.insert(id);
      begin(page);
    } else {
      hidden_waiting = true;
    }
  }
  if (!hidden_waiting) return;
  // Pages in view, shown before this ran, may be loading already: they are awaited too.
  if (awaited_.empty()) return start_hidden();
  if (!hidden_loads_timer_.armed())
    hidden_loads_timer_ = Timer(loop_, HIDDEN_FIRST_LOAD_WAIT, [this] { start_hidden(); });
}

void FirstLoads::start_hidden() {
  hidden_loads_timer_.cancel();
  awaited_.clear();
  for (auto& [id, page] : pages_) begin(page);
}

void FirstLoads::ended(webview::PageId id) {
  if (awaited_.erase(id) && awaited_.empty()) start_hidden();
}

}  // namespace tovanu::pages
