// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Housekeeping of server pages: closing pages hidden for an hour, and reloading a page when its
// server starts to serve a new build of its web application. A main-loop timer; the build checks
// are asynchronous requests, one after another.
#include <chrono>
#include <cstdint>
#include <deque>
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
  void check_page_build(const url::Origin& origin);

 private:
  void arm();
  void tick();
  void next_check();

  PageManager& pages_;
  http::Client& http_;
  MainLoop& loop_;
  std::chrono::milliseconds period_;
  Timer timer_;
  bool running_ = false;
  std::uint64_t ticks_ = 0;
  std::deque<url::Origin> checks_;
  bool checking_ = false;
  Alive alive_;
};

}  // namespace tovanu::pages
