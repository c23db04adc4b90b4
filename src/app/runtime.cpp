/*
 * Runs queued tasks on detached threads, started on demand up to a limit. spawn and worker_loop
 * share the queue and the counters under one mutex. The destructor drops tasks still waiting and
 * blocks until every worker has left.
 */
#include "app/runtime.h"

#include <chrono>

namespace tovanu::app {

Runtime::Runtime(std::size_t max_workers) : max_workers_(max_workers == 0 ? 1 : max_workers) {}

Runtime::~Runtime() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  queue_.clear();
  wake_.notify_all();
  drained_.wait(lock, [this] { return workers_ == 0; });
}

void Runtime::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  if (idle_ == 0 && workers_ < max_workers_) {
    ++workers_;
    std::thread([this] { worker_loop(); }).detach();
  } else {
    wake_.notify_one();
  }
}

std::size_t Runtime::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

void Runtime::worker_loop() {
  using namespace std::chrono_literals;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      // wait_for returns the predicate's value, so false means 30 seconds without work, and the
      // worker ends.
      bool woke = wake_.wait_for(lock, 30s, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_ || !woke) break;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task that throws must not take the worker (or the process) down with it.
    }
    // Destroys the task's captures while the mutex is free, so a destructor among them may call
    // spawn without a deadlock.
    task = nullptr;
    lock.lock();
  }
  --workers_;
  drained_.notify_all();
}

}  // namespace tovanu::app
