// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The client binary as a process of its own, for tests of what only a whole process shows (one
// instance per session, signals, the end of the process).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "unit/temp_dir.h"

extern char** environ;

namespace tovanu::testing {

// Started in a process group of its own, on the data directories under `dir` (shared by every
// process of one test), its output going to `output`, with `args` after the program. Killed with
// its web processes if the test ends first.
class ClientProcess {
 public:
  ClientProcess(const TempDir& dir, std::filesystem::path output, std::vector<std::string> extra_env = {},
                std::vector<std::string> args = {})
      : output_(std::move(output)) {
    std::vector<std::string> env;
    // An entry of `extra_env` replaces the inherited one of its name (the first of a name counts).
    auto overridden = [&extra_env](const std::string& entry) {
      for (const auto& extra : extra_env) {
        auto name_end = extra.find('=');
        if (name_end != std::string::npos && entry.compare(0, name_end + 1, extra, 0, name_end + 1) == 0) return true;
      }
      return false;
    };
    for (char** it = environ; *it; ++it) {
      std::string entry = *it;
      if (entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("XDG_CACHE_HOME=") ||
          entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("GDK_SCALE=") || overridden(entry))
        continue;
      env.push_back(entry);
    }
    env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (dir / "cache").string());
    env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
    for (auto& entry : extra_env) env.push_back(entry);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::string binary = TOVANU_BINARY;
    std::vector<char*> argv{binary.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, binary.c_str(), &files, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
  }
  ~ClientProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string log() const { return read_file(output_); }
  void signal(int number) { ::kill(pid_, number); }

  // The wait status once the process has ended; none while it runs.
  std::optional<int> ended() {
    if (!status_ && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    }
    return status_;
  }

  std::optional<int> wait_for_end(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_;
};

}  // namespace tovanu::testing
