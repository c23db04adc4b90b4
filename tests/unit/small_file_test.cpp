// SPDX-License-Identifier: GPL-3.0-or-later
// The client's own small files at start: only regular files under a size limit are read, so a
// FIFO or a huge file in their place neither holds up the start nor loses anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "unit/app_fixture.h"
#include "util/file.h"

namespace tovanu::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = FileRefusal::Kind;

void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno); }

// A sparse file of `size` bytes: it takes no room on the disk, but reading it would.
void make_sparse(const fs::path& path, std::uintmax_t size) {
  write_file(path, "");
  fs::resize_file(path, size);
}

TEST(ReadSmallFile, ReadsOnlyRegularFilesUnderTheLimit) {
  TempDir dir;
  write_file(dir / "small", "abc");
  write_file(dir / "at-limit", std::string(16, 'x'));
  write_file(dir / "over-limit", std::string(17, 'x'));
  write_file(dir / "empty", "");
  make_sparse(dir / "huge", 500ull << 20);
  fs::create_directory(dir / "folder");
  make_fifo(dir / "fifo");
  fs::create_symlink(dir / "small", dir / "link");
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");

  struct Case {
    fs::path path;
    std::expected<std::string, Kind> want;
  } cases[] = {
      {dir / "small", "abc"},
      {dir / "at-limit", std::string(16, 'x')},
      {dir / "empty", ""},
      {dir / "link", "abc"},
      {dir / "over-limit", std::unexpected(Kind::too_large)},
      {dir / "huge", std::unexpected(Kind::too_large)},
      {dir / "missing", std::unexpected(Kind::missing)},
      {dir / "folder", std::unexpected(Kind::unreadable)},
      {dir / "fifo", std::unexpected(Kind::not_regular)},  // a blocking open would never return here
      {dir / "link-to-fifo", std::unexpected(Kind::not_regular)},
      {"/dev/zero", std::unexpected(Kind::not_regular)},  // endless
  };
  for (const auto& c : cases) {
    auto read = read_small_file(c.path, 16);
    if (c.want) {
      EXPECT_EQ(read, *c.want) << c.path;
    } else {
      ASSERT_FALSE(read) << c.path;
      EXPECT_EQ(read.error().kind, c.want.error()) << c.path;
    }
  }
  EXPECT_EQ(read_small_file(dir / "over-limit", 16).error().text, "larger than 16 bytes");
  EXPECT_EQ(read_small_file(dir / "fifo", 16).error().text, "not a regular file");
}

// Should a reader open one of `fifos`, it waits there for a writer for ever. Past the deadline
// this plays the writer (opens each FIFO for writing and closes it at once), so that such a
// reader reads an empty file and the test fails instead of hanging.
class FifoWatchdog {
 public:
  FifoWatchdog(std::vector<fs::path> fifos, std::chrono::seconds deadline)
      : fifos_(std::move(fifos)), thread_([this, deadline] { run(deadline); }) {}
  ~FifoWatchdog() { release(); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  void run(std::chrono::seconds deadline) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, deadline, [&] { return released_; })) return;
    fired_ = true;
    while (!changed_.wait_for(lock, 50ms, [&] { return released_; })) {
      for (const auto& fifo : fifos_) {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // fails while nobody reads
        if (fd >= 0) ::close(fd);
      }
    }
  }

  std::vector<fs::path> fifos_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::atomic<bool> fired_ = false;
  std::thread thread_;
};

class StartFilesTest : public AppTest {
 protected:
  // What the start uses when it has nothing to go by: no servers, the window as defined.
  void expect_defaults() {
    EXPECT_EQ(app->registry()->count(), 0u);
    ASSERT_TRUE(host.window_definition);
    EXPECT_EQ(host.window_definition->width,
              app::fit_window(webview::WindowDefinition{}, std::nullopt, host.work_areas()).width);
    EXPECT_EQ(host.window_definition->x, std::nullopt);
  }
};

TEST_F(StartFilesTest, FifosInPlaceOfTheFilesDoNotHoldUpTheStart) {
  make_fifo(dir / "servers.json");
  make_fifo(dir / "window.json");
  FifoWatchdog watchdog({dir / "servers.json", dir / "window.json"}, 20s);
  start();
  watchdog.release();
  EXPECT_FALSE(watchdog.fired()) << "the start waited on a FIFO";
  expect_defaults();
  EXPECT_TRUE(logged("ignored the server list in " + (dir / "servers.json").string() + ": not a regular file"));
  EXPECT_TRUE(logged("ignored the window state in " + (dir / "window.json").string() + ": not a regular file"));
  // Nothing is written for having started.
  app.reset();
  EXPECT_TRUE(fs::is_fifo(dir / "servers.json"));
  EXPECT_TRUE(fs::is_fifo(dir / "window.json"));
}

TEST_F(StartFilesTest, HugeFilesAreLeftUnreadAndTheListIsKeptAside) {
  const std::uintmax_t huge = 500ull << 20;
  make_sparse(dir / "servers.json", huge);
  make_sparse(dir / "window.json", huge);
  start();
  expect_defaults();
  EXPECT_TRUE(logged("ignored the server list in " + (dir / "servers.json").string() + ": larger than " +
                     std::to_string(servers::STORE_MAX_BYTES) + " bytes"));
  EXPECT_TRUE(logged("ignored the window state in " + (dir / "window.json").string() + ": larger than " +
                     std::to_string(app::WINDOW_STATE_MAX_BYTES) + " bytes"));
  EXPECT_EQ(fs::file_size(dir / "servers.json"), huge) << "not rewritten for having started";

  // The first save moves the list it could not read aside, whole, and writes the new one.
  ASSERT_TRUE(store->save({{{"https://a.example", "A", std::nullopt}}, std::nullopt}));
  EXPECT_EQ(fs::file_size(dir / "servers.json.bak"), huge);
  EXPECT_TRUE(logged("kept the server list that was too large to read as " + (dir / "servers.json.bak").string()));
  EXPECT_EQ(servers::Store(dir / "servers.json").open().list.servers.size(), 1u);
}

}  // namespace
}  // namespace tovanu::testing
