// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Page zoom: the engine's usual steps between 50 % and 300 %, and the level of each page. A
// server's level lives in its entry of the list and follows it to every page made for it; the
// start page's is kept by the start page itself (its local storage), which tells the client at
// load and reads back what the keys changed. A change the user makes shows the level over the
// page ("120 %") for ZOOM_INDICATOR_TIME after the last one.
#include <chrono>
#include <optional>
#include <string>

#include "pages/page_manager.h"
#include "servers/server_list.h"
#include "util/main_loop.h"
#include "webview/pages.h"

namespace tovanu::pages {

inline constexpr double ZOOM_MIN = 0.5;
inline constexpr double ZOOM_MAX = 3.0;
inline constexpr double ZOOM_DEFAULT = 1.0;
inline constexpr std::chrono::milliseconds ZOOM_INDICATOR_TIME{1000};

// The level one step in (direction > 0) or out (< 0) from `level`; held at the ends. A level
// between two steps goes to the nearer step in that direction.
double zoom_step(double level, int direction);

// A level the client applies: within [ZOOM_MIN, ZOOM_MAX]; anything not a finite number is the
// default.
double valid_zoom(double level);

// The level as the indicator shows it: "120 %".
std::string zoom_text(double level);

class Zoom {
 public:
  Zoom(webview::PageHost& host, servers::Registry& registry, PageManager& pages, MainLoop& loop);

  // The level of a page: its server's, or the start page's.
  double level(webview::PageId page) const;

  // Sets a page's level (made valid), applies it, and remembers it: a server's in the list (the
  // default as no level at all), the start page's here. Unknown pages are left alone.
  void set(webview::PageId page, double level);
  // The user's changes, each shown by the indicator. One step in (+1) or out (-1), or back to the
  // default (0).
  void step(webview::PageId page, int direction);
  // Scrolls with Control held: every whole step of scrolling (towards the user: out) is one zoom
  // step; fractions of smooth scrolling add up. One event sets the level once, however large.
  void scroll(webview::PageId page, double steps);

  // Gives a page its level; called for every new document, so a page made for a server starts at
  // the server's level.
  void apply(webview::PageId page);

 private:
  webview::PageHost& host_;
  servers::Registry& registry_;
  PageManager& pages_;
  void indicate(webview::PageId page);

  MainLoop& loop_;
  double start_level_ = ZOOM_DEFAULT;
  double scrolled_ = 0;
  Timer indicator_;  // hides the indicator
};

}  // namespace tovanu::pages
