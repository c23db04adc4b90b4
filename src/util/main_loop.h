// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main loop as the client's logic sees it: the time, work handed to the loop to run later,
// and one-shot timers. Everything the client does happens on the main loop; other threads (the
// store writer) only hand their results back through post().
//
// GLibLoop is the real one (GLib's default main context, the loop GTK runs); tests use a loop
// whose clock and timers they move by hand.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

namespace tovanu {

using SteadyClock = std::chrono::steady_clock;

class MainLoop {
 public:
  using TimerId = std::uint64_t;
  virtual ~MainLoop() = default;

  virtual SteadyClock::time_point now() const = 0;

  // Runs work on the main thread after the current callback has returned. Callable from any
  // thread. Returns false once the loop has ended: the work is then destroyed unrun, at once.
  virtual bool post(std::function<void()> work) = 0;

  // Runs work once on the main thread after `delay`. Main thread only. Cancelling a timer that has
  // fired, or an id of 0, does nothing.
  virtual TimerId after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  virtual void cancel(TimerId id) = 0;

  // Runs `work` on a worker thread, then `then` on the main thread as post() would (dropped unrun
  // once the loop has ended). For blocking or costly work that would hold up the loop: `work`
  // must own everything it touches, and may run to its end after the loop and its caller have
  // gone. Main thread only.
  virtual void run_in_worker(std::function<void()> work, std::function<void()> then) = 0;
};

// A timer that is cancelled when its owner goes: no callback ever outlives the object it calls.
class Timer {
 public:
  Timer() = default;
  Timer(MainLoop& loop, std::chrono::milliseconds delay, std::function<void()> work)
      : loop_(&loop), id_(loop.after(delay, std::move(work))) {}
  Timer(Timer&& other) noexcept : loop_(other.loop_), id_(std::exchange(other.id_, 0)) {}
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      loop_ = other.loop_;
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  void cancel() {
    if (loop_ && id_) loop_->cancel(std::exchange(id_, 0));
  }
  // Whether the timer was set and not cancelled (it may have fired).
  bool armed() const { return id_ != 0; }

 private:
  MainLoop* loop_ = nullptr;
  MainLoop::TimerId id_ = 0;
};

// Runs `job` once on a thread of GLib's worker pool; nothing comes back. For the loops' run_in_worker.
void run_on_worker_thread(std::function<void()> job);

// GLib's default main context. end() is called when the loop stops for good: from then on post()
// refuses work, and work or timers still queued are dropped without running.
class GLibLoop final : public MainLoop {
 public:
  GLibLoop();
  ~GLibLoop() override;
  GLibLoop(const GLibLoop&) = delete;
  GLibLoop& operator=(const GLibLoop&) = delete;

  SteadyClock::time_point now() const override { return SteadyClock::now(); }
  bool post(std::function<void()> work) override;
  TimerId after(std::chrono::milliseconds delay, std::function<void()> work) override;
  void cancel(TimerId id) override;
  void run_in_worker(std::function<void()> work, std::function<void()> then) override;

  void end();
  bool ended() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tovanu
