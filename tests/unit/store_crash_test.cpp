// SPDX-License-Identifier: GPL-3.0-or-later
// The server list survives the client being killed while it saves: a child process changes and
// saves the list again and again and is killed with SIGKILL at a random moment; servers.json
// must then hold, readably, either the list before the change in progress or the one after it,
// and what the killed save left behind is one temporary file at most, removed by a later start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "servers/server_list.h"
#include "unit/manual_loop.h"
#include "unit/temp_dir.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;

// Step n of the change sequence: every third step removes the oldest server, the others add
// one. Titles are long so that a save takes long enough to be interrupted half-way.
void apply_step(servers::Registry& state, int n) {
  if (n % 3 == 0) {
    auto list = state.list();
    if (!list.servers.empty()) state.remove(list.servers.front().origin, nullptr);
  } else {
    state.add("https://s" + std::to_string(n) + ".example", std::string(16 * 1024, 'a' + n % 26), nullptr);
  }
}

// Child: loads the list, then runs steps from `first` on, telling the parent through `pipe_fd`
// the number of each step before it starts it. Each step is on disk before the next begins.
// Never returns.
[[noreturn]] void run_child(const std::filesystem::path& file, int first, int pipe_fd) {
  ManualLoop loop;
  servers::Store store(file);
  servers::Registry state(store, servers::load_server_list(store), loop);
  for (int n = first;; ++n) {
    if (::write(pipe_fd, &n, sizeof n) != sizeof n) ::_exit(3);
    apply_step(state, n);
    state.flush();
    loop.run_posted();
  }
}

// The temporary files of saves beside `file`: "<name>.XXXXXX".
std::vector<std::filesystem::path> temporaries(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  const std::string base = file.filename().string() + ".";
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    const auto name = entry.path().filename().string();
    if (name.size() == base.size() + 6 && name.starts_with(base) && !name.ends_with(".bak"))
      found.push_back(entry.path());
  }
  return found;
}

TEST(StoreCrash, AKilledSaveLeavesTheOldOrTheNewList) {
  TempDir dir;
  const auto file = dir / "data" / "servers.json";
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> steps_before_kill(1, 3);
  std::uniform_int_distribution<int> delay_us(0, 8000);

  // lists[n]: the list after n steps, made by the same operations on a registry of its own whose
  // writes fail at once. Each such registry ends before the next fork, so no writer thread runs
  // in this process when it forks.
  std::vector<json> lists{servers::to_json(servers::ServerList{})};
  servers::ServerList last;
  write_file(dir / "scratch", "a file where the scratch registry's directory should be");
  auto extend_to = [&](int n) {
    if (static_cast<int>(lists.size()) > n) return;
    ManualLoop loop;
    servers::Store store(dir / "scratch" / "servers.json");
    servers::Registry scratch(store, last, loop);
    while (static_cast<int>(lists.size()) <= n) {
      apply_step(scratch, static_cast<int>(lists.size()));
      lists.push_back(servers::to_json(scratch.list()));
    }
    last = scratch.list();
  };

  int done = 0;  // steps whose list the file is known to hold
  int interrupted = 0;
  for (int round = 0; round < 100; ++round) {
    const auto left_before = temporaries(file).size();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      run_child(file, done + 1, fds[1]);
    }
    ::close(fds[1]);
    // Kill at a random moment of the child's first, second or third step, however slow the disk.
    int started = done;  // the last step the child began
    for (int wanted = steps_before_kill(random), n; wanted > 0 && ::read(fds[0], &n, sizeof n) == sizeof n; --wanted)
      started = n;
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));  // where to kill, not a wait for an event
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;

    for (int n; ::read(fds[0], &n, sizeof n) == sizeof n;) started = n;
    ::close(fds[0]);

    SCOPED_TRACE("round " + std::to_string(round) + ", killed during step " + std::to_string(started));
    // One save runs at a time, so one kill leaves one temporary file at most.
    ASSERT_LE(temporaries(file).size(), left_before + 1) << "a killed save left more than one temporary file";
    if (started == done) continue;  // killed before its first step
    extend_to(started);
    json held = servers::to_json(servers::ServerList{});  // no file yet: no servers
    if (std::filesystem::exists(file)) {
      auto text = read_file(file);
      auto stored = json::parse(text, nullptr, false);
      ASSERT_TRUE(stored.is_object()) << "servers.json is not readable:\n" << text.substr(0, 200);
      held = {{"servers", stored["servers"]}, {"current", stored["current"]}};
    }
    const bool old_list = held == lists[started - 1];
    const bool new_list = held == lists[started];
    ASSERT_TRUE(old_list || new_list) << "servers.json holds neither the list before nor after the step";
    if (old_list) ++interrupted;

    // What the next start reads is that same list, and nothing was set aside as unreadable.
    servers::Store reread(file);
    EXPECT_EQ(servers::to_json(servers::load_server_list(reread)), held);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".bak"));
    done = new_list ? started : started - 1;
  }
  EXPECT_GT(done, 60) << "the children made too little progress to test anything";
  RecordProperty("steps", done);
  RecordProperty("interrupted_saves", interrupted);

  // A start a while later (temporary files are removed once they are a minute old, since a young
  // one may belong to a save in progress) removes every leftover and reads the same list.
  auto left = temporaries(file);
  RecordProperty("temporary_files_left", static_cast<int>(left.size()));
  for (const auto& path : left)
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  servers::Store later(file);
  EXPECT_EQ(servers::to_json(servers::load_server_list(later)), lists[done]);
  EXPECT_TRUE(temporaries(file).empty());
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".bak"));
}

}  // namespace
}  // namespace tovanu::testing
