// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main loop of the client's unit tests: work posted to it runs on GLib's default context (so
// pumping that context, as tests/unit/glib_pump.h does, runs it together with the requests of the
// HTTP client), while the clock and the timers move only when the test says so.
#include <glib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "util/alive.h"
#include "util/main_loop.h"

namespace tovanu::testing {

class TestLoop final : public MainLoop {
 public:
  TestLoop() = default;
  ~TestLoop() override {
    alive_.end();
    // Posted work that never ran goes with the loop.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  SteadyClock::time_point now() const override { return now_; }
  void set_now(SteadyClock::time_point at) { now_ = at; }

  bool post(std::function<void()> work) override {
    if (ended_) return false;
    post_while(alive_.watch(), std::move(work));
    return true;
  }

  // The work runs on a thread of GLib's pool; what follows it is posted from there.
  void run_in_worker(std::function<void()> work, std::function<void()> then) override {
    if (ended_) return;
    run_on_worker_thread([alive = alive_.watch(), work = std::move(work), then = std::move(then)]() mutable {
      work();
      work = nullptr;
      post_while(alive, std::move(then));
    });
  }

  TimerId after(std::chrono::milliseconds delay, std::function<void()> work) override {
    if (ended_) return 0;
    TimerId id = ++next_;
    timers_.emplace(id, Timed{now_ + delay, std::move(work)});
    return id;
  }
  void cancel(TimerId id) override { timers_.erase(id); }

  // Moves the clock on, firing the timers that fall due on the way, in order.
  void advance(std::chrono::milliseconds span) {
    auto until = now_ + span;
    for (;;) {
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.at <= until && (due == timers_.end() || it->second.at < due->second.at)) due = it;
      if (due == timers_.end()) break;
      now_ = std::max(now_, due->second.at);
      auto work = std::move(due->second.work);
      timers_.erase(due);
      work();
    }
    now_ = until;
  }

  // Runs the work posted so far (and what it posts), without waiting.
  void run_posted() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  std::size_t timers() const { return timers_.size(); }
  // How many timers are due at `at`.
  std::size_t timers_due_at(SteadyClock::time_point at) const {
    std::size_t due = 0;
    for (const auto& [id, timed] : timers_) due += timed.at == at ? 1 : 0;
    return due;
  }
  void end() { ended_ = true; }

 private:
  // Queues work on GLib's default context, to run there while the loop lives; from any thread.
  static void post_while(Alive::Watch alive, std::function<void()> work) {
    struct Posted {
      Alive::Watch alive;
      std::function<void()> work;
      std::atomic<bool> handed{false};  // a hand-over ThreadSanitizer can see
    };
    auto* posted = new Posted{std::move(alive), std::move(work)};
    posted->handed.store(true, std::memory_order_release);
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* posted = static_cast<Posted*>(data);
          posted->handed.load(std::memory_order_acquire);
          if (posted->alive) posted->work();
          return G_SOURCE_REMOVE;
        },
        posted,
        [](gpointer data) {
          auto* posted = static_cast<Posted*>(data);
          posted->handed.load(std::memory_order_acquire);
          delete posted;
        });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }

  struct Timed {
    SteadyClock::time_point at;
    std::function<void()> work;
  };
  SteadyClock::time_point now_ = SteadyClock::time_point{} + std::chrono::hours(1000);
  std::map<TimerId, Timed> timers_;
  TimerId next_ = 0;
  bool ended_ = false;
  Alive alive_;
};

}  // namespace tovanu::testing
