// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tovanu {
namespace {

std::unexpected<FileRefusal> refuse(FileRefusal::Kind kind, std::string text) {
  return std::unexpected(FileRefusal{kind, std::move(text)});
}

// Only ENOENT counts as missing; every other errno, such as EACCES or ENOTDIR, becomes unreadable
// with the system's text.
std::unexpected<FileRefusal> system_error(int err) {
  return refuse(err == ENOENT ? FileRefusal::Kind::missing : FileRefusal::Kind::unreadable, std::strerror(err));
}

namespace fs = std::filesystem;

// Symbolic links followed before giving up, as the kernel does (ELOOP).
constexpr int MAX_LINK_HOPS = 40;

std::string os_error(const std::string& what, const fs::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

std::unexpected<FileRefusal> larger_than(std::size_t limit) {
  return refuse(FileRefusal::Kind::too_large, "larger than " + std::to_string(limit) + " bytes");
}

}  // namespace

std::expected<std::string, FileRefusal> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  // Looked at before it is opened: opening a FIFO can wait for a writer, and even a non-blocking
  // open would let a waiting writer through.
  struct stat info {};
  // stat follows symbolic links, so a link whose target is gone ends here as missing.
  if (::stat(path.c_str(), &info) != 0) return system_error(errno);
  if (S_ISDIR(info.st_mode)) return system_error(EISDIR);  // as reading it would fail
  if (!S_ISREG(info.st_mode)) return refuse(FileRefusal::Kind::not_regular, "not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return larger_than(limit);

  // Non-blocking all the same, and checked again: the path may have changed in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return system_error(errno);
  // Declared only once fd is known to be valid, so each return below closes it exactly once.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Asks the descriptor, not the path, so the type and the size used below belong to the file that
  // was really opened.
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
    // A full buffer within the limit means the file may hold more than its size told, so the
    // buffer doubles, up to limit + 1. With a limit of 100 and a size of 10 it grows 11, 22, 44,
    // 88, 101; once 101 bytes are in, the loop ends and the file is refused.
    if (done == bytes.size() && done <= limit) bytes.resize(std::min(limit + 1, bytes.size() * 2));
  }
  if (done > limit) return larger_than(limit);
  bytes.resize(done);
  return bytes;
}

Result<fs::path> link_target(const fs::path& path) {
  fs::path current = path;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) break;  // missing or unreadable: not a link
    // Tested after finding another link, so a chain of exactly 40 links still resolves and the
    // 41st fails.
    if (hops == MAX_LINK_HOPS) return fail(os_error("cannot write", path, ELOOP));
    fs::path next = fs::read_symlink(current, ec);
    if (ec) return fail("cannot write " + path.string() + ": " + ec.message());
    // A relative target counts from the folder of its link, not the working directory: "a/link"
    // pointing to "b/c" gives "a/b/c".
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  if (current == path) return path;
  std::error_code ec;
  // The weak form accepts a final target that does not exist yet; if it fails, the uncanonicalised
  // path serves.
  auto resolved = fs::weakly_canonical(current, ec);
  return ec ? current : resolved;
}

Status write_file_atomically(const fs::path& path, const std::string& bytes) {
  auto resolved = link_target(path);
  if (!resolved) return fail(resolved.error());
  const fs::path& target = *resolved;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail("cannot create " + target.parent_path().string() + ": " + ec.message());

  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  std::string tmp_template = (target.parent_path() / (target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmp_template.data());
  if (fd < 0) return fail(os_error("cannot write", target, errno));
  fs::path tmp(tmp_template);
  // Takes the error as a value, since close and unlink may overwrite errno before the message is
  // built.
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(os_error("cannot write", target, err));
  };
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete content.
  if (::fsync(fd) != 0) return abandon(errno);
  // Does not go through abandon, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error("cannot write", target, err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error("cannot write", target, err));
  }
  // Syncing the folder makes the rename itself last through a crash. The new content is already in
  // place, so a failure here does not change the result.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace tovanu
