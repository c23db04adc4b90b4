// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Housekeeping of server pages: closing pages hidden for an hour, and reloading a page when its
// server starts to serve a new build of its web application. A main-loop timer; the build checks
// are asynchronous requests, one after another. The first check of a page (its build still
// unknown) waits until the page has been quiet for FIRST_BUILD_CHECK_QUIET, so that a page just
// opened, at start above all, has the machine and the server to itself while it loads.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "http/client.h"
#include "pages/page_manager.h"
#include "url/origin.h"
#include "util/alive.h"
#include "util/main_loop.h"

namespace tovanu::pages {

inline constexpr std::chrono::seconds PAGE_TIMER_PERIOD{60};
inline constexpr std::chrono::seconds PAGE_IDLE_LIMIT{3600};
inline constexpr std::uint32_t BUILD_CHECK_EVERY = 10;
inline constexpr std::chrono::seconds FIRST_BUILD_CHECK_QUIET{5};

class Maintenance {
 public:
  Maintenance(PageManager& pages, http::Client& http, MainLoop& loop,
              std::chrono::milliseconds period = PAGE_TIMER_PERIOD);
  Maintenance(const Maintenance&) = delete;
  Maintenance& operator=(const Maintenance&) = delete;
  ~Maintenance();

  void start();
  void stop();

  // Reads the build of one origin's root page and hands it to the page manager. The checks of a
  // tick run one after another; a check asked for meanwhile joins the queue.
  // A page whose build is still unknown is checked once it has been quiet (no load finished) for
  // FIRST_BUILD_CHECK_QUIET since the check was asked for.
  void check_page_build(const url::Origin& origin);

  // A load of the origin's page finished: a first check waiting for it waits longer.
  void on_page_loaded(const url::Origin& origin);

 private:
  void arm();
  void tick();
  void next_check();
  void wait_quiet(const url::Origin& origin);
  void enqueue_check(const url::Origin& origin);

  PageManager& pages_;
  http::Client& http_;
  MainLoop& loop_;
  std::chrono::milliseconds period_;
  Timer timer_;
  bool running_ = false;
  std::uint64_t ticks_ = 0;
  std::deque<url::Origin> checks_;
  std::map<url::Origin, Timer> quiet_waits_;  // first checks waiting for their page to be quiet
  bool checking_ = false;
  Alive alive_;
};

}  // namespace tovanu::pages
