// SPDX-License-Identifier: GPL-3.0-or-later
// The window's state file and how a window is fitted to the monitors it opens on.
#include <gtest/gtest.h>

#include "app/window_state.h"
#include "unit/temp_dir.h"

namespace tovanu::testing {
namespace {

using webview::Rect;
using webview::WindowDefinition;
using webview::WindowGeometry;

// Takes a window's size and place through the steps between two runs: to text and back, to a file
// and back, and fitted to the monitors present. The first test also feeds in text that has to be
// refused. The next two call fit_window, once per case and then in a loop where each result
// becomes the next input. The last one puts the file class through load, save, flush and
// destruction, in that order.
TEST(WindowStateText, RoundTripsAndRefusesWhatNoScreenHas) {
  WindowGeometry placed{900, 700, 10, -20, false};
  EXPECT_EQ(app::parse_window_state(app::window_state_text(placed)), placed);
  WindowGeometry unplaced{900, 700, std::nullopt, std::nullopt, true};  // Wayland, maximised
  EXPECT_EQ(app::parse_window_state(app::window_state_text(unplaced)), unplaced);

  // Between them the inputs cover empty or cut-off text, a wrong outer type, a missing height,
  // widths of zero or less, a width beyond the range of int and a number given as a string.
  for (const char* bad : {"", "[]", "{\"width\":900}", "{\"width\":0,\"height\":10}", "{\"width\":-5,\"height\":10}",
                          "{\"width\":1e12,\"height\":10}", "{\"width\":\"900\",\"height\":700}", "{\"width\":900,"})
    EXPECT_FALSE(app::parse_window_state(bad)) << bad;
  // Half a place is no place.
  EXPECT_EQ(app::parse_window_state(R"({"width":900,"height":700,"x":5})"),
            (WindowGeometry{900, 700, std::nullopt, std::nullopt, false}));
}

TEST(FitWindow, TheWindowFitsTheMonitorItOpensOn) {
  // The 1280 by 860 size and the 640 by 600 minimum in the table come from these defaults.
  const WindowDefinition defaults;
  const Rect full_hd{0, 0, 1920, 1050};
  const Rect hidpi{0, 0, 800, 468};      // 1600x1000 at 200 %, less a panel
  const Rect right{1920, 0, 1280, 720};  // a second monitor

  // A window pushed back ends flush with the edge it crossed: 900 by 700 saved at 1500, 900 on the
  // 1920 by 1050 area opens at 1920 - 900 = 1020 and 1050 - 700 = 350.
  struct Case {
    const char* what;
    std::optional<WindowGeometry> saved;
    std::vector<Rect> areas;
    int width, height, min_width, min_height;
    // Empty when no place is asked for, on a first start or when the saved monitor is gone.
    std::optional<int> x, y;
  } cases[] = {
      {"first start: the definition's size where it fits", std::nullopt, {full_hd}, 1280, 860, 640, 600, {}, {}},
      {"first start on a small screen", std::nullopt, {hidpi}, 800, 468, 640, 468, {}, {}},
      {"a saved window comes back where it was",
       WindowGeometry{900, 700, 100, 50, false},
       {full_hd},
       900,
       700,
       640,
       600,
       100,
       50},
      {"pushed back inside the monitor",
       WindowGeometry{900, 700, 1500, 900, false},
       {full_hd},
       900,
       700,
       640,
       600,
       1020,
       350},
      {"on the second monitor",
       WindowGeometry{1000, 700, 2000, 10, false},
       {full_hd, right},
       1000,
       700,
       640,
       600,
       2000,
       10},
      {"too large for the second monitor",
       WindowGeometry{1900, 1000, 1950, 0, false},
       {full_hd, right},
       1280,
       720,
       640,
       600,
       1920,
       0},
      {"its monitor has gone: placed by the window manager",
       WindowGeometry{1000, 700, 2000, 10, false},
       {full_hd},
       1000,
       700,
       640,
       600,
       {},
       {}},
      {"a tiny screen lowers the minimum",
       WindowGeometry{300, 200, {}, {}, false},
       {Rect{0, 0, 400, 300}},
       400,
       300,
       400,
       300,
       {},
       {}},
      {"no monitor known", WindowGeometry{900, 700, 5, 5, false}, {}, 900, 700, 640, 600, 5, 5},
  };
  for (const auto& c : cases) {
    auto fitted = app::fit_window(defaults, c.saved, c.areas);
    EXPECT_EQ(fitted.width, c.width) << c.what;
    EXPECT_EQ(fitted.height, c.height) << c.what;
    EXPECT_EQ(fitted.min_width, c.min_width) << c.what;
    EXPECT_EQ(fitted.min_height, c.min_height) << c.what;
    EXPECT_EQ(fitted.x, c.x) << c.what;
    EXPECT_EQ(fitted.y, c.y) << c.what;
  }
  // The table does not compare the maximised flag, so it is checked here.
  EXPECT_TRUE(app::fit_window(defaults, WindowGeometry{900, 700, {}, {}, true}, {full_hd}).maximized);
}

TEST(FitWindow, ASavedWindowStaysPutOverRestarts) {
  // What each run saves is what the next one opens with: a window that fits where it is comes
  // back exactly there, and one that had to be moved stays where it was moved to.
  const Rect panel_top{0, 27, 1896, 1029};  // 1920x1080 less a top panel and the frame's slack
  const Rect left{-1280, 0, 1256, 696};     // a monitor left of the primary one
  struct Case {
    const char* what;
    WindowGeometry saved;
    std::vector<Rect> areas;
    // For panel_top the furthest place for a 900 by 700 window is x = 0 + 1896 - 900 = 996 and y =
    // 27 + 1029 - 700 = 356.
    int x, y;  // where every run opens it
  } cases[] = {
      {"inside the monitor", {900, 700, 300, 200, false}, {panel_top}, 300, 200},
      {"at the work area's top-left", {900, 700, 0, 27, false}, {panel_top}, 0, 27},
      {"at its bottom-right", {900, 700, 996, 356, false}, {panel_top}, 996, 356},
      {"on a monitor at negative coordinates", {900, 600, -1200, 40, false}, {panel_top, left}, -1200, 40},
      {"partly off the right: inside from then on", {900, 700, 1500, 100, false}, {panel_top}, 996, 100},
  };
  for (const auto& c : cases) {
    WindowGeometry geometry = c.saved;
    for (int run = 1; run <= 3; ++run) {
      auto opened =
          app::fit_window(WindowDefinition{}, app::parse_window_state(app::window_state_text(geometry)), c.areas);
      EXPECT_EQ(opened.x, c.x) << c.what << ", run " << run;
      EXPECT_EQ(opened.y, c.y) << c.what << ", run " << run;
      EXPECT_EQ(opened.width, c.saved.width) << c.what << ", run " << run;
      // The next run starts from what was opened, not from the case, so a drift of one pixel per
      // start shows in the second run.
      geometry = {opened.width, opened.height, opened.x, opened.y, opened.maximized};
    }
  }
}

TEST(WindowStateFile, SavesSurviveAndTheLastOneWins) {
  TempDir dir;
  const auto path = dir / "state" / "window.json";
  {
    app::WindowStateFile file(path);
    EXPECT_FALSE(file.load());
    // Five saves in quick succession, 700 to 900 wide; the last is the one that has to be found.
    for (int width = 700; width <= 900; width += 50) file.save({width, 700, 1, 2, false});
    file.flush();
    EXPECT_EQ(file.load(), (WindowGeometry{900, 700, 1, 2, false}));
    // No flush follows, so the closing brace is the last chance for this state to reach the file.
    file.save({1000, 800, std::nullopt, std::nullopt, true});
  }  // the last save is written before the file goes
  // A new object has nothing in memory from the saves above, so the value has to come from disk.
  EXPECT_EQ(app::WindowStateFile(path).load(), (WindowGeometry{1000, 800, std::nullopt, std::nullopt, true}));

  // A damaged file counts as no saved state, as a missing one does.
  write_file(path, "{not json");
  EXPECT_FALSE(app::WindowStateFile(path).load());
}

}  // namespace
}  // namespace tovanu::testing
