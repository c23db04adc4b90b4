// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/user_input.h"

#include "util/log.h"

namespace tovanu::pages {

// The serial is one counter for all pages and rises before it is stored, so the first input gets 1
// and two inputs at the same loop time still differ.
void UserInput::on_input(webview::PageId page) { last_[page] = Mark{loop_.now(), ++serial_}; }

void UserInput::forget(webview::PageId page) { last_.erase(page); }

std::optional<std::uint64_t> UserInput::recent(webview::PageId page, std::chrono::milliseconds within) const {
  auto it = last_.find(page);
  if (it == last_.end() || loop_.now() - it->second.at > within) return std::nullopt;
  return it->second.serial;
}

void RefusalLog::refused(webview::PageId page, const std::string& line) {
  auto now = loop_.now();
  auto it = pages_.find(page);
  // Left-out lines do not move `at`. With a 10 s interval, refusals at 0, 3, 7 and 12 s log at 0
  // and at 12, the latter with "2 more".
  if (it != pages_.end() && now - it->second.at < interval_) {
    ++it->second.left_out;
    return;
  }
  std::uint64_t left_out = it == pages_.end() ? 0 : it->second.left_out;
  pages_[page] = Logged{now, 0};
  log_line(left_out ? line + " (and " + std::to_string(left_out) + " more refused before)" : line);
}

}  // namespace tovanu::pages
