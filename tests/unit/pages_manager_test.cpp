// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>

#include "pages/page_manager.h"
#include "unit/pages_fixture.h"
#include "unit/test_origin.h"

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

  // Opens a server as the user does and lets queued work (first loads, navigations) run.
  Status open(const std::string& origin) {
    auto opened = pages->open_server_page(as_origin(origin));
    settle();
    return opened;
  }
};

TEST_F(PageManagerTest, FirstServerPageIsCreatedAtItsLastPageInFrontOfTheStartPage) {
  use_servers({{A, "Alpha", A + "/notes/3"}, {B, "Beta", std::nullopt}});
  ASSERT_TRUE(open(A));

  EXPECT_EQ(label_of(A), "server-1");
  ASSERT_TRUE(host.has_page("server-1"));
  EXPECT_EQ(host.page("server-1").url, A + "/notes/3");
  EXPECT_TRUE(host.page("server-1").focused);
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-1"));
  EXPECT_EQ(pages->visible_origin(), A);
  EXPECT_EQ(pages->front_page(), host.id_of("server-1"));
  EXPECT_EQ(host.title, "Alpha \u00b7 alpha.localhost");
  EXPECT_EQ(registry->list().current, A);
  flush();
  EXPECT_NE(read_file(store.path()).find("\"current\""), std::string::npos);
}

TEST_F(PageManagerTest, OpeningTheServerInFrontGoesToItsRootPageAndTouchesNothingElse) {
  ASSERT_TRUE(open(B));
  ASSERT_TRUE(open(A));
  host.page("server-2").url = A + "/notes/7";
  flush();
  write_file(store.path(), "untouched");
  host.calls.clear();

  ASSERT_TRUE(pages->open_server_page(as_origin(A)));
  // The navigation is queued: nothing happens before the main loop runs it.
  EXPECT_THAT(host.calls, IsEmpty());
  settle();

  EXPECT_THAT(host.calls, ElementsAre("load server-2 " + A + "/"));
  EXPECT_EQ(host.page("server-2").url, A + "/");
  EXPECT_FALSE(host.page("server-1").visible);
  flush();
  EXPECT_EQ(read_file(store.path()), "untouched");
}

// A page to be renewed (its notification permission changed) is closed out of sight, where it
// was recorded, and its server's next opening makes a new one there.
TEST_F(PageManagerTest, ARenewedPageClosesOutOfSightAndComesBackWhereItWas) {
  ASSERT_TRUE(open(A));
  host.page("server-1").url = A + "/notes/7";
  ASSERT_TRUE(open(B));
  pages->renew_server_page(as_origin(A));
  EXPECT_EQ(page_of(A), nullptr);
  EXPECT_EQ(last_url(A), A + "/notes/7");

  // The page in front stays until it is hidden.
  host.page("server-2").url = B + "/home";
  pages->renew_server_page(as_origin(B));
  EXPECT_EQ(label_of(B), "server-2");
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-2"));
  pages->show_start_page();
  EXPECT_EQ(page_of(B), nullptr);
  EXPECT_EQ(last_url(B), B + "/home");

  ASSERT_TRUE(open(A));
  EXPECT_EQ(label_of(A), "server-3");
  EXPECT_EQ(host.page("server-3").url, A + "/notes/7");
  pages->renew_server_page(as_origin("https://unknown.localhost"));  // no page: nothing to do
}

TEST_F(PageManagerTest, SwitchingAwayAndBackKeepsEachPageWhereItWas) {
  ASSERT_TRUE(open(A));
  host.page("server-1").url = A + "/notes/7";

  ASSERT_TRUE(open(B));
  EXPECT_EQ(last_url(A), A + "/notes/7");
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-2"));
  EXPECT_EQ(page_of(A)->hidden_since, loop.now());
  host.page("server-2").url = B + "/home";
  host.calls.clear();

  ASSERT_TRUE(open(A));
  EXPECT_EQ(last_url(B), B + "/home");
  EXPECT_THAT(host.calls, Not(Contains(::testing::StartsWith("create"))));
  EXPECT_THAT(host.calls, Not(Contains(::testing::StartsWith("load"))));
  EXPECT_EQ(label_of(A), "server-1");
  EXPECT_EQ(host.page("server-1").url, A + "/notes/7");
  EXPECT_EQ(host.page("server-1").loads, 1);
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-1"));
  EXPECT_EQ(host.title, "Alpha \u00b7 alpha.localhost");
  EXPECT_FALSE(page_of(A)->hidden_since);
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
      {A + "/?q=" + std::string(servers::LAST_URL_MAX, 'x'), A + "/"},  // kept by an older version
  };
  for (const auto& c : cases) {
    servers::Server server{A, "Alpha", c.last_url};
    EXPECT_EQ(page_url_for(server), c.expected) << c.last_url.value_or("(none)");
  }
}

TEST_F(PageManagerTest, ALastPageOfAnotherOriginOpensTheRootPage) {
  use_servers({{A, "Alpha", B + "/elsewhere"}});
  ASSERT_TRUE(pages->show_server_page(as_origin(A)));
  settle();
  EXPECT_EQ(host.page("server-1").url, A + "/");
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
  ASSERT_TRUE(open(A));
  ASSERT_TRUE(open(B));
  pages->close_server_page(as_origin(A));
  ASSERT_TRUE(open(A));
  EXPECT_EQ(label_of(A), "server-3");
  EXPECT_FALSE(host.has_page("server-1"));
  EXPECT_EQ(host.page("server-3").url, A + "/");
}

TEST_F(PageManagerTest, APageThatWentAwayLeavesTheRegistryAndReopensFresh) {
  ASSERT_TRUE(open(A));
  ASSERT_TRUE(open(B));
  auto gone = host.id_of("server-1");
  host.pages.erase("server-1");
  pages->on_page_closed(gone);
  EXPECT_EQ(pages->find(gone), nullptr);
  ASSERT_TRUE(open(A));
  EXPECT_EQ(label_of(A), "server-3");
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-3"));
}

TEST_F(PageManagerTest, ClosingARemovedServersPageRecordsNothing) {
  use_servers({{A, "Alpha", A + "/before"}, {B, "Beta", std::nullopt}});
  ASSERT_TRUE(open(A));
  pages->show_start_page();
  settle();
  flush();
  host.page("server-1").url = A + "/after";
  write_file(store.path(), "untouched");

  pages->close_server_page(as_origin(A));

  EXPECT_FALSE(host.has_page("server-1"));
  EXPECT_EQ(label_of(A), "");
  EXPECT_EQ(last_url(A), A + "/before");
  flush();
  EXPECT_EQ(read_file(store.path()), "untouched");
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(PageManagerTest, AFailedCloseIsLoggedAndTheEntryStillGoes) {
  ASSERT_TRUE(open(A));
  pages->show_start_page();
  host.failing = {"close"};
  pages->close_server_page(as_origin(A));
  EXPECT_EQ(label_of(A), "");
  EXPECT_THAT(log_lines(), ElementsAre("cannot close the page of " + A + ": close failed"));
}

TEST_F(PageManagerTest, AFailedCreationBringsTheStartPageBackAndReturnsTheError) {
  ASSERT_TRUE(open(B));
  host.failing = {"create"};

  auto opened = open(A);

  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "create failed");
  EXPECT_EQ(label_of(A), "");
  EXPECT_EQ(pages->visible_origin(), std::nullopt);
  EXPECT_THAT(host.visible_pages(), ElementsAre("start"));
  EXPECT_TRUE(host.page("start").focused);
  EXPECT_EQ(host.page("start").url, testing::START_URL);
  EXPECT_EQ(host.title, "Tovanu");
  // The number was used up; the next page does not reuse it.
  host.failing.clear();
  ASSERT_TRUE(open(A));
  EXPECT_EQ(label_of(A), "server-3");
}

TEST_F(PageManagerTest, AnUnlistedOriginFailsAndLeavesTheFrontPageAsItWas) {
  ASSERT_TRUE(open(A));
  host.calls.clear();

  for (auto open : {&PageManager::open_server_page, &PageManager::show_server_page}) {
    auto opened = ((*pages).*open)(as_origin("https://nope.localhost"));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "https://nope.localhost is not in the server list.");
  }
  settle();
  EXPECT_THAT(host.calls, IsEmpty());
  EXPECT_EQ(pages->visible_origin(), A);
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-1"));
  EXPECT_EQ(registry->list().current, A);
}

TEST_F(PageManagerTest, FailuresOfWindowWorkAreLoggedAndTheSwitchGoesOn) {
  host.failing = {"hide", "show", "title"};
  ASSERT_TRUE(open(A));
  pages->show_start_page("add");
  host.failing = {"load", "focus"};
  settle();
  host.failing = {"focus"};
  ASSERT_TRUE(open(B));

  EXPECT_THAT(log_lines(),
              ElementsAre("cannot hide the start page: hide failed", "cannot show the page of " + A + ": show failed",
                          "cannot set the window title: title failed", "cannot hide the page of " + A + ": hide failed",
                          "cannot set the window title: title failed", "cannot show the start page: show failed",
                          "cannot navigate: load failed", "cannot show the page of " + B + ": focus failed"));
}

TEST_F(PageManagerTest, NoWindowMeansNoTitleAndNoError) {
  host.window = false;
  ASSERT_TRUE(open(A));
  EXPECT_THAT(host.calls, Not(Contains(::testing::StartsWith("title"))));
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(PageManagerTest, AQueuedNavigationOfAClosedPageDoesNothing) {
  ASSERT_TRUE(open(A));
  auto id = host.id_of("server-1");
  pages->navigate_page(id, A + "/later");
  pages->close_server_page(as_origin(A));
  host.calls.clear();
  settle();
  EXPECT_THAT(host.calls, IsEmpty());
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(PageManagerTest, SaveLastPagesRecordsEveryReadablePage) {
  ASSERT_TRUE(open(A));
  ASSERT_TRUE(open(B));
  host.page("server-1").url = A + "/one";
  host.page("server-2").url = B + "/two";
  host.url_unreadable = {"server-2"};
  flush();
  write_file(store.path(), "stale");

  pages->save_last_pages();
  flush();

  EXPECT_EQ(last_url(A), A + "/one");
  EXPECT_EQ(last_url(B), std::nullopt);
  EXPECT_NE(read_file(store.path()), "stale");
  EXPECT_NE(read_file(store.path()).find(A + "/one"), std::string::npos);
}

// First loads of pages made in one go: the start page, then a server's page that hides it. The
// server's page loads at once; the hidden start page waits until the server's first load has
// finished, or HIDDEN_FIRST_LOAD_WAIT at most, and at once when it is brought to view.
class FirstLoadTest : public PageHostTest {
 protected:
  FirstLoadTest() {
    pages.reset();
    host.pages.clear();
    registry = std::make_unique<servers::Registry>(store, servers::ServerList{{{A, "Alpha", std::nullopt}}, A}, loop);
    pages = std::make_unique<PageManager>(host, *registry, loop, testing::START_URL);
    EXPECT_TRUE(pages->open_start_page());
    EXPECT_TRUE(pages->show_server_page(as_origin(A)));
    settle();
  }
  int loads(const std::string& label) { return host.page(label).loads; }
};

TEST_F(FirstLoadTest, TheServerPageLoadsFirstAndTheStartPageAfterIt) {
  EXPECT_EQ(loads("server-1"), 1);
  EXPECT_EQ(loads("start"), 0);
  pages->on_load_finished(host.id_of("server-1"));
  EXPECT_EQ(loads("start"), 1);
  EXPECT_EQ(host.page("start").url, testing::START_URL);
}

TEST_F(FirstLoadTest, AHiddenPageWaitsNoLongerThanTheLimit) {
  loop.advance(HIDDEN_FIRST_LOAD_WAIT - std::chrono::milliseconds(1));
  EXPECT_EQ(loads("start"), 0);
  loop.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(loads("start"), 1);
  // The server page's load ending later starts nothing twice.
  pages->on_load_finished(host.id_of("server-1"));
  EXPECT_EQ(loads("start"), 1);
  EXPECT_EQ(loop.timers(), 0u);
}

TEST_F(FirstLoadTest, ShowingOrClosingEndsTheWait) {
  pages->show_start_page();
  settle();
  EXPECT_GE(loads("start"), 1);
  EXPECT_EQ(host.page("start").url, testing::START_URL);

  // A page in view that closes before its load ends releases the pages waiting for it.
  use_servers({{A, "Alpha", std::nullopt}, {B, "Beta", std::nullopt}});
  pages->on_load_finished(host.id_of("start"));
  ASSERT_TRUE(pages->show_server_page(as_origin(A)));
  ASSERT_TRUE(pages->show_server_page(as_origin(B)));  // A is hidden before its first load
  settle();
  EXPECT_EQ(loads("server-1"), 0);
  pages->close_server_page(as_origin(B));
  EXPECT_EQ(loads("server-1"), 1);
}

// The start page is made when it is first needed: at once when the list names no current server
// that can be shown, otherwise the first time it is asked for, and again after its view has gone.
class StartPageTest : public PageHostTest {
 protected:
  // A fresh start over this list, as the composition root makes it.
  Status start(std::optional<std::string> current) {
    pages.reset();
    host.pages.clear();
    host.calls.clear();
    registry = std::make_unique<servers::Registry>(
        store, servers::ServerList{{{A, "Alpha", std::nullopt}, {B, "Beta", std::nullopt}}, std::move(current)}, loop);
    pages = std::make_unique<PageManager>(host, *registry, loop, testing::START_URL);
    auto opened = pages->open_first_page();
    settle();
    return opened;
  }
  long creations() const { return std::ranges::count(host.calls, std::string("create start")); }
};

TEST_F(StartPageTest, WithACurrentServerOnlyItsPageIsMadeAndTheStartPageComesWhenAskedFor) {
  ASSERT_TRUE(start(B));
  EXPECT_THAT(host.calls, ElementsAre("create server-1", "show server-1", "focus server-1",
                                      "title Beta \u00b7 beta.localhost:8443", "load server-1 " + B + "/"));
  EXPECT_FALSE(host.has_page("start"));
  EXPECT_EQ(pages->start_page(), std::nullopt);
  EXPECT_EQ(pages->front_page(), host.id_of("server-1"));

  // "Add Server…": the start page is made in front, on its connect view, and loads at once.
  pages->show_start_page("add");
  settle();
  ASSERT_TRUE(host.has_page("start"));
  EXPECT_EQ(pages->start_page(), host.id_of("start"));
  EXPECT_THAT(host.visible_pages(), ElementsAre("start"));
  EXPECT_TRUE(host.page("start").focused);
  EXPECT_EQ(host.page("start").url, std::string(testing::START_URL) + "#add");
  EXPECT_EQ(host.page("start").loads, 1);
  EXPECT_EQ(host.title, "Tovanu");

  // From then on the same page is shown again, not made again.
  ASSERT_TRUE(pages->show_server_page(as_origin(B)));
  pages->show_start_page();
  settle();
  EXPECT_EQ(creations(), 1);
  EXPECT_EQ(host.page("start").url, testing::START_URL);
  EXPECT_THAT(host.visible_pages(), ElementsAre("start"));

  // A start page whose view went is made anew when next asked for.
  ASSERT_TRUE(pages->show_server_page(as_origin(B)));
  pages->on_page_closed(host.id_of("start"));
  host.pages.erase("start");
  EXPECT_EQ(pages->start_page(), std::nullopt);
  pages->show_start_page();
  settle();
  EXPECT_EQ(creations(), 2);
  EXPECT_THAT(host.visible_pages(), ElementsAre("start"));
}

TEST_F(StartPageTest, WithoutAServerToShowTheStartPageIsMadeAtOnce) {
  struct Case {
    std::optional<std::string> current;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {"not an origin", {"cannot show not an origin: not an origin is not an origin"}},
  };
  for (const auto& c : cases) {
    const auto before = log_lines().size();
    ASSERT_TRUE(start(c.current));
    EXPECT_EQ(creations(), 1);
    EXPECT_THAT(host.visible_pages(), ElementsAre("start"));
    EXPECT_TRUE(host.page("start").focused);
    EXPECT_EQ(host.page("start").url, testing::START_URL);
    const auto lines = log_lines();
    EXPECT_EQ(std::vector(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.log);
  }
}

TEST_F(StartPageTest, NeitherPageMadeFailsTheStart) {
  host.failing = {"create"};
  auto started = start(A);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "create failed");
  EXPECT_THAT(log_lines(), Contains("cannot make the start page: create failed"));
}

// The engine may start a document before it has the scripts the last commit renewed: such a
// document holds the secret before. Whatever set it got, the document that commits speaks with it;
// once the next has committed, that secret speaks no more.
TEST_F(PageManagerTest, EachDocumentSpeaksWithTheSecretItWasGivenWhicheverScriptsGaveIt) {
  ASSERT_TRUE(open(A));
  const auto id = host.id_of("server-1");
  // The fake host reports no commits here: the first document's commit, as the engine reports it.
  pages->on_document_committed(id, A + "/");
  const std::string first = host.page("server-1").document_secret;  // the first document's
  const std::string renewed = host.page("server-1").secret;         // given out at its commit
  // The next document started before the renewal reached the engine: it holds `first`.
  pages->on_document_committed(id, A + "/next");
  EXPECT_TRUE(pages->accepts(id, first));
  EXPECT_TRUE(pages->accepts(id, renewed));
  const std::string later = host.page("server-1").secret;
  EXPECT_TRUE(pages->accepts(id, later));
  // Two commits on, the first document's secret is refused; the one given out since is taken.
  pages->on_document_committed(id, A + "/after");
  EXPECT_FALSE(pages->accepts(id, first));
  EXPECT_TRUE(pages->accepts(id, renewed));
  EXPECT_TRUE(pages->accepts(id, later));
  pages->on_document_committed(id, A + "/last");
  EXPECT_FALSE(pages->accepts(id, renewed));
  EXPECT_FALSE(pages->accepts(id, ""));
}

}  // namespace
}  // namespace tovanu::pages
