#pragma once
// The asynchronous runtime: a small bounded pool of worker threads for commands and background
// checks, and the one-shot hand-over of work to the main thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "util/result.h"
#include "webview/host.h"

namespace tovanu::app {

class Runtime {
 public:
  explicit Runtime(std::size_t max_workers = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a task on the pool. Workers are started on demand up to the limit and leave when idle.
  void spawn(std::function<void()> task);

  // Runs work on a thread of its own, for work that must never wait behind queued tasks
  // (the profile request next to the probe, the page maintenance loop).
  template <class F>
  auto spawn_thread(F work) -> std::future<std::invoke_result_t<F>> {
    return std::async(std::launch::async, std::move(work));
  }

  std::size_t worker_count() const;

 private:
  void worker_loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t max_workers_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::condition_variable drained_;
};

inline constexpr const char* MAIN_THREAD_GONE = "The client is closing and could not finish the request.";

// Runs work (returning a Result or Status) on the main thread and waits for its answer.
// Must not be called on the main thread itself.
template <class F>
auto run_on_main(webview::Host& host, F work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto promise = std::make_shared<std::promise<R>>();
  auto answer = promise->get_future();
  bool posted = host.post([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
  if (!posted) return fail(MAIN_THREAD_GONE);
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The main loop dropped the step without running it.
    return fail(MAIN_THREAD_GONE);
  }
}

}  // namespace tovanu::app
