#pragma once
// Housekeeping of server pages: closing pages hidden for an hour, and reloading a page when its
// server starts to serve a new build of its web application.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"

namespace tovanu::app {
struct Context;
}

namespace tovanu::pages {

inline constexpr std::chrono::seconds PAGE_TIMER_PERIOD{60};
inline constexpr std::chrono::seconds PAGE_IDLE_LIMIT{3600};
inline constexpr std::uint32_t BUILD_CHECK_EVERY = 10;

// Main thread: closes every page hidden for PAGE_IDLE_LIMIT or longer, recording its last page.
void close_idle_pages(app::Context& ctx);

// The value of the first "toolbarBuild": "..." in a page's text; none when missing or empty.
std::optional<std::string> read_toolbar_build(std::string_view text);

// Main thread: stores a build read for an origin's page and reloads the page when it changed,
// at once when hidden, otherwise when it is next hidden.
void apply_page_build(app::Context& ctx, const std::string& origin, const std::string& build);

// Reads the build of an origin's root page "{origin}/"; none when the request fails, the status
// is not 2xx or the page names no build.
std::optional<std::string> fetch_page_build(const std::string& origin, const http::Settings& settings);

// Worker thread: fetch_page_build, then apply_page_build on the main thread (waited for).
void check_page_build(app::Context& ctx, const std::string& origin);

// The page maintenance task: a thread of its own that ticks every period, closing idle pages on
// every tick and checking the build of every page on every BUILD_CHECK_EVERY-th tick.
class Maintenance {
 public:
  explicit Maintenance(app::Context& ctx, std::chrono::milliseconds period = PAGE_TIMER_PERIOD);
  ~Maintenance();
  Maintenance(const Maintenance&) = delete;
  Maintenance& operator=(const Maintenance&) = delete;

  void start();
  // Ends the task at once, also while it waits for the main thread; safe on the main thread.
  void stop();

  std::uint64_t ticks() const;

 private:
  void run();
  void tick();
  // Posts work to the main thread and waits until it has run, the post failed, or stop().
  void on_main(std::function<void()> work);
  bool stopping() const;

  // Shared with closures posted to the main thread, which may run after the task has ended.
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::uint64_t ticks = 0;
  };

  app::Context& ctx_;
  std::chrono::milliseconds period_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::future<void> task_;
};

}  // namespace tovanu::pages
