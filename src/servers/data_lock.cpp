// SPDX-License-Identifier: GPL-3.0-or-later
#include "servers/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tovanu::servers {

DataLock::DataLock(const std::filesystem::path& folder) {
  const auto file = folder / FILE_NAME;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    problem_ = "cannot make " + folder.string() + ": " + ec.message();
    return;
  }
  // Close-on-exec, so that no program the client starts keeps the folder after the client has
  // gone; no link followed and no wait on a FIFO put in the lock file's place.
  fd_ = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd_ < 0) {
    problem_ = "cannot open " + file.string() + ": " + std::strerror(errno);
    return;
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    problem_ = file.string() + " is not a regular file";
  } else if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    state_ = State::held;
    return;
  } else if (errno == EWOULDBLOCK) {
    state_ = State::in_use;
  } else {
    problem_ = "cannot lock " + file.string() + ": " + std::strerror(errno);
  }
  ::close(std::exchange(fd_, -1));
}

DataLock::~DataLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tovanu::servers
