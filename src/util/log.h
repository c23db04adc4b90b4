// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The client's log: one plain line per event on standard error, no levels, no time stamps. Lines
// carry what pages and servers hand the client (URLs, titles, error texts), so every line is cut
// to LOG_LINE_CHARS characters here, before it reaches standard error or a sink.
#include <cstddef>
#include <functional>
#include <string_view>

namespace tovanu {

inline constexpr std::size_t LOG_LINE_CHARS = 500;

void log_line(std::string_view line);

// Redirects log lines (tests capture them); an empty function restores standard error.
void set_log_sink(std::function<void(std::string_view)> sink);

}  // namespace tovanu
