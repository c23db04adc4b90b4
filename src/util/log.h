// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The client's log: one plain line per event on standard error, no levels, no time stamps. Every
// line is cut to a few hundred characters (log.cpp): lines carry what pages hand the client.
#include <functional>
#include <string_view>

namespace tovanu {

void log_line(std::string_view line);

// Redirects log lines (tests capture them); an empty function restores standard error.
void set_log_sink(std::function<void(std::string_view)> sink);

}  // namespace tovanu
