// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Texts of any length (from pages, servers, the system) cut for the places that show a line or
// two of them: the desktop's notifications and the log.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovanu {

// The text itself when it has at most `max_chars` characters, else its first `max_chars - 1`
// followed by "…". Characters are UTF-8 sequences, never split; an ill-formed byte counts as a
// character of its own, so the result never holds more than 4 * max_chars bytes whatever the input.
std::string cut_text(std::string_view text, std::size_t max_chars);

// UTF-8 text cut to at most `limit` bytes without splitting a character, and without a mark: for
// names whose length the file system counts in bytes, and fields that are cut where they show.
std::string cut_utf8(std::string_view text, std::size_t limit);

}  // namespace tovanu
