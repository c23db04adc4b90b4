// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pages/menu_router.h"
#include "unit/pages_fixture.h"
#include "unit/test_origin.h"

namespace tovanu::pages {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Feeds menu item ids to route_menu_event and checks the result on a recording fake host: the
// visible page, its URL, load and reload counts, the title and the log. Tests start with two
// listed servers and the loaded start page in front. route() passes on one id, then runs the
// posted work, so expectations see the finished state.
const std::string A = "https://alpha.localhost";
const std::string B = "https://beta.localhost:8443";

class MenuRouterTest : public testing::PageHostTest {
 protected:
  MenuRouterTest() { use_servers({{A, "Alpha", std::nullopt}, {B, "Beta", std::nullopt}}); }
  void route(const std::string& id) {
    route_menu_event(*pages, id);
    settle();
  }
};

TEST_F(MenuRouterTest, FixedItemsBringTheStartPageOnTheirView) {
  struct Case {
    std::string id;
    std::string url;
  };
  for (const Case& c :
       {Case{"add-server", "tovanu://app/index.html#add"}, Case{"manage-servers", "tovanu://app/index.html"}}) {
    SCOPED_TRACE(c.id);
    // The second round finds server-1 hidden but still there, so opening A shows it again and the
    // label holds in both rounds.
    ASSERT_TRUE(pages->open_server_page(as_origin(A)));
    settle();
    // The path differs per id, so a last URL left over from the first round cannot satisfy the
    // second.
    host.page("server-1").url = A + "/notes/" + c.id;

    route(c.id);

    EXPECT_EQ(last_url(A), A + "/notes/" + c.id);
    EXPECT_FALSE(host.page("server-1").visible);
    EXPECT_THAT(host.visible_pages(), ElementsAre("start"));
    EXPECT_EQ(host.page("start").url, c.url);
    EXPECT_EQ(host.title, "Tovanu");
    EXPECT_EQ(pages->visible_origin(), std::nullopt);
  }
}

TEST_F(MenuRouterTest, AddServerWithTheStartPageInFrontOnlyChangesTheFragment) {
  route("add-server");
  EXPECT_EQ(host.page("start").url, "tovanu://app/index.html#add");
  // The one load is the fixture's own, made before the id was routed.
  EXPECT_EQ(host.page("start").loads, 1);
  EXPECT_EQ(host.page("start").reloads, 0);
  EXPECT_THAT(host.visible_pages(), ElementsAre("start"));
}

TEST_F(MenuRouterTest, AServerItemOpensThatServer) {
  ASSERT_TRUE(pages->open_server_page(as_origin(A)));
  // The origin is all that follows the first colon: its own colons, before the slashes and the
  // port, must survive.
  route("server:" + B);
  EXPECT_EQ(pages->visible_origin(), B);
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-2"));
  EXPECT_EQ(registry->list().current, B);

  // The checked server while in front: back to its root page.
  host.page("server-2").url = B + "/deep";
  route("server:" + B);
  EXPECT_EQ(host.page("server-2").url, B + "/");
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(MenuRouterTest, ReloadTargetsThePageInFront) {
  route("reload");
  EXPECT_EQ(host.page("start").reloads, 1);
  ASSERT_TRUE(pages->open_server_page(as_origin(A)));
  settle();
  route("reload");
  EXPECT_EQ(host.page("server-1").reloads, 1);
  EXPECT_EQ(host.page("start").reloads, 1);
  // A failed reload shows up only as a log line, as route() gets no result.
  host.failing = {"reload"};
  route("reload");
  EXPECT_THAT(log_lines(), ElementsAre("cannot reload: reload failed"));
}

TEST_F(MenuRouterTest, UnlistedAndUnknownIdsChangeNothingOnScreen) {
  struct Case {
    std::string id;
    std::vector<std::string> logged;
  };
  // Matching is exact: case, a trailing space or a missing colon makes an id unknown, which logs
  // nothing. "server:" alone gives an empty origin, hence the message's leading space.
  const Case cases[] = {
      {"server:https://gone.localhost", {"https://gone.localhost is not in the server list."}},
      {"server:", {" is not in the server list."}},
      {"server", {}},
      {"serve", {}},
      {"", {}},
      {"Server:" + A, {}},
      {"add-server ", {}},
      {"quit", {}},
  };
  ASSERT_TRUE(pages->open_server_page(as_origin(A)));
  settle();
  for (const auto& c : cases) {
    SCOPED_TRACE("id '" + c.id + "'");
    host.calls.clear();
    // The log grows across cases, so only lines added after this count are compared.
    auto logged_before = log_lines().size();

    route(c.id);

    EXPECT_THAT(host.calls, IsEmpty());
    EXPECT_EQ(pages->visible_origin(), A);
    auto all = log_lines();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(logged_before), all.end()), c.logged);
  }
}

}  // namespace
}  // namespace tovanu::pages
