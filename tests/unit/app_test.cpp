// SPDX-License-Identifier: GPL-3.0-or-later
// The composition root's wiring of the backend's events: links, navigations, closed pages and the
// end of the client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pages/links.h"
#include "unit/app_fixture.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string A = "https://alpha.localhost";
const std::string B = "https://beta.localhost:8443";

std::string two_servers(const std::optional<std::string>& current) {
  return json{{"servers", {{{"origin", A}, {"title", "Alpha"}}, {{"origin", B}, {"title", "Beta"}}}},
              {"current", current ? json(*current) : json(nullptr)}}
      .dump();
}

class AppWiringTest : public AppTest {};

TEST_F(AppWiringTest, SetupShowsTheCurrentServerAndMakesTheStartPageWhenItIsFirstShown) {
  start(two_servers(B));
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-1"));
  EXPECT_EQ(host.page("server-1").url, B + "/");
  EXPECT_EQ(host.title, "Beta \u00b7 beta.localhost:8443");
  EXPECT_FALSE(host.has_page("start"));
  // "Manage Servers…" in the switcher.
  app->on_menu_event("manage-servers");
  loop.run_posted();
  EXPECT_THAT(host.visible_pages(), ElementsAre("start"));
  EXPECT_EQ(host.page("start").url, "tovanu://app/index.html");
  EXPECT_EQ(host.title, "Tovanu");
}

TEST_F(AppWiringTest, NewWindowRequestsFollowTheLinkRule) {
  start(two_servers(A));
  auto page = host.page("server-1").id;
  app->on_new_window(page, A + "/notes/9", webview::NewWindowKind::link);
  // A same-origin link is queued, never loaded inside the webview's callback.
  EXPECT_NE(host.page("server-1").url, A + "/notes/9");
  loop.run_posted();
  EXPECT_EQ(host.page("server-1").url, A + "/notes/9");

  app->on_user_input(page);
  app->on_new_window(page, "https://elsewhere.example/", webview::NewWindowKind::script);
  app->on_new_window(page, "tel:+15550100", webview::NewWindowKind::link);
  host.failing = {"open"};
  app->on_new_window(page, "mailto:x@example.org", webview::NewWindowKind::link);
  EXPECT_THAT(host.opened_uris, ElementsAre("https://elsewhere.example/"));
  EXPECT_THAT(log_lines(), ElementsAre("dropped a link with the scheme tel: tel:+15550100",
                                       "cannot open mailto:x@example.org: open failed"));
}

TEST_F(AppWiringTest, ALinkOfAnotherSchemeFollowedInPlaceGoesByTheLinkRuleAndThePageStays) {
  start(two_servers(A));
  auto page = host.page("server-1").id;
  EXPECT_TRUE(app->allow_navigation(page, A + "/next", false));
  // Without the user: neither the mail program nor a notice.
  EXPECT_FALSE(app->allow_navigation(page, "mailto:x@example.org", false));
  EXPECT_FALSE(app->allow_navigation(page, "tel:+15550100", false));
  EXPECT_THAT(host.opened_uris, IsEmpty());
  EXPECT_THAT(host.notifications, IsEmpty());

  app->on_user_input(page);
  EXPECT_FALSE(app->allow_navigation(page, "mailto:x@example.org", false));
  EXPECT_FALSE(app->allow_navigation(page, "tel:+15550100", false));
  EXPECT_THAT(host.opened_uris, ElementsAre("mailto:x@example.org"));
  ASSERT_EQ(host.notifications.count(pages::LINK_NOTICE_ID), 1u);
  EXPECT_EQ(host.notifications.at(pages::LINK_NOTICE_ID).body, "tel:+15550100\nTovanu does not open tel: links.");
  app->on_notification_action(pages::LINK_NOTICE_ID, pages::COPY_LINK_ACTION);
  EXPECT_THAT(host.clipboard, ElementsAre("tel:+15550100"));
  EXPECT_THAT(log_lines(), ElementsAre("dropped a link a script opened without a user gesture: mailto:x@example.org",
                                       "dropped a link with the scheme tel: tel:+15550100",
                                       "dropped a link with the scheme tel: tel:+15550100"));
}

TEST_F(AppWiringTest, ScriptsLeaveThePageOnlySoonAfterTheUsersOwnAction) {
  start(two_servers(A));
  make_start_page();
  auto page = host.page("server-1").id;
  // Without any input a script may still move its own page, and nothing else.
  app->on_new_window(page, A + "/x", webview::NewWindowKind::script);
  app->on_new_window(page, "https://elsewhere.example/1", webview::NewWindowKind::script);
  app->on_new_window(page, B + "/2", webview::NewWindowKind::script);
  loop.run_posted();
  EXPECT_EQ(host.page("server-1").url, A + "/x");
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-1"));
  // A click, then an awaited fetch: the window the script opens within five seconds goes out.
  app->on_user_input(page);
  loop.advance(pages::GESTURE_WINDOW);
  app->on_new_window(page, "https://elsewhere.example/3", webview::NewWindowKind::script);
  loop.advance(std::chrono::milliseconds(1));
  app->on_new_window(page, "https://elsewhere.example/4", webview::NewWindowKind::script);
  // Input in another page counts for that page only; links the user clicked need none.
  app->on_user_input(host.page("start").id);
  app->on_new_window(page, "https://elsewhere.example/5", webview::NewWindowKind::script);
  app->on_new_window(page, "https://elsewhere.example/6", webview::NewWindowKind::link);
  EXPECT_THAT(host.opened_uris, ElementsAre("https://elsewhere.example/3", "https://elsewhere.example/6"));
  EXPECT_THAT(log_lines(),
              ElementsAre("dropped a link a script opened without a user gesture: https://elsewhere.example/1",
                          "dropped a link a script opened without a user gesture: " + B + "/2",
                          "dropped a link a script opened without a user gesture: https://elsewhere.example/4",
                          "dropped a link a script opened without a user gesture: https://elsewhere.example/5"));
}

TEST_F(AppWiringTest, ALinkToAnotherListedServerBringsItsPageToTheFrontThere) {
  start(two_servers(A));
  auto page = host.page("server-1").id;
  // Beta has no page yet: it is made at the link's URL, selected and in front.
  app->on_new_window(page, B + "/thread/4?x=1", webview::NewWindowKind::link);
  loop.run_posted();
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-2"));
  EXPECT_EQ(host.page("server-2").url, B + "/thread/4?x=1");
  EXPECT_EQ(host.page("server-2").loads, 1);
  EXPECT_EQ(app->registry()->list().current, B);
  EXPECT_EQ(host.title, "Beta \u00b7 beta.localhost:8443");
  // Alpha's page, kept, comes back at the URL of a link from Beta.
  app->on_new_window(host.page("server-2").id, A + "/notes/2", webview::NewWindowKind::link);
  loop.run_posted();
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-1"));
  EXPECT_EQ(host.page("server-1").url, A + "/notes/2");
  EXPECT_EQ(app->registry()->list().current, A);
  // "Open Link in Browser" still means the browser.
  app->on_new_window(page, B + "/y", webview::NewWindowKind::context_menu);
  EXPECT_THAT(host.opened_uris, ElementsAre(B + "/y"));
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(AppWiringTest, NavigationsToTheAssetSchemeAreRefusedAndLogged) {
  start(two_servers(A));
  make_start_page();
  EXPECT_FALSE(app->allow_navigation(host.page("server-1").id, "tovanu://app/index.html", true));
  EXPECT_TRUE(app->allow_navigation(host.page("server-1").id, "https://other.example/", false));
  EXPECT_FALSE(app->allow_navigation(host.page("start").id, "https://other.example/", false));
  EXPECT_TRUE(app->allow_navigation(host.page("start").id, "tovanu://app/index.html#add", false));
  EXPECT_THAT(log_lines(), ElementsAre("refused to take a server page to tovanu://app/index.html",
                                       "refused to take the start page to https://other.example/"));
}

TEST_F(AppWiringTest, ExitRecordsTheLastPagesOnDisk) {
  start(two_servers(A));
  loop.run_posted();
  host.page("server-1").url = A + "/where/i/was";
  app->on_close_requested();
  host.page("server-1").url = A + "/later";
  app->on_exit();
  // On disk when on_exit returns, without the loop running again.
  auto stored = json::parse(read_file(dir / "servers.json"));
  EXPECT_EQ(stored["servers"][0]["last_url"], A + "/later");
  EXPECT_EQ(stored["current"], A);
}

TEST_F(AppWiringTest, ASignalPutsTheLastPagesOnDiskBeforeTheRunEnds) {
  start(two_servers(A));
  host.page("server-1").url = A + "/where/i/was";
  app->on_end_requested();
  // On disk before the backend is asked to end, without the loop running again.
  EXPECT_EQ(json::parse(read_file(dir / "servers.json"))["servers"][0]["last_url"], A + "/where/i/was");
  EXPECT_EQ(host.runs_ended, 1);
  app->on_end_requested();
  EXPECT_EQ(host.runs_ended, 1);
}

TEST_F(AppWiringTest, APageThatGoesLeavesTheRegistry) {
  start(two_servers(A));
  auto id = host.page("server-1").id;
  ASSERT_TRUE(host.close_page(id));  // as when its view goes with the window
  EXPECT_EQ(app->pages()->find(id), nullptr);
  EXPECT_EQ(app->pages()->visible_origin(), std::nullopt);
  EXPECT_THAT(log_lines(), IsEmpty());
}

}  // namespace
}  // namespace tovanu::testing
