// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The order of the pages' first loads. A page's first load starts once the main loop is free
// again, so that the pages made in one go (at start: the start page, then the current server's
// page, which hides it) are sorted first: pages in view load at once, hidden ones after the pages
// in view have finished their first load, or after HIDDEN_FIRST_LOAD_WAIT at most, and at once
// when they are shown. Main thread only.
#include <chrono>
#include <map>
#include <set>

#include "util/alive.h"
#include "util/main_loop.h"
#include "webview/pages.h"

namespace tovanu::pages {

struct Page;

// A page hidden before its first load waits for the pages in view to finish theirs, this long at
// most, so that at start the current server's page has the machine to itself.
inline constexpr std::chrono::milliseconds HIDDEN_FIRST_LOAD_WAIT{3000};

// Owned by the page manager, which tells it of the pages' lives. It sees the pages through the
// manager's map, and of each touches only what the first load needs: whether it is shown, and its
// first URL, which it takes when that load starts.
class FirstLoads {
 public:
  FirstLoads(webview::PageHost& host, MainLoop& loop, std::map<webview::PageId, Page>& pages);
  FirstLoads(const FirstLoads&) = delete;
  FirstLoads& operator=(const FirstLoads&) = delete;
  ~FirstLoads() { alive_.end(); }

  // A page was made: its first load is sorted once the loop is free.
  void schedule();
  // A page was brought to view: it waits for nothing, and hidden ones wait for it.
  void shown(Page& page);
  // Starts the page's first load now, if it has not started.
  void begin(Page& page);
  // A page's load finished, or the page is gone: the hidden pages may be waiting for it.
  void ended(webview::PageId page);

 private:
  void start();
  void start_hidden();

  webview::PageHost& host_;
  MainLoop& loop_;
  std::map<webview::PageId, Page>& pages_;

  bool queued_ = false;
  std::set<webview::PageId> awaited_;  // pages in view whose first load is running
  Timer hidden_loads_timer_;

  // Posted work checks this before touching the first loads.
  Alive alive_;
};

}  // namespace tovanu::pages
