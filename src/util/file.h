// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading the small files the client keeps for itself (its list, its window state) at start,
// where nothing may hold it up: only a regular file is opened, and only one under a size limit.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace tovanu {

struct FileRefusal {
  enum class Kind {
    missing,      // nothing at the path
    not_regular,  // a FIFO, socket or device: never opened, as opening or reading it may wait
    too_large,    // over the limit, by its size or by what could be read
    unreadable,   // any other error of the system, a folder included (EISDIR)
  };
  Kind kind;
  std::string text;  // for the log: "not a regular file", "larger than 65536 bytes", the system's text
};

// The bytes of `path` (a symbolic link is followed) when it is a regular file of at most `limit`
// bytes. Never waits on what the file is: no more than `limit` + 1 bytes are read.
std::expected<std::string, FileRefusal> read_small_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace tovanu
