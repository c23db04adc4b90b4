// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One client per data folder. Two clients on one folder would each write the server list, the
// window's state and the engine's site data, and the last to quit would undo the other's changes;
// a second start in the same session hands over to the first on the session bus, but one in
// another session (ssh, sudo, a broken bus address) cannot. So the client holds an advisory lock
// (flock) on a file in the folder while it runs. The lock goes with the process, however it ends,
// and never with the programs it starts (web processes): their descriptor is closed at exec.
#include <filesystem>
#include <string>

namespace tovanu::servers {

class DataLock {
 public:
  static constexpr const char* FILE_NAME = "client.lock";

  enum class State {
    held,         // this process holds the folder
    in_use,       // another process holds it
    unavailable,  // the lock cannot be taken here (see problem())
  };

  // Takes the lock on `folder` without waiting, making the folder and the empty lock file when
  // they are missing. Touches nothing when another process holds it.
  explicit DataLock(const std::filesystem::path& folder);
  ~DataLock();  // lets the lock go
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

  State state() const { return state_; }
  const std::string& problem() const { return problem_; }

 private:
  int fd_ = -1;
  State state_ = State::unavailable;
  std::string problem_;
};

}  // namespace tovanu::servers
