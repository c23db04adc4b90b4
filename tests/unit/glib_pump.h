// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs GLib's default main context, the one the client's requests run on, from a test.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovanu::testing {

// Iterates the default context until `done` holds, or `limit` has passed (false then). Wakes at
// least every 10 ms, so conditions that other threads change are seen too.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  const guint wake = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(wake);
  return held;
}

// Iterates the default context for `span`: for checking that something does not happen.
inline void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

// Runs what is ready on the default context now, such as the closing of connections after an
// answer, without waiting for anything more.
inline void drain() {
  for (int i = 0; i < 10000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

// Starts an asynchronous call, giving it a callback that takes a T, and runs the loop until the
// callback has run; then lets what follows the answer (closing connections) run too. Reports a
// failure when the answer came inside the call or not at all.
template <class T, class Start>
std::optional<T> wait_for(Start start, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  // Shared with the callback, which may still come after a test has given up on it.
  auto answer = std::make_shared<std::optional<T>>();
  start([answer](T value) { *answer = std::move(value); });
  EXPECT_FALSE(answer->has_value()) << "the answer came inside the call";
  EXPECT_TRUE(pump_until([&] { return answer->has_value(); }, limit)) << "no answer";
  drain();
  return *answer;
}

}  // namespace tovanu::testing
