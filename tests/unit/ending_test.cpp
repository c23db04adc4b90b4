// SPDX-License-Identifier: GPL-3.0-or-later
// The end on signals: the store first, then the loop; a second signal waits for that, a third or
// the end of the grace period ends the process, after saving again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "app/ending.h"
#include "unit/log_capture.h"
#include "unit/manual_loop.h"

namespace tovanu::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class EndingTest : public ::testing::Test {
 protected:
  // Steps that record themselves, with a grace period of 5 s.
  std::unique_ptr<app::Ending> ending() {
    return std::make_unique<app::Ending>(
        loop,
        app::Ending::Steps{[this] { steps.push_back("save"); }, [this] { steps.push_back("end loop"); },
                           [this] { steps.push_back("exit"); }},
        5s);
  }

  ManualLoop loop;
  std::vector<std::string> steps;
  LogCapture log;
};

TEST_F(EndingTest, TheFirstSignalSavesBeforeEndingTheLoopAndASecondWithinTheGracePeriodWaits) {
  auto ending = this->ending();
  ending->on_request();
  EXPECT_THAT(steps, ElementsAre("save", "end loop"));
  loop.advance(1s);
  ending->on_request();  // logind's SIGHUP right after its SIGTERM
  loop.advance(3999ms);
  EXPECT_THAT(steps, ElementsAre("save", "end loop"));
  EXPECT_THAT(log.lines(), ElementsAre("ending on a signal", "ending on a signal: already ending, waiting for that"));
}

TEST_F(EndingTest, AThirdSignalOrTheEndOfTheGracePeriodEndsTheProcessAfterSaving) {
  for (bool third : {true, false}) {
    SCOPED_TRACE(third ? "third signal" : "grace period");
    steps.clear();
    auto ending = this->ending();
    ending->on_request();
    ending->on_request();
    if (third) ending->on_request();
    loop.advance(4999ms);
    EXPECT_EQ(steps.size(), third ? 4u : 2u);
    loop.advance(1ms);
    // Forced once, whatever comes after.
    ending->on_request();
    loop.advance(1min);
    EXPECT_THAT(steps, ElementsAre("save", "end loop", "save", "exit"));
    EXPECT_EQ(log.lines().back(),
              third ? "ending on a third signal: ending at once" : "the client did not end in time: ending at once");
  }
}

}  // namespace
}  // namespace tovanu::testing
