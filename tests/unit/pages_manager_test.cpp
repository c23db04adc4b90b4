#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "pages/pages.h"
#include "unit/pages_fixture.h"

namespace tovanu::pages {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::PageHostTest;
using testing::read_file;
using testing::write_file;

const std::string A = "https://alpha.localhost";
const std::string B = "https://beta.localhost:8443";

class PageManagerTest : public PageHostTest {
 protected:
  PageManagerTest() { use_servers({{A, "Alpha", std::nullopt}, {B, "Beta", std::nullopt}}); }
};

TEST_F(PageManagerTest, FirstServerPageIsCreatedAtItsLastPageInFrontOfTheStartPage) {
  use_servers({{A, "Alpha", A + "/notes/3"}, {B, "Beta", std::nullopt}});
  ASSERT_TRUE(open_server_page(ctx, A));

  EXPECT_EQ(label_of(A), "server-1");
  ASSERT_TRUE(host.has_page("server-1"));
  EXPECT_EQ(host.pages["server-1"].url, A + "/notes/3");
  EXPECT_TRUE(host.pages["server-1"].focused);
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-1"));
  EXPECT_EQ(visible(), A);
  EXPECT_EQ(host.title, "Alpha \u00b7 alpha.localhost");
  EXPECT_EQ(ctx.state->list().current, A);
  EXPECT_NE(read_file(store.path()).find("\"current\""), std::string::npos);
}

TEST_F(PageManagerTest, OpeningTheServerInFrontGoesToItsRootPageAndTouchesNothingElse) {
  ASSERT_TRUE(open_server_page(ctx, B));
  ASSERT_TRUE(open_server_page(ctx, A));
  host.pages["server-2"].url = A + "/notes/7";
  write_file(store.path(), "untouched");
  host.calls.clear();

  ASSERT_TRUE(open_server_page(ctx, A));
  // The navigation is queued: nothing happens before the main loop runs it.
  EXPECT_THAT(host.calls, IsEmpty());
  host.run_posted();

  EXPECT_THAT(host.calls, ElementsAre("load server-2 " + A + "/"));
  EXPECT_EQ(host.pages["server-2"].url, A + "/");
  EXPECT_FALSE(host.pages["server-1"].visible);
  EXPECT_EQ(read_file(store.path()), "untouched");
}

TEST_F(PageManagerTest, SwitchingAwayAndBackKeepsEachPageWhereItWas) {
  ASSERT_TRUE(open_server_page(ctx, A));
  host.pages["server-1"].url = A + "/notes/7";

  ASSERT_TRUE(open_server_page(ctx, B));
  EXPECT_EQ(last_url(A), A + "/notes/7");
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-2"));
  {
    std::lock_guard lock(ctx.pages->mutex);
    EXPECT_EQ(ctx.pages->pages[A].hidden_since, clock);
  }
  host.pages["server-2"].url = B + "/home";
  host.calls.clear();

  ASSERT_TRUE(open_server_page(ctx, A));
  host.run_posted();
  EXPECT_EQ(last_url(B), B + "/home");
  EXPECT_THAT(host.calls, Not(Contains(::testing::StartsWith("create"))));
  EXPECT_THAT(host.calls, Not(Contains(::testing::StartsWith("load"))));
  EXPECT_EQ(label_of(A), "server-1");
  EXPECT_EQ(host.pages["server-1"].url, A + "/notes/7");
  EXPECT_EQ(host.pages["server-1"].loads, 1);
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-1"));
  EXPECT_EQ(host.title, "Alpha \u00b7 alpha.localhost");
  std::lock_guard lock(ctx.pages->mutex);
  EXPECT_FALSE(ctx.pages->pages[A].hidden_since);
}

TEST(PageUrlFor, KeepsOnlyALastPageOfTheServersOwnOrigin) {
  struct Case {
    std::optional<std::string> last_url;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, A + "/"},
      {A + "/notes/3?x=1#top", A + "/notes/3?x=1#top"},
      {"https://alpha.localhost:443/spelled-port", "https://alpha.localhost:443/spelled-port"},
      {"http://alpha.localhost/other-scheme", A + "/"},
      {"https://alpha.localhost:8443/other-port", A + "/"},
      {B + "/another-server", A + "/"},
      {"not a url", A + "/"},
      {"", A + "/"},
  };
  for (const auto& c : cases) {
    servers::Server server{A, "Alpha", c.last_url};
    EXPECT_EQ(page_url_for(server), c.expected) << c.last_url.value_or("(none)");
  }
}

TEST_F(PageManagerTest, ALastPageOfAnotherOriginOpensTheRootPage) {
  use_servers({{A, "Alpha", B + "/elsewhere"}});
  ASSERT_TRUE(show_server_page(ctx, A));
  EXPECT_EQ(host.pages["server-1"].url, A + "/");
}

TEST(WindowTitleFor, TitleAndHostOrTheHostAlone) {
  struct Case {
    servers::Server server;
    std::string expected;
  };
  const Case cases[] = {
      {{A, "Alpha", std::nullopt}, "Alpha \u00b7 alpha.localhost"},
      {{B, "Beta", std::nullopt}, "Beta \u00b7 beta.localhost:8443"},
      {{"http://gamma.localhost", "", std::nullopt}, "gamma.localhost"},
      {{"http://[::1]:8080", "Local", std::nullopt}, "Local \u00b7 [::1]:8080"},
      {{"no-scheme-here", "Odd", std::nullopt}, "Odd \u00b7 no-scheme-here"},
  };
  for (const auto& c : cases) EXPECT_EQ(window_title_for(c.server), c.expected) << c.server.origin;
}

TEST_F(PageManagerTest, LabelsAreNeverGivenOutTwice) {
  ASSERT_TRUE(open_server_page(ctx, A));
  ASSERT_TRUE(open_server_page(ctx, B));
  close_server_page(ctx, A);
  ASSERT_TRUE(open_server_page(ctx, A));
  EXPECT_EQ(label_of(A), "server-3");
  EXPECT_FALSE(host.has_page("server-1"));
  EXPECT_EQ(host.pages["server-3"].url, A + "/");
}

TEST_F(PageManagerTest, AnEntryWhosePageWentAwayGetsAFreshPage) {
  ASSERT_TRUE(open_server_page(ctx, A));
  ASSERT_TRUE(open_server_page(ctx, B));
  host.pages.erase("server-1");
  ASSERT_TRUE(open_server_page(ctx, A));
  EXPECT_EQ(label_of(A), "server-3");
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-3"));
}

TEST_F(PageManagerTest, ClosingARemovedServersPageRecordsNothing) {
  use_servers({{A, "Alpha", A + "/before"}, {B, "Beta", std::nullopt}});
  ASSERT_TRUE(open_server_page(ctx, A));
  show_start_page(ctx);
  host.pages["server-1"].url = A + "/after";
  write_file(store.path(), "untouched");

  close_server_page(ctx, A);

  EXPECT_FALSE(host.has_page("server-1"));
  EXPECT_EQ(label_of(A), "");
  EXPECT_EQ(last_url(A), A + "/before");
  EXPECT_EQ(read_file(store.path()), "untouched");
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(PageManagerTest, AFailedCloseIsLoggedAndTheEntryStillGoes) {
  ASSERT_TRUE(open_server_page(ctx, A));
  show_start_page(ctx);
  host.failing = {"close"};
  close_server_page(ctx, A);
  EXPECT_EQ(label_of(A), "");
  EXPECT_THAT(log_lines(), ElementsAre("cannot close the page of " + A + ": close failed"));
}

TEST_F(PageManagerTest, AFailedCreationBringsTheStartPageBackAndReturnsTheError) {
  ASSERT_TRUE(open_server_page(ctx, B));
  host.failing = {"create"};

  auto opened = open_server_page(ctx, A);
  host.run_posted();

  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "create failed");
  EXPECT_EQ(label_of(A), "");
  EXPECT_EQ(visible(), std::nullopt);
  EXPECT_THAT(host.visible_pages(), ElementsAre("start"));
  EXPECT_TRUE(host.pages["start"].focused);
  EXPECT_EQ(host.pages["start"].url, testing::START_URL);
  EXPECT_EQ(host.title, "Tovanu");
  // The number was used up; the next page does not reuse it.
  host.failing.clear();
  ASSERT_TRUE(open_server_page(ctx, A));
  EXPECT_EQ(label_of(A), "server-3");
}

TEST_F(PageManagerTest, AnUnlistedOriginFailsAndLeavesTheFrontPageAsItWas) {
  ASSERT_TRUE(open_server_page(ctx, A));
  host.calls.clear();

  for (auto open : {&open_server_page, &show_server_page}) {
    auto opened = open(ctx, "https://nope.localhost");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "https://nope.localhost is not in the server list.");
  }
  host.run_posted();
  EXPECT_THAT(host.calls, IsEmpty());
  EXPECT_EQ(visible(), A);
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-1"));
  EXPECT_EQ(ctx.state->list().current, A);
}

TEST_F(PageManagerTest, FailuresOfWindowWorkAreLoggedAndTheSwitchGoesOn) {
  host.failing = {"hide", "show", "title"};
  ASSERT_TRUE(open_server_page(ctx, A));
  show_start_page(ctx, "add");
  host.failing = {"load", "focus"};
  host.run_posted();
  ASSERT_TRUE(open_server_page(ctx, B));

  EXPECT_THAT(log_lines(), ElementsAre("cannot hide the start page: hide failed",
                                       "cannot show the page of " + A + ": show failed",
                                       "cannot set the window title: title failed",
                                       "cannot hide the page of " + A + ": hide failed",
                                       "cannot set the window title: title failed",
                                       "cannot show the start page: show failed",
                                       "cannot navigate: load failed",
                                       "cannot show the page of " + B + ": focus failed"));
}

TEST_F(PageManagerTest, NoWindowMeansNoTitleAndNoError) {
  host.window = false;
  ASSERT_TRUE(open_server_page(ctx, A));
  EXPECT_THAT(host.calls, Not(Contains(::testing::StartsWith("title"))));
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(PageManagerTest, AQueuedNavigationOfAClosedPageDoesNothing) {
  navigate_page(ctx, "server-9", A + "/");
  host.run_posted();
  EXPECT_THAT(host.calls, IsEmpty());
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(PageManagerTest, SaveLastPagesRecordsEveryReadablePageWithOneSave) {
  ASSERT_TRUE(open_server_page(ctx, A));
  ASSERT_TRUE(open_server_page(ctx, B));
  host.pages["server-1"].url = A + "/one";
  host.pages["server-2"].url = B + "/two";
  host.url_unreadable = {"server-2"};
  write_file(store.path(), "stale");

  save_last_pages(ctx);

  EXPECT_EQ(last_url(A), A + "/one");
  EXPECT_EQ(last_url(B), std::nullopt);
  EXPECT_NE(read_file(store.path()), "stale");
}

TEST_F(PageManagerTest, SaveLastPagesBeforeSetupDoesNothing) {
  ctx.pages.reset();
  ctx.state.reset();
  save_last_pages(ctx);
  EXPECT_FALSE(std::filesystem::exists(store.path()));
}

}  // namespace
}  // namespace tovanu::pages
