/*
 * Checks how tasks on a Runtime's workers and work handed to the main thread through run_on_main
 * meet, and how many tasks run at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/runtime.h"
#include "unit/fake_host.h"

namespace tovanu::app {
namespace {

TEST(RuntimeTest, WorkOnTheMainThreadAnswersTheWaitingTask) {
  testing::FakeHost host;
  Runtime runtime(2);
  std::optional<Result<int>> answer;
  std::atomic<bool> done{false};
  runtime.spawn([&] {
    answer = run_on_main(host, []() -> Result<int> { return 42; });
    // Set after the answer: the atomic store makes that write visible to the test's thread once it
    // sees done.
    done = true;
  });
  ASSERT_TRUE(host.pump_until([&] { return done.load(); }));
  EXPECT_EQ(answer, Result<int>(42));
}

TEST(RuntimeTest, AnEndedMainLoopGivesTheRuntimeErrorInsteadOfHanging) {
  testing::FakeHost host;
  host.loop_ended = true;
  // Nothing pumps the host here, so waiting for the main loop would hang the test.
  auto answer = run_on_main(host, []() -> Status { return {}; });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), MAIN_THREAD_GONE);
}

TEST(RuntimeTest, TasksOverlapUpToTheLimitAndTheRestQueue) {
  Runtime runtime(3);
  std::mutex m;
  std::condition_variable cv;
  int running = 0, peak = 0, finished = 0;
  bool release = false;
  for (int i = 0; i < 10; ++i) {
    runtime.spawn([&] {
      std::unique_lock lock(m);
      peak = std::max(peak, ++running);
      cv.notify_all();
      // Waiting gives up m, so other tasks can enter and raise running; with a limit of 3, seven
      // of the ten stay queued until release.
      cv.wait(lock, [&] { return release; });
      --running;
      ++finished;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return running == 3; });
    release = true;
    cv.notify_all();
    cv.wait(lock, [&] { return finished == 10; });
  }
  EXPECT_EQ(peak, 3);
  EXPECT_LE(runtime.worker_count(), 3u);
}

}  // namespace
}  // namespace tovanu::app
