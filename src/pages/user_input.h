// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's own input in each page (a key or mouse button pressed while the page had it), the
// one sign that a page acts because the user asked: a page's scripts cannot fake it. Downloads
// and printing ask for it, so that a page out of sight, or one that acts on a timer, gets neither.
// Main thread only; the times are the loop's.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "util/main_loop.h"
#include "webview/host.h"

namespace tovanu::pages {

class UserInput {
 public:
  explicit UserInput(MainLoop& loop) : loop_(loop) {}

  void on_input(webview::PageId page);
  void forget(webview::PageId page);

  // The page's last input if it came no longer than `within` ago: a number that grows with every
  // input, so that what one input allowed can be counted. nullopt when there was none.
  std::optional<std::uint64_t> recent(webview::PageId page, std::chrono::milliseconds within) const;

 private:
  struct Mark {
    SteadyClock::time_point at;
    std::uint64_t serial = 0;
  };
  MainLoop& loop_;
  std::map<webview::PageId, Mark> last_;
  std::uint64_t serial_ = 0;
};

// Log lines for what pages are refused, at most one per page every `interval`, the count of those
// left out said with the next: a page that asks a thousand times a second fills no log.
class RefusalLog {
 public:
  explicit RefusalLog(MainLoop& loop, std::chrono::milliseconds interval = std::chrono::seconds(10))
      : loop_(loop), interval_(interval) {}
  void refused(webview::PageId page, const std::string& line);
  void forget(webview::PageId page) { pages_.erase(page); }

 private:
  struct Logged {
    SteadyClock::time_point at;
    std::uint64_t left_out = 0;
  };
  MainLoop& loop_;
  std::chrono::milliseconds interval_;
  std::map<webview::PageId, Logged> pages_;
};

}  // namespace tovanu::pages
