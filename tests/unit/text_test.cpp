// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/log_capture.h"
#include "util/log.h"
#include "util/text.h"

namespace tovanu {
namespace {

// The limit counts characters, not bytes, and the ellipsis takes one of them: "hello!" cut to 5
// keeps four letters plus "…". A limit of 1 leaves the ellipsis alone, and 0 leaves nothing.
TEST(CutText, KeepsShortTextsAndCutsLongOnesOnCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string cut;
  };
  // Two and four bytes long, so a cut that counted bytes or split a sequence would show.
  const std::string e = "\xC3\xA9", smile = "\xF0\x9F\x98\x80";  // é, 😀
  const Case cases[] = {
      {"", 5, ""},
      {"hello", 5, "hello"},
      {"hello!", 5, "hell…"},
      {"hello", 0, ""},
      {"hello", 1, "…"},
      {e + e + e, 3, e + e + e},
      {e + e + e + e, 3, e + e + "…"},
      {smile + smile + "x", 2, smile + "…"},
      {"a" + smile, 2, "a" + smile},
      // Ill-formed bytes count one each: a cut never holds more than four bytes a character.
      {std::string(10, '\x80'), 4, std::string(3, '\x80') + "…"},
      {"\xE2\x82" + std::string("xy"), 3, "\xE2\x82xy"},  // a truncated sequence, then two letters
      {"\xF0\x9F\x98", 1, "\xF0\x9F\x98"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_text(c.text, c.max), c.cut) << c.text << " " << c.max;

  const std::string flood(1 << 20, '\x80');
  // 99 stray bytes plus the three-byte ellipsis make 102, within the bound of 103.
  EXPECT_LE(cut_text(flood, 100).size(), 100u + 3);
  // Each lead byte announces four bytes that never follow, so it too must count as a single
  // character.
  EXPECT_LE(cut_text(std::string(1 << 20, '\xF0'), 100).size(), 100u + 3);
}

TEST(Log, EveryLineIsCutToAFewHundredCharacters) {
  tovanu::testing::LogCapture log;
  log_line("short");
  log_line("cannot open mailto:?body=" + std::string(140 << 10, 'x'));
  const auto lines = log.lines();
  // Two calls must give exactly two lines; the indexing below relies on it.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "short");
  // cut_text returns its input unchanged only if it fits, so equality shows the line has at most
  // 500 characters.
  EXPECT_EQ(cut_text(lines[1], 500), lines[1]);  // a few hundred characters
  EXPECT_TRUE(lines[1].starts_with("cannot open mailto:?body=xxx"));
  EXPECT_TRUE(lines[1].ends_with("…"));
}

}  // namespace
}  // namespace tovanu
