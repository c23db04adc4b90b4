// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/main_loop.h"

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace tovanu {

struct GLibLoop::State {
  std::atomic<bool> ended{false};
  // Main thread only: live timers by id, with their GLib source ids.
  std::unordered_map<TimerId, guint> timers;
  TimerId next_timer = 0;
};

namespace {

struct Posted {
  std::shared_ptr<GLibLoop::State> state;
  std::function<void()> work;
  // Released by the posting thread, acquired by the loop: GLib's queue lock is a futex that
  // ThreadSanitizer cannot see, so the hand-over is marked where it can.
  std::atomic<bool> handed{false};
};

struct Timed {
  std::shared_ptr<GLibLoop::State> state;
  MainLoop::TimerId id;
  std::function<void()> work;
};

// Queues work on the default context for the loop of `state`; from any thread.
bool post_to(const std::shared_ptr<GLibLoop::State>& state, std::function<void()> work) {
  if (state->ended) return false;
  // Always queued, also from the main thread itself, so work posted from inside a callback runs
  // after that callback has returned. The closure is freed by GLib whether it ran or not.
  auto* posted = new Posted{state, std::move(work)};
  posted->handed.store(true, std::memory_order_release);
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        posted->handed.load(std::memory_order_acquire);
        if (!posted->state->ended) posted->work();
        return G_SOURCE_REMOVE;
      },
      posted,
      [](gpointer data) {
        auto* posted = static_cast<Posted*>(data);
        posted->handed.load(std::memory_order_acquire);
        delete posted;
      });
  g_source_attach(source, nullptr);  // thread-safe; wakes the loop
  g_source_unref(source);
  return true;
}

}  // namespace

GLibLoop::GLibLoop() : state_(std::make_shared<State>()) {}

GLibLoop::~GLibLoop() { end(); }

bool GLibLoop::post(std::function<void()> work) { return post_to(state_, std::move(work)); }

void GLibLoop::run_in_worker(std::function<void()> work, std::function<void()> then) {
  if (state_->ended) return;
  run_on_worker_thread([state = state_, work = std::move(work), then = std::move(then)]() mutable {
    work();
    work = nullptr;  // what the work owned goes here, on the worker
    post_to(state, std::move(then));
  });
}

MainLoop::TimerId GLibLoop::after(std::chrono::milliseconds delay, std::function<void()> work) {
  if (state_->ended) return 0;
  TimerId id = ++state_->next_timer;
  auto interval = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, delay.count()));
  guint source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, interval,
      [](gpointer data) -> gboolean {
        auto* timed = static_cast<Timed*>(data);
        timed->state->timers.erase(timed->id);
        if (!timed->state->ended) {
          // The callback may cancel or set timers, or destroy what owns this one: move it out.
          auto work = std::move(timed->work);
          work();
        }
        return G_SOURCE_REMOVE;
      },
      new Timed{state_, id, std::move(work)}, [](gpointer data) { delete static_cast<Timed*>(data); });
  state_->timers.emplace(id, source);
  return id;
}

void GLibLoop::cancel(TimerId id) {
  auto it = state_->timers.find(id);
  if (it == state_->timers.end()) return;
  guint source = it->second;
  state_->timers.erase(it);
  g_source_remove(source);
}

void GLibLoop::end() {
  if (state_->ended.exchange(true)) return;
  for (auto& [id, source] : state_->timers) g_source_remove(source);
  state_->timers.clear();
  // Work posted while the loop was ending is dropped: its closures are freed, so whoever waits
  // for them learns at once that they will not run.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool GLibLoop::ended() const { return state_->ended; }

void run_on_worker_thread(std::function<void()> job) {
  // GLib's shared pool of worker threads. The hand-over goes through GTask's own locks; the flag
  // states it in C++ terms too, so that ThreadSanitizer sees the order (it cannot see into GLib).
  struct Job {
    std::function<void()> run;
    std::atomic<bool> handed{false};
  };
  auto* handed = new Job{std::move(job)};
  handed->handed.store(true, std::memory_order_release);
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, handed, nullptr);
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    job->handed.load(std::memory_order_acquire);
    job->run();
    g_task_return_boolean(task, TRUE);
  });
  g_object_unref(task);
}

}  // namespace tovanu
