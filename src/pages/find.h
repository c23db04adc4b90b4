// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Find in page: which match is the current one, and what the bar says ("3 of 9"). The engine
// highlights and counts matches and moves from one to the next, but never says which one it is
// at, so the position is kept here: the first match once a text is counted, one on or back with
// every step (wrapping at either end), and held within the count as the page changes. While the
// bar is open its text is counted again at a modest rate, one count at a time, so the bar follows
// the page however large it is; the engine counts no more than FIND_MAX_MATCHES.
#include <chrono>
#include <cstddef>
#include <string>

#include "util/main_loop.h"
#include "webview/pages.h"

namespace tovanu::pages {

inline constexpr unsigned FIND_MAX_MATCHES = 1000;
inline constexpr std::size_t FIND_MAX_TEXT = 1024;  // bytes of the text searched for
inline constexpr std::chrono::milliseconds FIND_RECOUNT{1000};
// A count the engine has not answered within this many recounts is given up, and asked again.
inline constexpr int FIND_COUNT_PATIENCE = 5;

// The position among the matches of one text.
class FindPosition {
 public:
  // What the engine should do after a count.
  enum class Then {
    nothing,
    search,   // search again from the start: matches have appeared where there were none
    refresh,  // highlight again, keeping the current match: the matches have changed
  };

  // A new text: nothing known until it is counted.
  void restart() { *this = {}; }
  // The engine's count (more than FIND_MAX_MATCHES: that many and more).
  Then counted(unsigned matches);
  // One match on (or back); true when the engine should move too.
  bool step(bool backwards);

  bool known() const { return known_; }
  unsigned count() const { return count_; }  // FIND_MAX_MATCHES + 1: more than the bound
  unsigned index() const { return index_; }  // 1-based; 0: none, or not known past the bound
  // "3 of 9", "3 of 1000+", "1000+ matches", "No matches"; empty until counted.
  std::string label() const;

 private:
  bool known_ = false;
  unsigned count_ = 0;
  unsigned index_ = 0;
};

class Find {
 public:
  Find(webview::PageHost& host, MainLoop& loop);

  // Ctrl+F: opens the page's bar (its field's text is searched for as the bar reports it).
  void open(webview::PageId page);
  // F3 and Enter: the next (or previous) match; opens the bar when it is not open for the page.
  void step(webview::PageId page, bool backwards);
  void close(webview::PageId page);
  void on_report(webview::PageId page, const webview::FindReport& report);
  void on_page_closed(webview::PageId page);

  // The page whose bar is open, what it searches for and the position.
  webview::PageId page() const { return page_; }
  const std::string& text() const { return text_; }
  const FindPosition& position() const { return position_; }

 private:
  void search(bool keep_current);
  void show();
  void recount();
  void reset();

  webview::PageHost& host_;
  MainLoop& loop_;
  webview::PageId page_;
  std::string text_;
  FindPosition position_;
  std::string shown_;
  int counting_ = 0;  // recounts since the count in flight was asked for; 0: none in flight
  Timer recount_;
};

}  // namespace tovanu::pages
