#pragma once
// The page registry: one webview page per opened server beside the start page.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tovanu::pages {

using Clock = std::chrono::steady_clock;

struct Page {
  std::string label;                           // "server-{n}"
  std::optional<std::string> build;            // last build id read from the server's root page
  std::optional<Clock::time_point> hidden_since;
  bool reload_pending = false;
};

struct Pages {
  std::mutex mutex;
  std::optional<std::string> visible;  // origin of the server page in front; none: the start page
  std::map<std::string, Page> pages;   // by origin
  std::uint32_t next_number = 0;
};

}  // namespace tovanu::pages
