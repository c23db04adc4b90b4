#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "pages/maintenance.h"
#include "pages/pages.h"
#include "unit/pages_fixture.h"

namespace tovanu::pages {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string A = "https://alpha.localhost";
const std::string B = "https://beta.localhost:8443";

TEST(ReadToolbarBuild, TakesTheFirstQuotedValueAfterTheKey) {
  struct Case {
    std::string text;
    std::optional<std::string> build;
  };
  const Case cases[] = {
      {R"(<script>window.cfg={"toolbarBuild":"2024.5.1"}</script>)", "2024.5.1"},
      {R"("toolbarBuild" : "abc")", "abc"},
      {"\"toolbarBuild\"\n\t:\r\n \"abc\"", "abc"},
      {R"({"toolbarBuild":"first","toolbarBuild":"second"})", "first"},
      {R"("toolbarBuild":"a\"b")", "a\\"},
      {R"("toolbarBuild":"")", std::nullopt},
      {R"("toolbarBuild":42)", std::nullopt},
      {R"("toolbarBuild":null)", std::nullopt},
      {R"("toolbarBuild" "abc")", std::nullopt},
      {R"("toolbarBuild":"unterminated)", std::nullopt},
      {R"("toolbarBuild")", std::nullopt},
      {R"(toolbarBuild:"abc")", std::nullopt},
      {R"({"otherBuild":"abc"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_toolbar_build(c.text), c.build) << c.text;
}

class MaintenanceTest : public testing::PageHostTest {
 protected:
  MaintenanceTest() { use_servers({{A, "Alpha", std::nullopt}, {B, "Beta", std::nullopt}}); }

  // A page of `origin` that is hidden (since now) or in front, with a known build.
  void add_page(const std::string& origin, const std::string& label, bool hidden,
                std::optional<std::string> build = std::nullopt) {
    host.pages[label] = testing::FakeHost::FakePage{origin + "/", !hidden, false, 1, 0};
    std::lock_guard lock(ctx.pages->mutex);
    ctx.pages->pages[origin] = Page{label, std::move(build), hidden ? std::optional(clock) : std::nullopt, false};
    if (!hidden) ctx.pages->visible = origin;
  }

  Page entry(const std::string& origin) {
    std::lock_guard lock(ctx.pages->mutex);
    return ctx.pages->pages.at(origin);
  }
};

TEST_F(MaintenanceTest, AHiddenPageIsClosedAfterAnHourWithItsLastPageSavedFirst) {
  ASSERT_TRUE(open_server_page(ctx, A));
  ASSERT_TRUE(open_server_page(ctx, B));  // A hidden from now on
  host.pages["server-1"].url = A + "/where/i/was";

  clock += 59min;
  close_idle_pages(ctx);
  EXPECT_TRUE(host.has_page("server-1"));

  clock += 1min;
  host.calls.clear();
  close_idle_pages(ctx);
  EXPECT_FALSE(host.has_page("server-1"));
  EXPECT_EQ(label_of(A), "");
  EXPECT_EQ(last_url(A), A + "/where/i/was");
  EXPECT_NE(testing::read_file(store.path()).find(A + "/where/i/was"), std::string::npos);

  // The page in front stays, however long; the start page has no entry and is never touched.
  clock += 1000h;
  close_idle_pages(ctx);
  EXPECT_TRUE(host.has_page("server-2"));
  EXPECT_TRUE(host.has_page("start"));
  EXPECT_THAT(host.calls, ElementsAre("close server-1"));

  // Reopening creates a fresh page, with a new number, where the user was.
  ASSERT_TRUE(open_server_page(ctx, A));
  EXPECT_EQ(label_of(A), "server-3");
  EXPECT_EQ(host.pages["server-3"].url, A + "/where/i/was");
}

TEST_F(MaintenanceTest, AFailedCloseOfAnIdlePageIsLogged) {
  add_page(A, "server-1", true);
  clock += PAGE_IDLE_LIMIT;
  host.failing = {"close"};
  close_idle_pages(ctx);
  EXPECT_THAT(log_lines(), ElementsAre("cannot close the idle page of " + A + ": close failed"));
  EXPECT_EQ(label_of(A), "");
}

TEST_F(MaintenanceTest, ANewBuildReloadsAHiddenPageAtOnce) {
  add_page(A, "server-1", true, "b1");
  apply_page_build(ctx, A, "b1");
  EXPECT_EQ(host.pages["server-1"].reloads, 0);

  apply_page_build(ctx, A, "b2");
  EXPECT_EQ(host.pages["server-1"].reloads, 1);
  EXPECT_EQ(entry(A).build, "b2");
  EXPECT_FALSE(entry(A).reload_pending);

  host.failing = {"reload"};
  apply_page_build(ctx, A, "b3");
  EXPECT_THAT(log_lines(), ElementsAre("cannot reload the page of " + A + ": reload failed"));
  EXPECT_EQ(entry(A).build, "b3");
}

TEST_F(MaintenanceTest, ANewBuildForThePageInFrontWaitsUntilTheUserSwitchesAway) {
  ASSERT_TRUE(open_server_page(ctx, A));
  apply_page_build(ctx, A, "b1");  // first reading: the page was loaded from it
  EXPECT_FALSE(entry(A).reload_pending);

  apply_page_build(ctx, A, "b2");
  EXPECT_EQ(host.pages["server-1"].reloads, 0);
  EXPECT_TRUE(entry(A).reload_pending);

  host.calls.clear();
  ASSERT_TRUE(open_server_page(ctx, B));
  EXPECT_EQ(host.pages["server-1"].reloads, 1);
  EXPECT_FALSE(entry(A).reload_pending);
  auto reload = std::find(host.calls.begin(), host.calls.end(), "reload server-1");
  auto hide = std::find(host.calls.begin(), host.calls.end(), "hide server-1");
  EXPECT_LT(reload, hide);

  // Switching back does not reload it again.
  ASSERT_TRUE(open_server_page(ctx, A));
  EXPECT_EQ(host.pages["server-1"].reloads, 1);
}

TEST_F(MaintenanceTest, AFailedPendingReloadIsLoggedAndThePageIsStillHidden) {
  ASSERT_TRUE(open_server_page(ctx, A));
  apply_page_build(ctx, A, "b1");
  apply_page_build(ctx, A, "b2");
  host.failing = {"reload"};
  show_start_page(ctx);
  EXPECT_THAT(log_lines(), ElementsAre("cannot reload the page of " + A + ": reload failed"));
  EXPECT_FALSE(host.pages["server-1"].visible);
}

TEST_F(MaintenanceTest, TheFirstBuildOfANewPageReloadsNothing) {
  add_page(A, "server-1", true);
  apply_page_build(ctx, A, "b1");
  apply_page_build(ctx, "https://unknown.localhost", "b1");
  EXPECT_EQ(host.pages["server-1"].reloads, 0);
  EXPECT_EQ(entry(A).build, "b1");
}

// A stand-in server root page on loopback.
class RootPageServer {
 public:
  RootPageServer() {
    http.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      if (on_request) on_request();
      auto until = std::chrono::steady_clock::now() + delay.load();
      while (!stopping && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
      res.status = status.load();
      std::lock_guard lock(mutex);
      res.set_content(body, "text/html");
    });
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~RootPageServer() {
    stopping = true;
    http.stop();
    thread.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  void serve_build(const std::string& build) {
    std::lock_guard lock(mutex);
    body = "<html><script>var config = {\"toolbarBuild\": \"" + build + "\"};</script></html>";
  }

  std::atomic<int> status{200};
  std::atomic<std::chrono::milliseconds> delay{0ms};
  std::atomic<int> requests{0};
  std::function<void()> on_request;

 private:
  httplib::Server http;
  int port = 0;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::string body;
};

class BuildCheckTest : public MaintenanceTest {
 protected:
  BuildCheckTest() {
    use_servers({{server.origin(), "Local", std::nullopt}});
    add_page(server.origin(), "server-1", true, "b1");
    server.serve_build("b2");
  }

  // Runs the check on a worker while this thread serves the main-thread steps.
  void check() {
    auto done = std::async(std::launch::async, [this] { check_page_build(ctx, server.origin()); });
    ASSERT_TRUE(host.pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }));
  }

  RootPageServer server;
};

TEST_F(BuildCheckTest, ANewBuildOnTheRootPageReloadsTheHiddenPage) {
  check();
  EXPECT_EQ(server.requests, 1);
  EXPECT_EQ(entry(server.origin()).build, "b2");
  EXPECT_EQ(host.pages["server-1"].reloads, 1);
}

TEST_F(BuildCheckTest, AnErrorStatusOrASlowAnswerLeavesThePageAlone) {
  ctx.http.timeout = 300ms;
  server.status = 500;
  check();
  server.status = 200;
  server.delay = 1500ms;
  check();
  EXPECT_EQ(server.requests, 2);
  EXPECT_EQ(entry(server.origin()).build, "b1");
  EXPECT_EQ(host.pages["server-1"].reloads, 0);
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(BuildCheckTest, TheTaskClosesIdlePagesEveryTickAndChecksBuildsEveryTenth) {
  add_page(A, "server-2", true);
  clock += PAGE_IDLE_LIMIT;
  // Keep the loopback server's page from going idle: it is the one whose build is checked.
  {
    std::lock_guard lock(ctx.pages->mutex);
    ctx.pages->pages[server.origin()].hidden_since = clock;
  }
  Maintenance maintenance(ctx, 5ms);
  std::atomic<std::uint64_t> ticks_at_first_request{0};
  server.on_request = [&] {
    if (ticks_at_first_request == 0) ticks_at_first_request = maintenance.ticks();
  };
  maintenance.start();

  ASSERT_TRUE(host.pump_until([&] { return maintenance.ticks() >= 1; }));
  EXPECT_FALSE(host.has_page("server-2"));
  ASSERT_TRUE(host.pump_until([&] { return host.pages["server-1"].reloads == 1; }));
  maintenance.stop();

  EXPECT_EQ(ticks_at_first_request, BUILD_CHECK_EVERY);
  EXPECT_EQ(entry(server.origin()).build, "b2");
}

TEST_F(MaintenanceTest, StopEndsTheTaskAtOnceEvenWhileItWaitsForTheMainThread) {
  auto started = std::chrono::steady_clock::now();
  {
    Maintenance waiting(ctx, PAGE_TIMER_PERIOD);
    waiting.start();
    waiting.stop();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // a hang, not a speed goal

  // A tick whose main-thread step nobody runs: stop() must not wait for it.
  add_page(A, "server-1", true);
  clock += PAGE_IDLE_LIMIT;
  Maintenance ticking(ctx, 1ms);
  ticking.start();
  std::this_thread::sleep_for(50ms);
  ticking.stop();
  EXPECT_EQ(ticking.ticks(), 0u);
  // The queued step, run late, leaves everything alone.
  host.run_posted();
  EXPECT_TRUE(host.has_page("server-1"));
}

}  // namespace
}  // namespace tovanu::pages
