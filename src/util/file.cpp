// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tovanu {
namespace {

std::unexpected<FileRefusal> refuse(FileRefusal::Kind kind, std::string text) {
  return std::unexpected(FileRefusal{kind, std::move(text)});
}

std::unexpected<FileRefusal> system_error(int err) {
  return refuse(err == ENOENT ? FileRefusal::Kind::missing : FileRefusal::Kind::unreadable, std::strerror(err));
}

std::unexpected<FileRefusal> larger_than(std::size_t limit) {
  return refuse(FileRefusal::Kind::too_large, "larger than " + std::to_string(limit) + " bytes");
}

}  // namespace

std::expected<std::string, FileRefusal> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  // Looked at before it is opened: opening a FIFO can wait for a writer, and even a non-blocking
  // open would let a waiting writer through.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return system_error(errno);
  if (S_ISDIR(info.st_mode)) return system_error(EISDIR);  // as reading it would fail
  if (!S_ISREG(info.st_mode)) return refuse(FileRefusal::Kind::not_regular, "not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return larger_than(limit);

  // Non-blocking all the same, and checked again: the path may have changed in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return system_error(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &info) != 0) return system_error(errno);
  if (!S_ISREG(info.st_mode)) return refuse(FileRefusal::Kind::not_regular, "not a regular file");

  // The file may grow while it is read: one byte past the limit is enough to know.
  std::string bytes(std::min<std::uintmax_t>(static_cast<std::uintmax_t>(info.st_size), limit) + 1, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done == bytes.size() && done <= limit) bytes.resize(std::min(limit + 1, bytes.size() * 2));
  }
  if (done > limit) return larger_than(limit);
  bytes.resize(done);
  return bytes;
}

}  // namespace tovanu
