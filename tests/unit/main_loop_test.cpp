// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "unit/glib_pump.h"

namespace tovanu {
namespace {

using namespace std::chrono_literals;
using testing::pump_for;
using testing::pump_until;

// Work handed to a worker runs off the main thread; what follows it runs on the main thread, and
// not at all once the loop has ended, while the work itself may still run to its end.
TEST(GLibLoopTest, WorkRunsOnAWorkerAndWhatFollowsOnTheMainThreadWhileTheLoopLives) {
  const auto main_thread = std::this_thread::get_id();
  {
    GLibLoop loop;
    auto worked_on = std::make_shared<std::thread::id>();
    std::optional<std::thread::id> followed_on;
    loop.run_in_worker([worked_on] { *worked_on = std::this_thread::get_id(); },
                       [&] { followed_on = std::this_thread::get_id(); });
    EXPECT_FALSE(followed_on);
    ASSERT_TRUE(pump_until([&] { return followed_on.has_value(); }));
    EXPECT_NE(*worked_on, main_thread);
    EXPECT_EQ(*followed_on, main_thread);
  }
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto ran = std::make_shared<std::atomic<bool>>(false);
  bool followed = false;
  {
    GLibLoop loop;
    loop.run_in_worker(
        [release, ran] {
          while (!*release) std::this_thread::sleep_for(1ms);
          *ran = true;
        },
        [&] { followed = true; });
    loop.end();
    *release = true;
    EXPECT_TRUE(pump_until([&] { return ran->load(); }, 10s));
    pump_for(100ms);
  }
  EXPECT_FALSE(followed);
}

}  // namespace
}  // namespace tovanu
