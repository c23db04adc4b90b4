// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The client's log lines, kept for the test while the capture lives; standard error gets them
// again once it has gone. Lines may come from any thread, and a line still being logged when the
// capture goes finds its store alive.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/log.h"

namespace tovanu::testing {

class LogCapture {
 public:
  enum class Echo { no, to_stderr };  // to_stderr: the lines are shown as well as kept

  explicit LogCapture(Echo echo = Echo::no) : lines_(std::make_shared<Lines>()) {
    set_log_sink([lines = lines_, echo](std::string_view line) {
      if (echo == Echo::to_stderr) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      std::lock_guard lock(lines->mutex);
      lines->seen.emplace_back(line);
    });
  }
  ~LogCapture() { set_log_sink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->seen;
  }
  bool contains(const std::string& line) const {
    auto seen = lines();
    return std::ranges::find(seen, line) != seen.end();
  }

 private:
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> seen;
  };
  std::shared_ptr<Lines> lines_;
};

}  // namespace tovanu::testing
