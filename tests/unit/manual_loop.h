// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A main loop for tests. Its clock moves only when the test moves it, and timers fire then, in
// the order they are due; work posted from any thread runs when the test pumps the loop. The
// test's own thread is the main thread.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "util/main_loop.h"

namespace tovanu::testing {

class ManualLoop final : public MainLoop {
 public:
  ManualLoop() = default;
  ~ManualLoop() override { end(); }
  ManualLoop(const ManualLoop&) = delete;
  ManualLoop& operator=(const ManualLoop&) = delete;

  SteadyClock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // Moves the clock to `time`, firing on the way every timer due by then, each with the clock at
  // its due time. Timers set by those timers fire too when they are due by `time`.
  void set_now(SteadyClock::time_point time) {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (timers_.empty() || timers_.begin()->first.first > time) {
          now_ = time;
          return;
        }
        auto first = timers_.begin();
        now_ = std::max(now_, first->first.first);
        work = std::move(first->second);
        timers_.erase(first);  // gone before it runs: cancelling it from inside does nothing
      }
      work();
    }
  }
  void advance(SteadyClock::duration delay) { set_now(now() + delay); }

  bool post(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      if (!ended_) {
        posted_.push_back(std::move(work));
        posted_ready_.notify_all();
        return true;
      }
    }
    work = nullptr;  // refused: destroyed at once, outside the lock
    return false;
  }

  // No threads here: the work runs at once, on the caller's thread, and what follows it is posted.
  void run_in_worker(std::function<void()> work, std::function<void()> then) override {
    work();
    post(std::move(then));
  }

  TimerId after(std::chrono::milliseconds delay, std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    if (ended_) return 0;
    TimerId id = ++next_timer_;
    timers_.emplace(std::pair(now_ + std::max(delay, std::chrono::milliseconds(0)), id), std::move(work));
    return id;
  }

  void cancel(TimerId id) override {
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->first.second != id) continue;
      dropped = std::move(it->second);
      timers_.erase(it);
      break;
    }
  }

  // Runs posted work, also work posted meanwhile, until none is left. Returns how much ran.
  std::size_t run_posted() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return ran;
        work = std::move(posted_.front());
        posted_.pop_front();
      }
      work();
      ++ran;
    }
  }

  // Runs posted work as it comes until `done()` holds; false when it still does not after
  // `limit` of real time. Wakes on every post, and looks at `done()` every few milliseconds
  // besides, for conditions that other threads change without posting.
  template <class Done>
  bool pump_until(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = SteadyClock::now() + limit;
    for (;;) {
      run_posted();
      if (done()) return true;
      std::unique_lock lock(mutex_);
      const auto now = SteadyClock::now();
      if (now >= deadline) break;
      posted_ready_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)),
                               [&] { return !posted_.empty(); });
    }
    run_posted();
    return done();
  }

  // The loop has stopped for good: queued work and timers are dropped unrun, later posts and
  // timers refused.
  void end() {
    std::deque<std::function<void()>> posted;
    std::map<std::pair<SteadyClock::time_point, TimerId>, std::function<void()>> timers;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      posted.swap(posted_);
      timers.swap(timers_);
    }
  }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  std::size_t posted_count() const {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }
  std::size_t timer_count() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
  }
  // When the next timer is due, if one is set.
  std::optional<SteadyClock::time_point> next_timer() const {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_ready_;
  SteadyClock::time_point now_ = SteadyClock::time_point{} + std::chrono::hours(1000);
  bool ended_ = false;
  std::deque<std::function<void()>> posted_;
  // By due time, then by the order they were set.
  std::map<std::pair<SteadyClock::time_point, TimerId>, std::function<void()>> timers_;
  TimerId next_timer_ = 0;
};

}  // namespace tovanu::testing
