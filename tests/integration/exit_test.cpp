// SPDX-License-Identifier: GPL-3.0-or-later
// The real client process ends when its window closes, even while a request of its own waits
// for a server that does not answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "integration/client_process.h"
#include "unit/loopback_server.h"
#include "unit/temp_dir.h"

namespace tovanu::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The server's side of the test, shared with the handlers, which may outlive a failed test's
// checks: they only ever wait on these flags.
struct Signals {
  std::atomic<bool> build_check_waiting{false};  // the client's own request for the root page
  std::atomic<bool> page_waiting{false};         // the page asking whether to close the window
  std::atomic<bool> close_now{false};
  std::atomic<bool> ending{false};
};

// A page that moves to another address of its own, then closes the window when the server says
// so. Its question waits at the server until then.
const char* PAGE = R"(<!doctype html><title>hold</title><script>
  history.replaceState(null, '', '/moved/on?x=1');
  fetch('/close-now').then(r => r.text()).then(t => {
    if (t === 'yes') window.__TOVANU_DESKTOP__.windowControls.close();
  });
</script>)";

TEST(ExitTest, ClosingTheWindowWhileABuildCheckWaitsEndsTheProcessAtOnce) {
  auto signals = std::make_shared<Signals>();
  LoopbackServer site;
  site.http.set_keep_alive_max_count(1);
  auto hold = [signals](std::atomic<bool>& until) {
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (!until && !signals->ending && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
  };
  site.http.Get(R"(/.*)", [signals, hold](const httplib::Request& req, httplib::Response& res) {
    // The engine names itself; the client's own requests carry no user agent of a browser.
    const bool from_page = req.get_header_value("User-Agent").find("Mozilla") != std::string::npos;
    if (req.path == "/close-now") {
      signals->page_waiting = true;
      hold(signals->close_now);
      return res.set_content(signals->close_now ? "yes" : "no", "text/plain");
    }
    if (req.path == "/" && !from_page) {
      // The build check: never answered while the client runs.
      signals->build_check_waiting = true;
      hold(signals->ending);
      return;
    }
    if (req.path.starts_with("/api/")) {
      res.status = 404;
      return;
    }
    res.set_content(PAGE, "text/html");
  });
  site.start();
  struct EndHandlers {
    std::shared_ptr<Signals> signals;
    ~EndHandlers() { signals->ending = true; }
  } end_handlers{signals};  // before the server stops, which waits for its handlers

  TempDir dir;
  const std::string origin = site.origin();
  const auto store = dir / "data" / "social.tovanu.Desktop" / "servers.json";
  write_file(store, json{{"servers", {{{"origin", origin}, {"title", "Hold"}, {"last_url", origin + "/deep/place"}}}},
                         {"current", origin}}
                        .dump());

  ClientProcess client(dir, dir / "client.log");
  ASSERT_TRUE(client.started());
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!(signals->build_check_waiting && signals->page_waiting) && !client.ended() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(client.ended()) << read_file(dir / "client.log");
  ASSERT_TRUE(signals->build_check_waiting) << "the client's build check never came";
  ASSERT_TRUE(signals->page_waiting) << "the page never loaded";

  // The page closes the window while the build check waits. The client's request limit is 10 s;
  // the old client hung until it ran out. The process must end long before that.
  const auto asked = std::chrono::steady_clock::now();
  signals->close_now = true;
  auto status = client.wait_for_end(60s);
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(status) << "the client did not end\n" << read_file(dir / "client.log");
  EXPECT_LT(took, 6s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n"
                                                               << read_file(dir / "client.log");
  RecordProperty("exit_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  auto saved = json::parse(read_file(store), nullptr, false);
  EXPECT_EQ(saved["current"], origin) << saved.dump();
  EXPECT_EQ(saved["servers"][0]["last_url"], origin + "/moved/on?x=1") << saved.dump();
}

}  // namespace
}  // namespace tovanu::testing
