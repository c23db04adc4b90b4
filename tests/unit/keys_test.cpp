// SPDX-License-Identifier: GPL-3.0-or-later
// The client's keys: the key table, the zoom steps, and what each key does to the pages, the
// list and the store, through the whole client around the recording host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pages/keys.h"
#include "pages/zoom.h"
#include "unit/app_fixture.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;
using pages::KeyAction;
using pages::KeyCommand;
using ::testing::Contains;
using ::testing::ElementsAre;

const std::string A = "https://alpha.localhost";
const std::string B = "https://beta.localhost";
const std::string C = "https://gamma.localhost";

webview::KeyPress press(std::string key, std::string mods = "") {
  webview::KeyPress k;
  k.key = std::move(key);
  k.control = mods.find('c') != std::string::npos;
  k.shift = mods.find('s') != std::string::npos;
  k.alt = mods.find('a') != std::string::npos;
  k.super = mods.find('w') != std::string::npos;
  return k;
}

TEST(KeyTable, MapsTheClientsKeysAndLeavesTheRestToThePage) {
  using enum KeyAction;
  struct Case {
    const char* key;
    const char* mods;  // c: Control, s: Shift, a: Alt, w: Super
    std::optional<KeyCommand> want;
  };
  const Case cases[] = {
      {"1", "c", KeyCommand{open_server, 0}},
      {"8", "c", KeyCommand{open_server, 7}},
      {"KP_3", "c", KeyCommand{open_server, 2}},
      {"9", "c", KeyCommand{open_last_server}},
      {"Tab", "c", KeyCommand{next_server}},
      {"ISO_Left_Tab", "cs", KeyCommand{previous_server}},  // Shift+Tab as X reports it
      {"Page_Down", "c", KeyCommand{next_server}},
      {"Next", "c", KeyCommand{next_server}},
      {"Page_Up", "c", KeyCommand{previous_server}},
      {"plus", "cs", KeyCommand{zoom_in}},  // Shift makes "+" on most layouts
      {"equal", "c", KeyCommand{zoom_in}},
      {"KP_Add", "c", KeyCommand{zoom_in}},
      {"minus", "c", KeyCommand{zoom_out}},
      {"KP_Subtract", "c", KeyCommand{zoom_out}},
      {"0", "c", KeyCommand{zoom_reset}},
      {"f", "c", KeyCommand{find}},
      {"F", "c", KeyCommand{find}},  // Caps Lock
      {"F3", "", KeyCommand{find_next}},
      {"F3", "s", KeyCommand{find_previous}},
      {"g", "c", KeyCommand{find_next}},
      {"G", "cs", KeyCommand{find_previous}},
      {"p", "c", KeyCommand{print}},
      {"I", "cs", KeyCommand{inspector}},
      {"S", "cs", KeyCommand{show_switcher}},
      {"Left", "a", KeyCommand{back}},
      {"Right", "a", KeyCommand{forward}},
      {"Home", "a", KeyCommand{home}},
      {"KP_Left", "a", KeyCommand{back}},
      {"q", "c", KeyCommand{quit}},
      {"Q", "c", KeyCommand{quit}},  // Caps Lock
      // The page's own.
      {"f", "", std::nullopt},
      {"Escape", "", std::nullopt},
      {"Return", "c", std::nullopt},
      {"a", "c", std::nullopt},
      {"c", "c", std::nullopt},
      {"v", "c", std::nullopt},
      {"r", "c", std::nullopt},  // reload stays with the page script
      {"F5", "", std::nullopt},
      {"Left", "", std::nullopt},
      {"Left", "c", std::nullopt},
      {"Left", "ca", std::nullopt},  // the desktop's workspace keys
      {"Home", "", std::nullopt},
      {"s", "c", std::nullopt},
      {"i", "c", std::nullopt},
      {"1", "", std::nullopt},
      {"1", "a", std::nullopt},
      {"exclam", "cs", std::nullopt},
      {"1", "cw", std::nullopt},
      {"Tab", "", std::nullopt},
      {"q", "", std::nullopt},
      {"Q", "cs", std::nullopt},
      {"q", "ca", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pages::key_command(press(c.key, c.mods)), c.want) << c.key << " with " << c.mods;
}

TEST(ZoomSteps, MoveThroughTheEnginesStepsAndStayInRange) {
  struct Case {
    double from;
    int direction;
    double want;
  };
  const Case cases[] = {
      {1.0, 1, 1.1},      {1.0, -1, 0.9},
      {1.2, 1, 1.33},     {4.0 / 3, 1, 1.5},
      {4.0 / 3, -1, 1.2}, {2.4, 1, 3.0},
      {3.0, 1, 3.0},      {0.5, -1, 0.5},
      {0.67, -1, 0.5},    {1.05, 1, 1.1},
      {1.05, -1, 1.0},    {2.2, 0, 1.0},
      {9.0, -1, 2.4},  // held to the range first
      {0.1, 1, 0.67},     {std::numeric_limits<double>::quiet_NaN(), 1, 1.1},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(pages::zoom_step(c.from, c.direction), c.want) << c.from;
  EXPECT_EQ(pages::valid_zoom(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_EQ(pages::valid_zoom(0.2), 0.5);
  EXPECT_EQ(pages::valid_zoom(12), 3.0);
}

class KeysTest : public AppTest {
 protected:
  static std::string three_servers(const std::string& current, const json& zoom_of_a = nullptr) {
    json a{{"origin", A}, {"title", "Alpha"}};
    if (!zoom_of_a.is_null()) a["zoom"] = zoom_of_a;
    return json{{"servers", {a, {{"origin", B}, {"title", "Beta"}}, {{"origin", C}, {"title", ""}}}},
                {"current", current}}
        .dump();
  }
  // A key press, and the work it posted (navigations, first loads).
  bool key(const std::string& name, const std::string& mods = "c") {
    bool taken = app->on_key_press(press(name, mods));
    loop.run_posted();
    return taken;
  }
  std::string front_label() {
    auto front = app->pages()->front_page();
    const auto* page = app->pages()->find(front);
    return page ? page->label : "";
  }
  json stored() {
    app->registry()->flush();
    return json::parse(read_file(dir / "servers.json"));
  }
};

TEST_F(KeysTest, NumbersAndNeighboursSwitchServersAsTheSwitcherDoes) {
  start(three_servers(A));
  EXPECT_TRUE(key("2"));
  loop.run_posted();
  EXPECT_EQ(app->pages()->visible_origin(), B);
  EXPECT_EQ(host.title, "Beta \u00b7 beta.localhost");
  EXPECT_EQ(app->registry()->list().current, B);
  EXPECT_THAT(host.visible_pages(), ElementsAre(front_label()));
  EXPECT_TRUE(host.page(front_label()).focused);

  EXPECT_TRUE(key("9"));
  EXPECT_EQ(app->pages()->visible_origin(), C);
  EXPECT_EQ(host.title, "gamma.localhost");
  EXPECT_TRUE(key("Tab"));  // wraps to the first
  EXPECT_EQ(app->pages()->visible_origin(), A);
  EXPECT_TRUE(key("ISO_Left_Tab", "cs"));  // and back
  EXPECT_EQ(app->pages()->visible_origin(), C);
  EXPECT_TRUE(key("Page_Up"));
  EXPECT_EQ(app->pages()->visible_origin(), B);
  EXPECT_TRUE(key("Page_Down"));
  EXPECT_EQ(app->pages()->visible_origin(), C);
  // The page hidden on the way recorded where it was, as a switch from the menu does.
  EXPECT_EQ(stored()["current"], C);

  // No server there, and the server in front: the key is the client's, and nothing moves.
  host.calls.clear();
  EXPECT_TRUE(key("5"));
  EXPECT_TRUE(key("3"));
  loop.run_posted();
  EXPECT_EQ(app->pages()->visible_origin(), C);
  EXPECT_THAT(host.calls, ::testing::IsEmpty());
}

TEST_F(KeysTest, ControlQClosesTheWindowAsItsCloseButtonDoes) {
  start(three_servers(A));
  EXPECT_TRUE(key("q"));
  EXPECT_THAT(host.window_ops, ElementsAre(webview::WindowOp::close));
}

TEST_F(KeysTest, FromTheStartPageTheListBeginsAtEitherEnd) {
  start(three_servers(B));
  app->pages()->show_start_page();
  EXPECT_TRUE(key("Tab"));
  EXPECT_EQ(app->pages()->visible_origin(), A);
  app->pages()->show_start_page();
  EXPECT_TRUE(key("Page_Up"));
  EXPECT_EQ(app->pages()->visible_origin(), C);
  app->pages()->show_start_page();
  EXPECT_TRUE(key("1"));
  EXPECT_EQ(app->pages()->visible_origin(), A);
  EXPECT_EQ(host.title, "Alpha \u00b7 alpha.localhost");
}

TEST_F(KeysTest, WithNoServersTheSwitchingKeysDoNothing) {
  start();
  for (const char* k : {"1", "9", "Tab", "Page_Up"}) EXPECT_TRUE(key(k)) << k;
  EXPECT_EQ(front_label(), "start");
}

TEST_F(KeysTest, ZoomIsKeptPerServerAndGivenToItsNextPage) {
  start(three_servers(A));
  const std::string page = front_label();
  EXPECT_TRUE(key("plus", "cs"));
  EXPECT_TRUE(key("equal"));
  EXPECT_DOUBLE_EQ(host.zoom[page], 1.2);
  EXPECT_TRUE(app->on_control_scroll(0.4));  // smooth scrolling adds up; towards the user is out
  EXPECT_DOUBLE_EQ(host.zoom[page], 1.2);
  EXPECT_TRUE(app->on_control_scroll(0.6));
  EXPECT_DOUBLE_EQ(host.zoom[page], 1.1);
  EXPECT_TRUE(app->on_control_scroll(-1));
  EXPECT_DOUBLE_EQ(host.zoom[page], 1.2);
  auto saved = stored();
  EXPECT_DOUBLE_EQ(saved["servers"][0]["zoom"].get<double>(), 1.2);
  EXPECT_FALSE(saved["servers"][1].contains("zoom"));

  // Other servers keep theirs.
  key("2");
  EXPECT_EQ(host.zoom[front_label()], 1.0);
  key("minus");
  EXPECT_DOUBLE_EQ(host.zoom[front_label()], 0.9);

  // A new client over the same file makes each server's page at its level.
  host.zoom.clear();
  start();
  EXPECT_EQ(app->pages()->visible_origin(), B);
  EXPECT_DOUBLE_EQ(host.zoom[front_label()], 0.9);
  key("1");
  EXPECT_DOUBLE_EQ(host.zoom[front_label()], 1.2);
  key("0");
  EXPECT_EQ(host.zoom[front_label()], 1.0);
  EXPECT_FALSE(stored()["servers"][0].contains("zoom"));  // the default is no level at all
}

// However large the delta a page's scroll event carries, it is a few steps of work: the level
// goes to the end of the range and the next small scroll still counts from there.
TEST_F(KeysTest, AHugeScrollIsBoundedWork) {
  start(three_servers(A));
  const std::string page = front_label();
  const double max = std::numeric_limits<double>::max();
  struct Case {
    double steps;
    double level;
  } cases[] = {
      {1e300, 0.5},
      {-max, 3.0},
      {max, 0.5},
      {-1e18, 3.0},
      {0.5, 3.0},
      {0.6, 2.4},  // a fraction still adds up
      {std::numeric_limits<double>::infinity(), 2.4},
      {std::nan(""), 2.4},  // not numbers: ignored
      {-2.5, 3.0},
      {1e-300, 3.0},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(app->on_control_scroll(c.steps));
    EXPECT_DOUBLE_EQ(host.zoom[page], c.level) << c.steps;
  }
}

TEST_F(KeysTest, AZoomChangeShowsTheLevelForASecondAfterTheLast) {
  start(three_servers(A));
  host.zoom_indicators.clear();
  key("plus");
  EXPECT_EQ(host.zoom_indicator, "110 %");
  loop.advance(pages::ZOOM_INDICATOR_TIME / 2);
  EXPECT_TRUE(app->on_control_scroll(-1));
  EXPECT_EQ(host.zoom_indicator, "120 %");
  loop.advance(pages::ZOOM_INDICATOR_TIME - std::chrono::milliseconds(1));  // counted from the last change
  EXPECT_EQ(host.zoom_indicator, "120 %");
  loop.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(host.zoom_indicator, std::nullopt);
  // At the end of the range the level is shown all the same; a page's own level at its load is not.
  for (int i = 0; i < 12; ++i) key("minus");
  EXPECT_EQ(host.zoom_indicator, "50 %");
  loop.advance(pages::ZOOM_INDICATOR_TIME);
  app->zoom()->apply(app->pages()->front_page());
  EXPECT_EQ(host.zoom_indicator, std::nullopt);
  EXPECT_EQ(host.zoom_indicators.size(), 1u + 1 + 1 + 12 + 1);

  struct Case {
    double level;
    const char* text;
  } cases[] = {{1.0, "100 %"}, {0.67, "67 %"}, {4.0 / 3, "133 %"},
               {3.0, "300 %"}, {7.0, "300 %"}, {std::nan(""), "100 %"}};
  for (const auto& c : cases) EXPECT_EQ(pages::zoom_text(c.level), c.text) << c.level;
}

TEST_F(KeysTest, AStoredZoomOutOfRangeIsHeldToIt) {
  start(three_servers(A, 40));
  EXPECT_DOUBLE_EQ(host.zoom[front_label()], 3.0);
  key("plus");
  EXPECT_DOUBLE_EQ(host.zoom[front_label()], 3.0);
}

TEST_F(KeysTest, TheStartPageZoomsAndReadsItsLevelBack) {
  start(three_servers(A));
  app->pages()->show_start_page();
  loop.run_posted();
  commit("start", "tovanu://app/index.html");
  EXPECT_TRUE(key("minus"));
  EXPECT_DOUBLE_EQ(host.zoom["start"], 0.9);
  EXPECT_EQ(call("start_zoom"), json({{"ok", 0.9}}));
  // The level the page kept, handed over at its next load; held to the range.
  EXPECT_EQ(call("set_start_zoom", {{"level", 1.5}}), json({{"ok", 1.5}}));
  EXPECT_DOUBLE_EQ(host.zoom["start"], 1.5);
  EXPECT_EQ(call("set_start_zoom", {{"level", 80}}), json({{"ok", 3.0}}));
  EXPECT_FALSE(stored()["servers"][0].contains("zoom"));  // nothing of it in the list
  // A server's page has no say in it.
  EXPECT_TRUE(call("start_zoom", json::object(), "server-1").contains("err"));
}

TEST_F(KeysTest, PageKeysReachThePageInFront) {
  start(three_servers(A));
  const std::string page = front_label();
  EXPECT_TRUE(key("Left", "a"));
  EXPECT_TRUE(key("Right", "a"));
  EXPECT_TRUE(key("f"));
  EXPECT_TRUE(key("F3", ""));
  EXPECT_TRUE(key("F3", "s"));
  EXPECT_TRUE(key("p"));
  EXPECT_TRUE(key("I", "cs"));
  // F3 steps only once the bar has something to step through (see find_test).
  EXPECT_THAT(host.key_ops, ElementsAre("back " + page, "forward " + page, "find-open " + page, "print " + page,
                                        "inspector " + page));
  EXPECT_FALSE(key("a"));  // the page's
  EXPECT_FALSE(key("Escape", ""));

  // Home: the server's root page, from wherever it is.
  commit(page, A + "/notes/4");
  host.page(page).url = A + "/notes/4";
  EXPECT_TRUE(key("Home", "a"));
  loop.run_posted();
  EXPECT_EQ(host.page(page).url, A + "/");

  // The switcher, at the window's top-left below the title bar.
  EXPECT_TRUE(key("S", "cs"));
  ASSERT_TRUE(host.last_menu.has_value());
  EXPECT_THAT(*host.last_menu, Contains(::testing::Field(&webview::MenuItem::id, "server:" + B)));
  EXPECT_EQ(host.menu_x, pages::SWITCHER_KEY_X);
  EXPECT_EQ(host.menu_y, pages::SWITCHER_KEY_Y);

  // With the unread counts the page's own switcher button shows.
  app->on_title_changed(host.page(page).id, "(4) Home");
  EXPECT_TRUE(key("S", "cs"));
  EXPECT_EQ(host.last_menu->front().badge, "(4)");
}

}  // namespace
}  // namespace tovanu::testing
