// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the client ends when the system asks it to (SIGTERM, SIGINT, SIGHUP: a logout, a shutdown,
// Ctrl+C in a terminal). What must not be lost comes first: at the first request the last pages
// are recorded and the store is put on disk, before anything else; only then are the dialogs
// closed and the loop ended. That orderly end takes a moment, and the session often asks twice
// (logind sends SIGHUP right after SIGTERM): a second request within the grace period waits for
// it. A third request, or the end of the grace period with the client still running, ends the
// process at once, and even then only after saving once more.
#include <chrono>
#include <functional>

#include "util/main_loop.h"

namespace tovanu::app {

class Ending {
 public:
  static constexpr std::chrono::milliseconds GRACE{5000};

  struct Steps {
    std::function<void()> save;      // records what must not be lost; returns once it is on disk
    std::function<void()> end_loop;  // closes the dialogs and the window: the loop ends soon after
    std::function<void()> exit_now;  // ends the process; runs right after a save
  };

  Ending(MainLoop& loop, Steps steps, std::chrono::milliseconds grace = GRACE);
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;

  // One request to end (one signal).
  void on_request();

  int requests() const { return requests_; }

 private:
  void force(const char* why);

  MainLoop& loop_;
  Steps steps_;
  std::chrono::milliseconds grace_;
  int requests_ = 0;
  bool forced_ = false;
  Timer deadline_;
};

}  // namespace tovanu::app
