// SPDX-License-Identifier: GPL-3.0-or-later
// One client per data folder: the lock is taken without waiting, refused while another holds it
// (touching nothing), and never kept by a program the client started.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <thread>

#include <filesystem>
#include <optional>

#include "servers/data_lock.h"
#include "unit/temp_dir.h"

extern char** environ;

namespace tovanu::testing {
namespace {

namespace fs = std::filesystem;
using servers::DataLock;

TEST(DataLockTest, OneHolderAtATimeAndARefusalTouchesNothing) {
  TempDir dir;
  const auto folder = dir / "data" / "social.tovanu.Desktop";
  std::optional<DataLock> first;
  first.emplace(folder);  // the folder is made on the first start
  ASSERT_EQ(first->state(), DataLock::State::held) << first->problem();
  const auto written = fs::last_write_time(folder / DataLock::FILE_NAME);

  {
    DataLock second(folder);
    EXPECT_EQ(second.state(), DataLock::State::in_use);
  }
  EXPECT_EQ(fs::last_write_time(folder / DataLock::FILE_NAME), written);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  first.reset();
  DataLock again(folder);
  EXPECT_EQ(again.state(), DataLock::State::held) << again.problem();
}

TEST(DataLockTest, AProgramTheClientStartedDoesNotKeepTheFolder) {
  TempDir dir;
  std::optional<DataLock> lock;
  lock.emplace(dir.path());
  ASSERT_EQ(lock->state(), DataLock::State::held);
  // A child that inherits every descriptor the client leaves open across exec, as the engine
  // starts its web processes, and outlives the lock's holder.
  pid_t child = -1;
  char sleep_name[] = "sleep", seconds[] = "60";
  char* argv[] = {sleep_name, seconds, nullptr};
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  lock.reset();
  // A fork of another thread of this process (the test binary has many) holds a copy of every
  // descriptor until its exec; such a holder goes within moments, the sleeping child would not.
  std::optional<DataLock> next;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
    next.emplace(dir.path());
    if (next->state() == DataLock::State::held || std::chrono::steady_clock::now() > deadline) break;
    next.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(next->state(), DataLock::State::held);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(DataLockTest, ALockFileThatIsNoPlainFileIsNotUsed) {
  TempDir dir;
  const auto folder = dir / "data";
  fs::create_directories(folder);
  // A link to a file that does not exist would make that file; a FIFO would block the open.
  fs::create_symlink(dir / "elsewhere", folder / DataLock::FILE_NAME);
  EXPECT_EQ(DataLock(folder).state(), DataLock::State::unavailable);
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  fs::remove(folder / DataLock::FILE_NAME);
  ASSERT_EQ(::mkfifo((folder / DataLock::FILE_NAME).c_str(), 0600), 0);
  DataLock fifo(folder);
  EXPECT_EQ(fifo.state(), DataLock::State::unavailable);
  EXPECT_NE(fifo.problem().find("not a regular file"), std::string::npos) << fifo.problem();
}

}  // namespace
}  // namespace tovanu::testing
