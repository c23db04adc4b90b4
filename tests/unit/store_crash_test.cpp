// The server list survives the client being killed while it saves: a child process changes and
// saves the list again and again and is killed with SIGKILL at a random moment; servers.json
// must then hold, readably, either the list before the change in progress or the one after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "servers/server_list.h"
#include "unit/temp_dir.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;

// Step n of the change sequence: every third step removes the oldest server, the others add
// one. Titles are long so that a save takes long enough to be interrupted half-way.
void apply_step(servers::AppState& state, int n) {
  if (n % 3 == 0) {
    auto list = state.list();
    if (!list.servers.empty()) (void)state.remove(list.servers.front().origin);
  } else {
    (void)state.add("https://s" + std::to_string(n) + ".example", std::string(16 * 1024, 'a' + n % 26));
  }
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Child: loads the list, then runs steps from `first` on, telling the parent through `pipe_fd`
// the number of each step before it starts it. Never returns.
[[noreturn]] void run_child(const std::filesystem::path& file, int first, int pipe_fd) {
  servers::Store store(file);
  servers::AppState state(store, servers::load_server_list(store));
  for (int n = first;; ++n) {
    if (::write(pipe_fd, &n, sizeof n) != sizeof n) ::_exit(3);
    apply_step(state, n);
  }
}

TEST(StoreCrash, AKilledSaveLeavesTheOldOrTheNewList) {
  TempDir dir;
  const auto file = dir / "data" / "servers.json";
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> steps_before_kill(1, 3);
  std::uniform_int_distribution<int> delay_us(0, 8000);

  // lists[n]: the list after n steps, made by the same operations on a store of its own.
  servers::Store scratch_store(dir / "scratch" / "servers.json");
  servers::AppState scratch(scratch_store, {});
  std::vector<json> lists{servers::to_json(scratch.list())};
  auto list_at = [&](int n) -> const json& {
    while (static_cast<int>(lists.size()) <= n) {
      apply_step(scratch, static_cast<int>(lists.size()));
      lists.push_back(servers::to_json(scratch.list()));
    }
    return lists[n];
  };

  int done = 0;  // steps whose list the file is known to hold
  int interrupted = 0;
  for (int round = 0; round < 100; ++round) {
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
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;

    for (int n; ::read(fds[0], &n, sizeof n) == sizeof n;) started = n;
    ::close(fds[0]);

    SCOPED_TRACE("round " + std::to_string(round) + ", killed during step " + std::to_string(started));
    if (started == done) continue;  // killed before its first step
    json held = servers::to_json(servers::ServerList{});  // no file yet: no servers
    if (std::filesystem::exists(file)) {
      auto text = read_all(file);
      auto stored = json::parse(text, nullptr, false);
      ASSERT_TRUE(stored.is_object()) << "servers.json is not readable:\n" << text.substr(0, 200);
      held = {{"servers", stored["servers"]}, {"current", stored["current"]}};
    }
    const bool old_list = held == list_at(started - 1);
    const bool new_list = held == list_at(started);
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
  // A save killed half-way leaves its temporary file behind; nothing removes it later.
  int leftovers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    if (entry.path().filename().string().starts_with("servers.json.")) ++leftovers;
  RecordProperty("temporary_files_left", leftovers);
}

}  // namespace
}  // namespace tovanu::testing
