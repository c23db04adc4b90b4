// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pages/switcher.h"
#include "unit/pages_fixture.h"
#include "unit/test_origin.h"

namespace tovanu::pages {
namespace {

using Kind = webview::MenuItem::Kind;
using webview::MenuItem;

const MenuItem ADD{Kind::plain, "add-server", "Add Server\u2026", true, false, ""};
const MenuItem MANAGE{Kind::plain, "manage-servers", "Manage Servers\u2026", true, false, ""};
const MenuItem SEPARATOR{Kind::separator, "", "", true, false, ""};

// A server's id is "server:" plus its origin. Its label is the name with the host in brackets, or
// the host alone when the name is empty, as for gamma. A port other than the default stays in
// both: beta gives "Beta (beta.localhost:8443)".
TEST(SwitcherMenu, ServersInListOrderWithTheCurrentOneCheckedThenTheFixedItems) {
  struct Case {
    std::string name;
    servers::ServerList list;
    webview::Menu expected;
  };
  const Case cases[] = {
      {"empty list: no separator", {}, {ADD, MANAGE}},
      {"three servers, the middle one current",
       {{{"https://alpha.localhost", "Alpha", std::nullopt},
         {"https://beta.localhost:8443", "Beta", "https://beta.localhost:8443/x"},
         {"http://gamma.localhost", "", std::nullopt}},
        "https://beta.localhost:8443"},
       {{Kind::check, "server:https://alpha.localhost", "Alpha (alpha.localhost)", true, false},
        {Kind::check, "server:https://beta.localhost:8443", "Beta (beta.localhost:8443)", true, true},
        {Kind::check, "server:http://gamma.localhost", "gamma.localhost", true, false},
        SEPARATOR,
        ADD,
        MANAGE}},
      {"no current server: nothing checked",
       {{{"https://alpha.localhost", "Alpha", std::nullopt}}, std::nullopt},
       {{Kind::check, "server:https://alpha.localhost", "Alpha (alpha.localhost)", true, false},
        SEPARATOR,
        ADD,
        MANAGE}},
  };
  for (const auto& c : cases) EXPECT_EQ(build_switcher_menu(c.list), c.expected) << c.name;
}

class ServerSwitcherTest : public testing::PageHostTest {};

// Beta is the current server while the start page is in front, so a menu that took its check mark
// from the visible page would fail here.
TEST_F(ServerSwitcherTest, PopsTheMenuUpAtThePointAndFollowsTheCurrentServerNotThePageInFront) {
  use_servers({{"https://alpha.localhost", "Alpha", std::nullopt}, {"https://beta.localhost", "Beta", std::nullopt}},
              "https://beta.localhost");
  ASSERT_TRUE(pages->open_server_page(as_origin("https://beta.localhost")));
  pages->show_start_page();

  // Both coordinates are exact in binary floating point, so the host's copies can be compared with
  // plain equality.
  ASSERT_TRUE(show_server_switcher(host, registry->list(), 12.5, 40.25));

  EXPECT_EQ(host.menu_x, 12.5);
  EXPECT_EQ(host.menu_y, 40.25);
  // Stops the test here if no menu was recorded, since the next lines dereference it.
  ASSERT_TRUE(host.last_menu);
  EXPECT_EQ(*host.last_menu, build_switcher_menu(registry->list()));
  // Index 1 is beta, because servers come first in the menu and keep the order of the list.
  EXPECT_TRUE((*host.last_menu)[1].checked);
}

TEST_F(ServerSwitcherTest, FailsWithoutAWindowOrWhenThePopupFails) {
  host.window = false;
  auto shown = show_server_switcher(host, registry->list(), 0, 0);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "The main window does not exist.");
  // Without a window the call must fail before any menu reaches the host.
  EXPECT_FALSE(host.last_menu);

  // The window is back, so the second failure can only come from the popup itself, whose error
  // text must arrive unchanged.
  host.window = true;
  host.failing = {"popup"};
  shown = show_server_switcher(host, registry->list(), 0, 0);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "popup failed");
}

}  // namespace
}  // namespace tovanu::pages
