#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "pages/menu_router.h"
#include "pages/pages.h"
#include "unit/pages_fixture.h"

namespace tovanu::pages {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string A = "https://alpha.localhost";
const std::string B = "https://beta.localhost:8443";

class MenuRouterTest : public testing::PageHostTest {
 protected:
  MenuRouterTest() { use_servers({{A, "Alpha", std::nullopt}, {B, "Beta", std::nullopt}}); }
};

TEST_F(MenuRouterTest, FixedItemsBringTheStartPageOnTheirView) {
  struct Case {
    std::string id;
    std::string url;
  };
  for (const Case& c : {Case{"add-server", "tovanu://app/index.html#add"},
                        Case{"manage-servers", "tovanu://app/index.html"}}) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(open_server_page(ctx, A));
    host.pages["server-1"].url = A + "/notes/" + c.id;

    route_menu_event(ctx, c.id);
    host.run_posted();

    EXPECT_EQ(last_url(A), A + "/notes/" + c.id);
    EXPECT_FALSE(host.pages["server-1"].visible);
    EXPECT_THAT(host.visible_pages(), ElementsAre("start"));
    EXPECT_EQ(host.pages["start"].url, c.url);
    EXPECT_EQ(host.title, "Tovanu");
    EXPECT_EQ(visible(), std::nullopt);
  }
}

TEST_F(MenuRouterTest, AddServerWithTheStartPageInFrontOnlyChangesTheFragment) {
  route_menu_event(ctx, "add-server");
  host.run_posted();
  EXPECT_EQ(host.pages["start"].url, "tovanu://app/index.html#add");
  EXPECT_EQ(host.pages["start"].loads, 1);
  EXPECT_EQ(host.pages["start"].reloads, 0);
  EXPECT_THAT(host.visible_pages(), ElementsAre("start"));
}

TEST_F(MenuRouterTest, AServerItemOpensThatServer) {
  ASSERT_TRUE(open_server_page(ctx, A));
  route_menu_event(ctx, "server:" + B);
  EXPECT_EQ(visible(), B);
  EXPECT_THAT(host.visible_pages(), ElementsAre("server-2"));
  EXPECT_EQ(ctx.state->list().current, B);

  // The checked server while in front: back to its root page.
  host.pages["server-2"].url = B + "/deep";
  route_menu_event(ctx, "server:" + B);
  host.run_posted();
  EXPECT_EQ(host.pages["server-2"].url, B + "/");
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(MenuRouterTest, ReloadTargetsThePageInFront) {
  route_menu_event(ctx, "reload");
  EXPECT_EQ(host.pages["start"].reloads, 1);
  ASSERT_TRUE(open_server_page(ctx, A));
  route_menu_event(ctx, "reload");
  EXPECT_EQ(host.pages["server-1"].reloads, 1);
  EXPECT_EQ(host.pages["start"].reloads, 1);
  host.failing = {"reload"};
  route_menu_event(ctx, "reload");
  EXPECT_THAT(log_lines(), ElementsAre("cannot reload: reload failed"));
}

TEST_F(MenuRouterTest, UnlistedAndUnknownIdsChangeNothingOnScreen) {
  struct Case {
    std::string id;
    std::vector<std::string> logged;
  };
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
  ASSERT_TRUE(open_server_page(ctx, A));
  for (const auto& c : cases) {
    SCOPED_TRACE("id '" + c.id + "'");
    host.calls.clear();
    auto logged_before = log_lines().size();

    route_menu_event(ctx, c.id);
    host.run_posted();

    EXPECT_THAT(host.calls, IsEmpty());
    EXPECT_EQ(visible(), A);
    auto all = log_lines();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(logged_before), all.end()),
              c.logged);
  }
}

}  // namespace
}  // namespace tovanu::pages
