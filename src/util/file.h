// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The small files the client keeps for itself (its list, its window state): read at start, where
// nothing may hold it up (only a regular file is opened, and only one under a size limit), and
// rewritten whole and atomically.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "util/result.h"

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

// The file that a write of `path` replaces: `path` itself, or the final target of its chain of
// symbolic links, which may not exist yet.
Result<std::filesystem::path> link_target(const std::filesystem::path& path);

// Writes `bytes` to `path` so that a crash never leaves a half-written file: a temporary sibling
// ("<name>.XXXXXX", mode 0600), fsynced, renamed over the old file, and the directory fsynced.
// Missing folders are made. A symbolic link is written through: its final target is replaced,
// the link stays. Blocks on the disk: for writer threads only.
Status write_file_atomically(const std::filesystem::path& path, const std::string& bytes);

}  // namespace tovanu
