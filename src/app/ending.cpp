// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ending.h"

#include "util/log.h"

namespace tovanu::app {

Ending::Ending(MainLoop& loop, Steps steps, std::chrono::milliseconds grace)
    : loop_(loop), steps_(std::move(steps)), grace_(grace) {}

void Ending::on_request() {
  if (forced_) return;
  switch (++requests_) {
    case 1:
      log_line("ending on a signal");
      // On disk before anything that could hang or be cut short: a dialog that will not close, a
      // page that will not go, the session's next signal.
      steps_.save();
      deadline_ = Timer(loop_, grace_, [this] { force("the client did not end in time: ending at once"); });
      steps_.end_loop();
      break;
    case 2: log_line("ending on a signal: already ending, waiting for that"); break;
    default: force("ending on a third signal: ending at once"); break;
  }
}

void Ending::force(const char* why) {
  if (forced_) return;
  forced_ = true;
  deadline_.cancel();
  log_line(why);
  steps_.save();
  steps_.exit_now();
}

}  // namespace tovanu::app
