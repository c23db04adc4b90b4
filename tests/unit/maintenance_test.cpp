// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "http/client.h"
#include "instance/build_check.h"
#include "pages/maintenance.h"
#include "unit/loopback_server.h"
#include "unit/pages_fixture.h"
#include "unit/test_origin.h"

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
  for (const auto& c : cases) EXPECT_EQ(instance::read_toolbar_build(c.text), c.build) << c.text;
}

class MaintenanceTest : public testing::PageHostTest {
 protected:
  MaintenanceTest() { use_servers({{A, "Alpha", std::nullopt}, {B, "Beta", std::nullopt}}); }

  void open(const std::string& origin) {
    ASSERT_TRUE(pages->open_server_page(as_origin(origin)));
    settle();
  }
  // A's page, hidden behind B's since now, loaded from build `build` when given.
  void hidden_a(std::optional<std::string> build = std::nullopt) {
    open(A);
    if (build) pages->apply_page_build(as_origin(A), *build);
    open(B);
  }
  const Page& entry(const std::string& origin) { return *page_of(origin); }
};

TEST_F(MaintenanceTest, AHiddenPageIsClosedAfterAnHourWithItsLastPageSavedFirst) {
  open(A);
  open(B);  // A hidden from now on
  host.page("server-1").url = A + "/where/i/was";

  loop.advance(59min);
  pages->close_idle_pages(PAGE_IDLE_LIMIT);
  EXPECT_TRUE(host.has_page("server-1"));

  loop.advance(1min);
  host.calls.clear();
  pages->close_idle_pages(PAGE_IDLE_LIMIT);
  EXPECT_FALSE(host.has_page("server-1"));
  EXPECT_EQ(label_of(A), "");
  EXPECT_EQ(last_url(A), A + "/where/i/was");
  flush();
  EXPECT_NE(testing::read_file(store.path()).find(A + "/where/i/was"), std::string::npos);

  // The page in front stays, however long; the start page is never touched.
  loop.advance(1000h);
  pages->close_idle_pages(PAGE_IDLE_LIMIT);
  EXPECT_TRUE(host.has_page("server-2"));
  EXPECT_TRUE(host.has_page("start"));
  EXPECT_THAT(host.calls, ElementsAre("close server-1"));

  // Reopening creates a fresh page, with a new number, where the user was.
  open(A);
  EXPECT_EQ(label_of(A), "server-3");
  EXPECT_EQ(host.page("server-3").url, A + "/where/i/was");
}

TEST_F(MaintenanceTest, AFailedCloseOfAnIdlePageIsLogged) {
  hidden_a();
  loop.advance(PAGE_IDLE_LIMIT);
  host.failing = {"close"};
  pages->close_idle_pages(PAGE_IDLE_LIMIT);
  EXPECT_THAT(log_lines(), ElementsAre("cannot close the idle page of " + A + ": close failed"));
  EXPECT_EQ(label_of(A), "");
}

TEST_F(MaintenanceTest, ANewBuildReloadsAHiddenPageAtOnce) {
  hidden_a("b1");
  pages->apply_page_build(as_origin(A), "b1");
  EXPECT_EQ(host.page("server-1").reloads, 0);

  pages->apply_page_build(as_origin(A), "b2");
  EXPECT_EQ(host.page("server-1").reloads, 1);
  EXPECT_EQ(entry(A).build, "b2");
  EXPECT_FALSE(entry(A).reload_pending);

  host.failing = {"reload"};
  pages->apply_page_build(as_origin(A), "b3");
  EXPECT_THAT(log_lines(), ElementsAre("cannot reload the page of " + A + ": reload failed"));
  EXPECT_EQ(entry(A).build, "b3");
}

TEST_F(MaintenanceTest, ANewBuildForThePageInFrontWaitsUntilTheUserSwitchesAway) {
  open(A);
  pages->apply_page_build(as_origin(A), "b1");  // first reading: the page was loaded from it
  EXPECT_FALSE(entry(A).reload_pending);

  pages->apply_page_build(as_origin(A), "b2");
  EXPECT_EQ(host.page("server-1").reloads, 0);
  EXPECT_TRUE(entry(A).reload_pending);

  host.calls.clear();
  open(B);
  EXPECT_EQ(host.page("server-1").reloads, 1);
  EXPECT_FALSE(entry(A).reload_pending);
  auto reload = std::find(host.calls.begin(), host.calls.end(), "reload server-1");
  auto hide = std::find(host.calls.begin(), host.calls.end(), "hide server-1");
  EXPECT_LT(reload, hide);

  // Switching back does not reload it again.
  open(A);
  EXPECT_EQ(host.page("server-1").reloads, 1);
}

TEST_F(MaintenanceTest, AFailedPendingReloadIsLoggedAndThePageIsStillHidden) {
  open(A);
  pages->apply_page_build(as_origin(A), "b1");
  pages->apply_page_build(as_origin(A), "b2");
  host.failing = {"reload"};
  pages->show_start_page();
  EXPECT_THAT(log_lines(), ElementsAre("cannot reload the page of " + A + ": reload failed"));
  EXPECT_FALSE(host.page("server-1").visible);
}

TEST_F(MaintenanceTest, TheFirstBuildOfANewPageReloadsNothing) {
  hidden_a();
  pages->apply_page_build(as_origin(A), "b1");
  pages->apply_page_build(as_origin("https://unknown.localhost"), "b1");
  EXPECT_EQ(host.page("server-1").reloads, 0);
  EXPECT_EQ(entry(A).build, "b1");
}

// A stand-in server root page on loopback, serving a build identifier.
class BuildCheckTest : public MaintenanceTest {
 protected:
  BuildCheckTest() {
    server.http.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      if (delay.load() > 0ms) server.pause(delay.load());
      res.status = status.load();
      std::lock_guard lock(mutex);
      res.set_content(body, "text/html");
    });
    server.start();
    serve_build("b2");
    use_servers({{server.origin(), "Local", std::nullopt}, {A, "Alpha", std::nullopt}});
    open(server.origin());
    pages->apply_page_build(as_origin(server.origin()), "b1");
    open(A);  // the loopback server's page is hidden from now on
  }

  void serve_build(const std::string& build) {
    std::lock_guard lock(mutex);
    body = "<html><script>var config = {\"toolbarBuild\": \"" + build + "\"};</script></html>";
  }

  http::Settings settings() {
    http::Settings s;
    s.timeout = 2s;
    return s;
  }

  std::atomic<int> status{200};
  std::atomic<std::chrono::milliseconds> delay{0ms};
  std::atomic<int> requests{0};
  std::mutex mutex;
  std::string body;
  // Last, so that it goes first: its handlers use everything above, also while a slow answer of a
  // test that has ended is still being written.
  testing::LoopbackServer server;
};

TEST_F(BuildCheckTest, ANewBuildOnTheRootPageReloadsTheHiddenPage) {
  http::Client client(loop, settings());
  Maintenance maintenance(*pages, client, loop);
  maintenance.check_page_build(as_origin(server.origin()));
  ASSERT_TRUE(testing::pump_until([&] { return host.page("server-1").reloads == 1; }));
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(entry(server.origin()).build, "b2");
}

// A page whose build is unknown (just opened) is first checked once it has been quiet for
// FIRST_BUILD_CHECK_QUIET: every load of it that finishes meanwhile starts the wait over.
TEST_F(BuildCheckTest, TheFirstCheckOfAPageWaitsUntilThePageHasBeenQuiet) {
  use_servers({{server.origin(), "Local", std::nullopt}});
  open(server.origin());            // in front, its build not read yet
  testing::TestLoop requests_loop;  // the requests' time limits are not the maintenance's timers
  http::Client client(requests_loop, settings());
  Maintenance maintenance(*pages, client, loop);
  const auto origin = as_origin(server.origin());

  maintenance.check_page_build(origin);
  loop.advance(FIRST_BUILD_CHECK_QUIET - 1s);
  maintenance.on_page_loaded(origin);
  maintenance.check_page_build(origin);      // shown again: the same wait
  maintenance.on_page_loaded(as_origin(A));  // another page's load changes nothing
  loop.advance(FIRST_BUILD_CHECK_QUIET - 1ms);
  testing::pump_for(50ms);
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(loop.timers_due_at(loop.now() + 1ms), 1u);  // the wait, started over by the load

  loop.advance(1ms);
  ASSERT_TRUE(testing::pump_until([&] { return entry(server.origin()).build == "b2"; }));
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(host.page("server-1").reloads, 0);  // the first reading is the page's own build

  // Once the build is known, a check goes at once; a load finishing afterwards waits for nothing.
  serve_build("b3");
  maintenance.on_page_loaded(origin);
  maintenance.check_page_build(origin);
  // The loop's clock stands still meanwhile.
  ASSERT_TRUE(testing::pump_until([&] { return entry(server.origin()).build == "b3"; }));
  EXPECT_EQ(requests, 2);

  // A new page of the server waits again; a wait still running ends with stop().
  pages->close_server_page(origin);
  open(server.origin());
  maintenance.check_page_build(origin);
  EXPECT_EQ(loop.timers_due_at(loop.now() + FIRST_BUILD_CHECK_QUIET), 1u);
  maintenance.stop();
  EXPECT_EQ(loop.timers_due_at(loop.now() + FIRST_BUILD_CHECK_QUIET), 0u);
}

TEST_F(BuildCheckTest, AnErrorStatusOrASlowAnswerLeavesThePageAlone) {
  auto quick = settings();
  quick.timeout = 300ms;
  http::Client client(loop, quick);
  Maintenance maintenance(*pages, client, loop);
  status = 500;
  maintenance.check_page_build(as_origin(server.origin()));
  ASSERT_TRUE(testing::pump_until([&] { return client.in_flight() == 0; }));
  status = 200;
  delay = 1500ms;
  maintenance.check_page_build(as_origin(server.origin()));
  ASSERT_TRUE(testing::pump_until([&] { return requests == 2; }));
  loop.advance(quick.timeout);  // the time limit runs on the loop's clock
  ASSERT_TRUE(testing::pump_until([&] { return client.in_flight() == 0; }));
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(entry(server.origin()).build, "b1");
  EXPECT_EQ(host.page("server-1").reloads, 0);
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(BuildCheckTest, TheTimerClosesIdlePagesEveryTickAndChecksBuildsEveryTenth) {
  testing::TestLoop requests_loop;  // the requests' time limits are not the maintenance's timers
  http::Client client(requests_loop, settings());
  Maintenance maintenance(*pages, client, loop);
  maintenance.start();
  for (std::uint32_t tick = 1; tick < BUILD_CHECK_EVERY; ++tick) {
    loop.advance(PAGE_TIMER_PERIOD);
    // The tick ran at this very moment: it set the next one a period on.
    EXPECT_EQ(loop.timers_due_at(loop.now() + PAGE_TIMER_PERIOD), 1u) << tick;
  }
  testing::pump_for(50ms);
  EXPECT_EQ(requests, 0);
  EXPECT_TRUE(host.has_page("server-1"));  // hidden for nine minutes only

  loop.advance(PAGE_TIMER_PERIOD);
  EXPECT_EQ(loop.timers_due_at(loop.now() + PAGE_TIMER_PERIOD), 1u);
  ASSERT_TRUE(testing::pump_until([&] { return host.page("server-1").reloads == 1; }));
  EXPECT_EQ(requests, 1);  // only the hidden page's server answers; A's name leads nowhere reachable

  // An hour on, the hidden page is closed by the next tick.
  loop.advance(PAGE_IDLE_LIMIT);
  EXPECT_FALSE(host.has_page("server-1"));
  maintenance.stop();
  EXPECT_EQ(loop.timers(), 0u);
}

TEST_F(MaintenanceTest, StopCancelsTheTimerAndPendingChecks) {
  http::Client client(loop);
  {
    Maintenance maintenance(*pages, client, loop);
    maintenance.start();
    EXPECT_EQ(loop.timers(), 1u);
    maintenance.stop();
    EXPECT_EQ(loop.timers(), 0u);
    maintenance.start();
  }
  // Gone with its owner.
  EXPECT_EQ(loop.timers(), 0u);
}

}  // namespace
}  // namespace tovanu::pages
