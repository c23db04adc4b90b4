// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/log.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "util/text.h"

namespace tovanu {
namespace {

// Lines carry what pages and servers hand the client (URLs, titles, error texts): each is cut to
// this many characters here, the one place every line passes, before standard error or a sink.
constexpr std::size_t LINE_CHARS = 500;

std::mutex log_mutex;
std::function<void(std::string_view)> log_sink;
}  // namespace

void log_line(std::string_view line) {
  std::string text = cut_text(line, LINE_CHARS);
  std::lock_guard lock(log_mutex);
  if (log_sink) {
    log_sink(text);
    return;
  }
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void set_log_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(log_mutex);
  log_sink = std::move(sink);
}

}  // namespace tovanu
