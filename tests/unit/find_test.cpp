// SPDX-License-Identifier: GPL-3.0-or-later
// Find in page: the position among the matches and what the bar says, as the engine counts and
// the user steps; what the bar asks of the engine, and the recount while it is open.
#include "pages/find.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "unit/fake_host.h"
#include "unit/manual_loop.h"

namespace tovanu::testing {
namespace {

using pages::FIND_MAX_MATCHES;
using pages::FindPosition;
using ::testing::ElementsAre;
using Kind = webview::FindReport::Kind;

// Runs "count N", "next" and "previous" on a position; each gives what the engine should do
// ("nothing", "search", "refresh" after a count; "moves" or "stays" after a step) and the label.
std::string run(FindPosition& position, const std::string& op) {
  std::istringstream words(op);
  std::string verb;
  words >> verb;
  std::string then;
  if (verb == "count") {
    unsigned matches = 0;
    words >> matches;
    switch (position.counted(matches)) {
      case FindPosition::Then::nothing: then = "nothing"; break;
      case FindPosition::Then::search: then = "search"; break;
      case FindPosition::Then::refresh: then = "refresh"; break;
    }
  } else {
    then = position.step(verb == "previous") ? "moves" : "stays";
  }
  return then + ": " + position.label();
}

TEST(FindPosition, CountsStepsAndFollowsThePage) {
  const std::string over = std::to_string(FIND_MAX_MATCHES + 1);
  struct Case {
    const char* name;
    std::vector<std::string> ops;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"steps wrap at both ends",
       {"count 3", "next", "next", "next", "previous", "previous"},
       {"nothing: 1 of 3", "moves: 2 of 3", "moves: 3 of 3", "moves: 1 of 3", "moves: 3 of 3", "moves: 2 of 3"}},
      {"not yet counted: nothing to step to", {"next", "count 2"}, {"stays: ", "nothing: 1 of 2"}},
      {"no match", {"count 0", "next", "previous"}, {"nothing: No matches", "stays: No matches", "stays: No matches"}},
      {"a single match", {"count 1", "next", "previous"}, {"nothing: 1 of 1", "moves: 1 of 1", "moves: 1 of 1"}},
      {"the page adds matches: the current one stays",
       {"count 3", "next", "count 5", "count 5"},
       {"nothing: 1 of 3", "moves: 2 of 3", "refresh: 2 of 5", "nothing: 2 of 5"}},
      {"the page loses matches past the current one",
       {"count 4", "previous", "count 2", "next"},
       {"nothing: 1 of 4", "moves: 4 of 4", "refresh: 2 of 2", "moves: 1 of 2"}},
      {"matches appear where there were none, and go again",
       {"count 0", "count 4", "count 0"},
       {"nothing: No matches", "search: 1 of 4", "nothing: No matches"}},
      {"past the bound the position is counted up to it",
       {"count " + over, "next", "previous", "previous"},
       {"nothing: 1 of 1000+", "moves: 2 of 1000+", "moves: 1 of 1000+", "moves: 1000+ matches"}},
      {"a huge count is the bound", {"count 4294967295"}, {"nothing: 1 of 1000+"}},
      {"lost past the bound, found again from the start once the page is within it",
       {"count " + over, "previous", "next", "count " + over, "count 7"},
       {"nothing: 1 of 1000+", "moves: 1000+ matches", "moves: 1000+ matches", "nothing: 1000+ matches",
        "search: 1 of 7"}},
  };
  for (const auto& c : cases) {
    FindPosition position;
    std::vector<std::string> got;
    for (const auto& op : c.ops) got.push_back(run(position, op));
    EXPECT_EQ(got, c.want) << c.name;
  }

  FindPosition at_bound;
  at_bound.counted(FIND_MAX_MATCHES + 1);
  for (unsigned i = 1; i < FIND_MAX_MATCHES; ++i) at_bound.step(false);
  EXPECT_EQ(at_bound.label(), "1000 of 1000+");
  at_bound.step(false);
  EXPECT_EQ(at_bound.label(), "1000+ matches");
}

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page = *host.create_page({"server-1", ""});
    other = *host.create_page({"server-2", ""});
  }
  void report(Kind kind, const std::string& text = {}, unsigned matches = 0, webview::PageId at = {}) {
    find.on_report(at ? at : page, {.kind = kind, .text = text, .matches = matches});
  }
  // Opens the bar holding `text`, as the backend reports it, and answers the first count.
  void open_with(const std::string& text, unsigned matches) {
    find.open(page);
    report(Kind::text, text);
    report(Kind::counted, text, matches);
  }
  std::string status() { return host.find_status["server-1"]; }

  ManualLoop loop;
  FakeHost host{&loop};
  pages::Find find{host, loop};
  webview::PageId page, other;
};

TEST_F(FindTest, TheBarSaysWhichMatchIsCurrentAsTheUserSteps) {
  find.open(page);
  report(Kind::text, "apple");
  EXPECT_EQ(status(), "");  // not counted yet
  report(Kind::counted, "apple", 3);
  EXPECT_EQ(status(), "1 of 3");
  report(Kind::next);
  EXPECT_EQ(status(), "2 of 3");
  find.step(page, true);  // Shift+F3
  find.step(page, true);
  EXPECT_EQ(status(), "3 of 3");
  EXPECT_THAT(host.key_ops, ElementsAre("find-open server-1", "find-search server-1 apple", "find-next server-1",
                                        "find-previous server-1", "find-previous server-1"));

  // A new text starts again; the bar keeps what it said until the new one is counted, and a late
  // count of the old text changes nothing.
  report(Kind::text, "apples");
  report(Kind::counted, "apple", 3);
  EXPECT_EQ(status(), "3 of 3");
  report(Kind::counted, "apples", 0);
  EXPECT_EQ(status(), "No matches");
  host.key_ops.clear();
  report(Kind::next);
  EXPECT_TRUE(host.key_ops.empty());  // nothing to go to

  report(Kind::text, "");
  EXPECT_EQ(status(), "");
  EXPECT_THAT(host.key_ops, ElementsAre("find-search server-1 "));  // clears the highlights
}

TEST_F(FindTest, WhileOpenTheCountFollowsThePageOneCountAtATime) {
  open_with("apple", 3);
  find.step(page, false);
  host.key_ops.clear();

  loop.advance(pages::FIND_RECOUNT);
  EXPECT_THAT(host.key_ops, ElementsAre("find-count server-1 apple"));
  report(Kind::counted, "apple", 5);  // the page added two
  EXPECT_EQ(status(), "2 of 5");
  // The new matches are highlighted too, the current one kept; that search counts again.
  EXPECT_THAT(host.key_ops, ElementsAre("find-count server-1 apple", "find-refresh server-1 apple"));
  report(Kind::counted, "apple", 5);

  // A page slow to answer is not asked again until it has, or until it is given up on.
  host.key_ops.clear();
  loop.advance(pages::FIND_RECOUNT * pages::FIND_COUNT_PATIENCE);
  EXPECT_THAT(host.key_ops, ElementsAre("find-count server-1 apple"));
  loop.advance(pages::FIND_RECOUNT);
  EXPECT_EQ(host.key_ops.size(), 2u);

  // Closed, it counts no more.
  find.close(page);
  host.key_ops.clear();
  loop.advance(pages::FIND_RECOUNT * 10);
  EXPECT_THAT(host.key_ops, ElementsAre());
}

TEST_F(FindTest, TheBarGoesWithItsPage) {
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"closed by itself", [this] { report(Kind::closed); }},
      {"its page closed", [this] { find.on_page_closed(page); }},
      {"closed by the client", [this] { find.close(page); }},
  };
  for (const auto& c : cases) {
    open_with("apple", 3);
    c.end();
    EXPECT_FALSE(find.page()) << c.name;
    host.key_ops.clear();
    loop.advance(pages::FIND_RECOUNT * 3);
    report(Kind::counted, "apple", 4);  // late
    report(Kind::next);
    EXPECT_THAT(host.key_ops, ElementsAre()) << c.name;
  }

  // Another page's reports and closes leave the open bar alone.
  open_with("apple", 3);
  report(Kind::closed, "", 0, other);
  find.close(other);
  report(Kind::counted, "apple", 9, other);
  EXPECT_EQ(find.page(), page);
  EXPECT_EQ(status(), "1 of 3");
}

TEST_F(FindTest, StepOnAnotherPageOpensItsBarAndTheTextIsBounded) {
  open_with("apple", 3);
  host.key_ops.clear();
  find.step(other, false);  // F3 on a page whose bar is closed: opens it, no step
  EXPECT_THAT(host.key_ops, ElementsAre("find-open server-2"));
  EXPECT_EQ(find.page(), other);

  report(Kind::text, std::string(pages::FIND_MAX_TEXT + 100, 'a'), 0, other);
  EXPECT_EQ(find.text().size(), pages::FIND_MAX_TEXT);
  report(Kind::text, std::string(pages::FIND_MAX_TEXT - 1, 'a') + "\u00e9", 0, other);
  EXPECT_EQ(find.text(), std::string(pages::FIND_MAX_TEXT - 1, 'a'));  // never half a character
}

}  // namespace
}  // namespace tovanu::testing
