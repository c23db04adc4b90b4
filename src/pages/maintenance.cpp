// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/maintenance.h"

#include <algorithm>

#include "instance/build_check.h"

namespace tovanu::pages {

// A self-renewing timer drives ticks that close idle pages and, on some ticks, queue the open
// origins for a build check. The queue drains through a chain: each finished request starts the
// next one. Builds that could be read go to the page manager, which decides about reloading.
Maintenance::Maintenance(PageManager& pages, http::Client& http, MainLoop& loop, std::chrono::milliseconds period)
    : pages_(pages), http_(http), loop_(loop), period_(period) {}

Maintenance::~Maintenance() {
  alive_.end();
  stop();
}

void Maintenance::start() {
  if (running_) return;
  running_ = true;
  arm();
}

void Maintenance::stop() {
  running_ = false;
  timer_.cancel();
  checks_.clear();
  quiet_waits_.clear();
}

void Maintenance::arm() {
  // The pause starts after the previous tick's work has been started.
  timer_ = Timer(loop_, period_, [this] { tick(); });
}

void Maintenance::tick() {
  if (!running_) return;
  pages_.close_idle_pages(PAGE_IDLE_LIMIT);
  // Ticks 10, 20, 30 and so on check builds, about every ten minutes at the default period.
  if (++ticks_ % BUILD_CHECK_EVERY == 0) {
    for (const auto& origin : pages_.open_origins()) check_page_build(origin);
  }
  arm();
}

void Maintenance::check_page_build(const url::Origin& origin) {
  if (const Page* page = pages_.find_server(origin); page && !page->build) {
    // The first check of a page goes once the page is quiet; one already waiting keeps its time.
    if (!quiet_waits_.contains(origin)) wait_quiet(origin);
    return;
  }
  enqueue_check(origin);
}

void Maintenance::on_page_loaded(const url::Origin& origin) {
  if (quiet_waits_.contains(origin)) wait_quiet(origin);
}

void Maintenance::wait_quiet(const url::Origin& origin) {
  quiet_waits_.insert_or_assign(origin, Timer(loop_, FIRST_BUILD_CHECK_QUIET, [this, origin] {
                                  // The loop has taken this work out of the timer: the entry may go.
                                  quiet_waits_.erase(origin);
                                  enqueue_check(origin);
                                }));
}

void Maintenance::enqueue_check(const url::Origin& origin) {
  // One check after another, so a long list never floods the servers.
  if (std::find(checks_.begin(), checks_.end(), origin) == checks_.end()) checks_.push_back(origin);
  if (!checking_) next_check();
}

void Maintenance::next_check() {
  if (checks_.empty()) {
    checking_ = false;
    return;
  }
  checking_ = true;
  url::Origin origin = std::move(checks_.front());
  // Off the queue before its request starts, so asking for this origin meanwhile queues it again.
  checks_.pop_front();
  instance::fetch_page_build(http_, origin, [this, alive = alive_.watch(), origin](std::optional<std::string> build) {
    if (!alive) return;
    if (build) pages_.apply_page_build(origin, *build);
    next_check();
  });
}

}  // namespace tovanu::pages
