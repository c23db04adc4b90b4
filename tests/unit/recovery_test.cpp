// SPDX-License-Identifier: GPL-3.0-or-later
// Failed loads, the failure page and its retries, crash loops, and which page becomes a server's
// last page, through the composition root and the recording fake host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "pages/recovery.h"
#include "unit/app_fixture.h"
#include "unit/test_origin.h"

namespace tovanu::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string A = "https://alpha.localhost";
const std::string B = "https://beta.localhost:8443";

TEST(RetryDelay, DoublesFromAFewSecondsToAMinute) {
  const std::pair<int, int> cases[] = {{0, 5}, {1, 10}, {2, 20}, {3, 40}, {4, 60}, {5, 60}, {1000, 60}};
  for (auto [attempt, seconds] : cases)
    EXPECT_EQ(pages::retry_delay(attempt), std::chrono::seconds(seconds)) << attempt;
}

TEST(AppDocument, OnlyHtmlOfTheServersOwnOrigin) {
  struct Case {
    std::string url, mime;
    bool app;
  };
  const Case cases[] = {
      {A + "/notes/7", "text/html", true},
      {A + "/", "text/html; charset=utf-8", true},
      {A + "/x", "Application/XHTML+XML", true},
      {A + "/cover.png", "image/png", false},
      {A + "/clip.webm", "video/webm", false},
      {A + "/notes.txt", "text/plain", false},
      {A + "/api/v1/instance", "application/json", false},
      {A + "/x", "", false},
      {"http://alpha.localhost/", "text/html", false},
      {"https://elsewhere.example/", "text/html", false},
      {"about:blank", "text/html", false},
      {"tovanu://app/failure.html", "text/html", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pages::is_app_document(as_origin(A), url::Origin::of(c.url), c.mime), c.app) << c.url << " " << c.mime;
}

TEST(FailurePageUrl, CarriesEscapedTextAndTheRetryOnlyWhenThereIsOne) {
  auto url = pages::failure_page_url({"Café & <Co>", "alpha.localhost", "Down.", 10s, "k1"});
  EXPECT_EQ(url,
            "tovanu://app/failure.html?name=Caf%C3%A9%20%26%20%3CCo%3E&host=alpha.localhost&reason=Down."
            "&retry=10&key=k1");
  EXPECT_THAT(pages::failure_page_url({"A", "a", "b", std::nullopt, "k"}), Not(HasSubstr("retry=")));
}

std::string servers_json(const std::optional<std::string>& current, const std::optional<std::string>& a_last = {}) {
  json alpha = {{"origin", A}, {"title", "Alpha"}};
  if (a_last) alpha["last_url"] = *a_last;
  return json{{"servers", {alpha, {{"origin", B}, {"title", "Beta"}}}},
              {"current", current ? json(*current) : json(nullptr)}}
      .dump();
}

class RecoveryTest : public AppTest {
 protected:
  pages::PageManager& pages() { return *app->pages(); }
  std::size_t loads_of(const std::string& label, const std::string& url) {
    return std::ranges::count(host.calls, "load " + label + " " + url);
  }
  std::optional<std::string> last_url(const std::string& origin) {
    auto server = app->registry()->find(origin);
    return server ? server->last_url : std::nullopt;
  }
  // Moves the clock and runs what the timers posted.
  void wait(std::chrono::milliseconds span) {
    loop.advance(span);
    loop.run_posted();
  }
};

TEST_F(RecoveryTest, ADownServerGetsTheFailurePageAndIsRetriedWithBackOffUntilItAnswers) {
  const std::string notes = A + "/notes/7";
  host.unreachable = {notes};
  start(servers_json(A, notes));
  const auto& page = host.page("server-1");
  EXPECT_THAT(page.url, StartsWith("tovanu://app/failure.html?name=Alpha&host=alpha.localhost&reason=The%20server"));
  EXPECT_THAT(page.url, HasSubstr("&retry=5&"));
  EXPECT_TRUE(pages().shows_failure_page(page.id));
  EXPECT_EQ(host.title, "Alpha \u00b7 alpha.localhost");

  // Five seconds, then doubling to a minute, and a minute from there on.
  for (int seconds : {5, 10, 20, 40, 60, 60}) {
    auto before = loads_of("server-1", notes);
    wait(std::chrono::seconds(seconds) - 1ms);
    EXPECT_EQ(loads_of("server-1", notes), before) << seconds;
    wait(1ms);
    EXPECT_EQ(loads_of("server-1", notes), before + 1) << seconds;
  }
  // The failed URL is what is recorded, never the failure page.
  app->on_close_requested();
  EXPECT_EQ(last_url(A), notes);

  // The server is back: the next try loads the page, and nothing is tried after that.
  host.unreachable.clear();
  wait(60s);
  EXPECT_EQ(page.url, notes);
  EXPECT_FALSE(pages().shows_failure_page(page.id));
  auto loads = loads_of("server-1", notes);
  wait(10min);
  EXPECT_EQ(loads_of("server-1", notes), loads);
}

TEST_F(RecoveryTest, OnlyTheClientsOwnLoadOfTheFailurePagePasses) {
  host.unreachable = {A + "/"};
  start(servers_json(A));
  auto id = host.page("server-1").id;
  std::string failure = host.page("server-1").url;
  EXPECT_TRUE(app->allow_navigation(id, failure, false));
  // Another key, or the bare page, is refused as any navigation of a server page to the asset scheme.
  EXPECT_FALSE(app->allow_navigation(id, pages::FAILURE_PAGE_URL, false));
  EXPECT_FALSE(app->allow_navigation(id, failure.substr(0, failure.find("&key=")) + "&key=guess", false));
  EXPECT_FALSE(app->allow_navigation(host.page("server-1").id, "tovanu://app/index.html", false));
}

TEST_F(RecoveryTest, TheFailurePageMayCallOnlyWhatItNeeds) {
  host.unreachable = {A + "/"};
  start(servers_json(A));
  auto ok = [](const json& answer) { return answer.contains("ok"); };
  for (const char* name : {"list_servers", "add_server", "remove_server", "open_server", "server_details"})
    EXPECT_EQ(call(name, json::object(), "server-1"),
              (json{{"err", std::string("Command ") + name + " not allowed by ACL"}}))
        << name;
  EXPECT_TRUE(ok(call("server_count", json::object(), "server-1")));
  EXPECT_TRUE(ok(call("show_server_switcher", {{"x", 4}, {"y", 40}}, "server-1")));
  EXPECT_TRUE(host.last_menu.has_value());
  EXPECT_TRUE(ok(json::parse(
      post("server-1", envelope(host.page("server-1").document_secret, "minimize", json::object(), "window")))));
  EXPECT_EQ(host.window_ops, std::vector{webview::WindowOp::minimize});

  // "Try again" loads the failed URL again.
  auto before = loads_of("server-1", A + "/");
  EXPECT_TRUE(ok(call("retry_load", json::object(), "server-1")));
  loop.run_posted();
  EXPECT_EQ(loads_of("server-1", A + "/"), before + 1);

  // The way to the servers view.
  EXPECT_TRUE(ok(call("show_servers", json::object(), "server-1")));
  loop.run_posted();
  EXPECT_EQ(host.visible_pages(), std::vector<std::string>{"start"});

  // A server's own page has neither, nor has the start page.
  host.unreachable.clear();
  EXPECT_TRUE(app->pages()->open_server_page(as_origin(B)));
  loop.run_posted();
  for (const char* name : {"retry_load", "show_servers"}) {
    EXPECT_EQ(call(name, json::object(), "server-2"),
              (json{{"err", std::string("Command ") + name + " not allowed by ACL"}}));
  }
  app->pages()->show_start_page();
  loop.run_posted();
  EXPECT_EQ(call("retry_load"), (json{{"err", "Command retry_load not allowed by ACL"}}));
}

TEST_F(RecoveryTest, NetworkAndResumeRetryFailedPagesAtOnceAndLeaveTheOthersAlone) {
  host.unreachable = {A + "/"};
  start(servers_json(A));
  ASSERT_TRUE(app->pages()->open_server_page(as_origin(B)));  // A hidden with its failure, B in front and fine
  loop.run_posted();
  wait(5s);  // the first retry, failing again: the next is 10 s away
  auto a_loads = loads_of("server-1", A + "/");
  auto b_loads = host.page("server-2").loads;

  app->on_system_event(webview::SystemEvent::network_available);
  loop.run_posted();
  EXPECT_EQ(loads_of("server-1", A + "/"), a_loads + 1);
  // The back-off starts over: 5 s, not 20.
  wait(5s);
  EXPECT_EQ(loads_of("server-1", A + "/"), a_loads + 2);

  host.unreachable.clear();
  app->on_system_event(webview::SystemEvent::resumed);
  loop.run_posted();
  EXPECT_EQ(host.page("server-1").url, A + "/");
  EXPECT_EQ(host.page("server-2").loads, b_loads);
  EXPECT_EQ(host.page("server-2").reloads, 0);
  // Nothing failed any more: a later change loads nothing.
  app->on_system_event(webview::SystemEvent::network_available);
  loop.run_posted();
  EXPECT_EQ(host.page("server-2").loads, b_loads);
  EXPECT_EQ(loads_of("server-1", A + "/"), a_loads + 3);
}

TEST_F(RecoveryTest, TryAgainThatFailsStartsTheBackOffOver) {
  host.unreachable = {A + "/"};
  start(servers_json(A));
  wait(5s);
  wait(10s);  // two retries failed: the next is 20 s away
  EXPECT_THAT(host.page("server-1").url, HasSubstr("&retry=20&"));
  auto before = loads_of("server-1", A + "/");
  EXPECT_EQ(call("retry_load", json::object(), "server-1"), (json{{"ok", nullptr}}));
  loop.run_posted();
  EXPECT_THAT(host.page("server-1").url, HasSubstr("&retry=5&"));
  wait(5s);
  EXPECT_EQ(loads_of("server-1", A + "/"), before + 2);
}

TEST_F(RecoveryTest, AnotherSitesFailureNamesItWaitsForTheUserAndLeadsBackToTheServer) {
  const std::string notes = A + "/notes/7", away = "https://elsewhere.example/a?b=1";
  start(servers_json(A, notes));
  const auto id = host.page("server-1").id;
  host.unreachable = {away};
  app->on_load_failed(id, {away, webview::LoadError::host_not_found, "Unknown host"});
  loop.run_posted();
  const std::string failure = host.page("server-1").url;
  EXPECT_THAT(failure, StartsWith("tovanu://app/failure.html?name=elsewhere.example&host=elsewhere.example&reason="
                                  "elsewhere.example%20could%20not%20be%20found."));
  EXPECT_THAT(failure, HasSubstr("&back=Alpha&key="));
  EXPECT_THAT(failure, Not(HasSubstr("retry=")));
  EXPECT_TRUE(pages().shows_failure_page(id));
  // Nothing retries the other site by itself, and it never becomes the server's last page.
  wait(10min);
  app->on_system_event(webview::SystemEvent::network_available);
  loop.run_posted();
  EXPECT_EQ(loads_of("server-1", away), 0u);
  app->on_close_requested();
  EXPECT_EQ(last_url(A), notes);

  // "Try again" tries the site once; failing again adds a failure page, and Alt+Left goes back
  // past both to the document before the failed one.
  EXPECT_EQ(call("retry_load", json::object(), "server-1"), (json{{"ok", nullptr}}));
  loop.run_posted();
  EXPECT_EQ(loads_of("server-1", away), 1u);
  EXPECT_TRUE(pages().shows_failure_page(id));
  EXPECT_TRUE(app->on_key_press({"Left", false, false, true, false}));
  EXPECT_EQ(host.key_ops, std::vector<std::string>{"back 2 server-1"});

  // "Back to Alpha": the last page of the web app.
  EXPECT_EQ(call("back_to_server", json::object(), "server-1"), (json{{"ok", nullptr}}));
  loop.run_posted();
  EXPECT_EQ(host.page("server-1").url, notes);
  EXPECT_FALSE(pages().shows_failure_page(id));
  // Only the failure page may ask for it.
  EXPECT_EQ(call("back_to_server", json::object(), "server-1"),
            (json{{"err", "Command back_to_server not allowed by ACL"}}));
  EXPECT_TRUE(app->on_key_press({"Left", false, false, true, false}));
  EXPECT_EQ(host.key_ops.back(), "back server-1");
}

TEST_F(RecoveryTest, APageThatCrashesAgainWithinAMinuteWaitsForTryAgain) {
  start(servers_json(A));
  auto id = host.page("server-1").id;
  app->on_web_process_gone(id, false);
  EXPECT_EQ(host.page("server-1").reloads, 1);
  wait(59s);
  app->on_web_process_gone(id, true);
  loop.run_posted();
  EXPECT_EQ(host.page("server-1").reloads, 1);
  EXPECT_THAT(host.page("server-1").url, HasSubstr("reason=The%20page%20stopped%20working"));
  EXPECT_THAT(host.page("server-1").url, Not(HasSubstr("retry=")));
  auto loads = loads_of("server-1", A + "/");
  wait(10min);
  app->on_system_event(webview::SystemEvent::network_available);
  loop.run_posted();
  EXPECT_EQ(loads_of("server-1", A + "/"), loads);

  // "Try again" loads it; a crash more than a minute after the last is reloaded again.
  EXPECT_EQ(call("retry_load", json::object(), "server-1"), (json{{"ok", nullptr}}));
  loop.run_posted();
  EXPECT_EQ(host.page("server-1").url, A + "/");
  wait(61s);
  app->on_web_process_gone(id, false);
  EXPECT_EQ(host.page("server-1").reloads, 2);
}

TEST_F(RecoveryTest, AnImageOrFileOpenedInThePageNeverBecomesTheLastPage) {
  start(servers_json(A));
  auto id = host.page("server-1").id;
  app->on_new_window(id, A + "/notes/3", webview::NewWindowKind::link);
  loop.run_posted();
  for (auto [path, mime] : {std::pair{"/media/cover.png", "image/png"},
                            {"/export.json", "application/json"},
                            {"/clip.webm", "video/webm"},
                            {"/readme.txt", "text/plain"}}) {
    host.mime_types[A + path] = mime;
    app->on_new_window(id, A + path, webview::NewWindowKind::link);
    loop.run_posted();
    ASSERT_EQ(host.page("server-1").url, A + path);
    app->on_close_requested();
    EXPECT_EQ(last_url(A), A + "/notes/3") << path;
  }
  // Hiding records the same.
  ASSERT_TRUE(app->pages()->open_server_page(as_origin(B)));
  EXPECT_EQ(last_url(A), A + "/notes/3");
}

TEST_F(RecoveryTest, AFailedLoadOfAnotherOriginOrAGiantUrlKeepsTheServersLastAppPage) {
  // A's page goes to a page of B that is down, then to a page of its own with a giant query that
  // fails too: neither becomes a last page, of A or of B.
  const std::string giant = A + "/search?q=" + std::string(3 << 20, 'x');
  host.unreachable = {B + "/chosen-by-alpha", giant};
  start(servers_json(A, A + "/notes/3"));
  auto id = host.page("server-1").id;
  for (const auto& url : {B + "/chosen-by-alpha", giant}) {
    ASSERT_TRUE(host.load_url(id, url));  // the page navigates itself
    loop.run_posted();
    ASSERT_TRUE(pages().shows_failure_page(id)) << url.substr(0, 40);
    app->on_close_requested();
    EXPECT_EQ(last_url(A), A + "/notes/3");
    EXPECT_EQ(last_url(B), std::nullopt);
  }
  // Hiding the page and quitting record the same.
  ASSERT_TRUE(pages().open_server_page(as_origin(B)));
  app->on_exit();
  EXPECT_EQ(last_url(A), A + "/notes/3");
}

TEST_F(RecoveryTest, ALinkNoApplicationOpensIsToldBesidesTheLogLine) {
  start(servers_json(A));
  auto id = host.page("server-1").id;
  host.failing = {"open"};
  app->on_new_window(id, "mailto:x@example.org", webview::NewWindowKind::link);
  ASSERT_EQ(host.notifications.size(), 1u);
  const auto& notice = host.notifications.begin()->second;
  EXPECT_THAT(notice.body, HasSubstr("mailto:x@example.org"));
  EXPECT_THAT(notice.body, HasSubstr("mail links"));

  // Without a notification service the log line is all there is.
  host.notifications.clear();
  host.failing = {"open", "notify"};
  app->on_new_window(id, "https://elsewhere.example/", webview::NewWindowKind::context_menu);
  EXPECT_TRUE(host.notifications.empty());
  EXPECT_THAT(log_lines(), ::testing::Contains("cannot open https://elsewhere.example/: open failed"));
}

}  // namespace
}  // namespace tovanu::testing
