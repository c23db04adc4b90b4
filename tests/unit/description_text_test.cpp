// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "instance/description.h"

namespace {

using tovanu::instance::description_text;

// Each row pins one rule of the plain text: markup goes, its words stay, and any run of white
// space, line break or block boundary becomes a single space, with none at either end. So "1.
// one\n2. two" gives "one two": the list numbers are dropped and the boundary between the items
// becomes the space.
TEST(DescriptionText, KeepsTheWordsOfTheMarkdown) {
  struct Case {
    const char* name;
    const char* markdown;
    // Compared exactly, so a stray space at an end or a doubled one inside fails the row.
    const char* text;
  };
  // An HTML block loses its content too, up to the next blank line, while inline tags lose only
  // themselves. Syntax of extensions stays as typed. The literal with two no-break spaces is split
  // before its "b" because a hex escape takes in every hex digit after it, and "b" is one.
  const Case cases[] = {
      {"empty", "", ""},
      {"white space only", " \t\n\n  \xC2\xA0 ", ""},
      {"two paragraphs, emphasis, run of spaces", "A *friendly* place.\n\nFor     everyone.",
       "A friendly place. For everyone."},
      {"inline html dropped, word kept", "Hello <b>bold</b> world", "Hello bold world"},
      {"html block alone", "<div class=\"banner\">", ""},
      {"html block among paragraphs", "Before\n\n<div>\nInside\n</div>\n\nAfter", "Before After"},
      {"list of two items", "- first\n- second", "first second"},
      {"tight items end with a space", "1. one\n2. two", "one two"},
      {"heading then paragraph", "# Welcome\nText here", "Welcome Text here"},
      {"setext heading", "Title\n=====\nBody", "Title Body"},
      {"soft break", "line one\nline two", "line one line two"},
      {"hard break", "line one  \nline two", "line one line two"},
      {"backslash hard break", "a\\\nb", "a b"},
      {"inline code", "Run `make  test` now", "Run make test now"},
      {"code block lines", "```\nfirst\nsecond\n```", "first second"},
      {"indented code", "    code here", "code here"},
      {"link text kept, url dropped", "See [our rules](https://example.org/rules).", "See our rules."},
      {"image description kept", "![cover art](c.png) below", "cover art below"},
      {"autolink", "<https://example.org>", "https://example.org"},
      {"entities decoded", "Tom &amp; Jerry &copy;", "Tom & Jerry \xC2\xA9"},
      {"backslash escapes decoded", "\\*not emphasis\\*", "*not emphasis*"},
      {"block quote", "> quoted\n> text", "quoted text"},
      {"thematic break", "above\n\n---\n\nbelow", "above below"},
      {"nested list", "- a\n  - b\n- c", "a b c"},
      {"no strikethrough extension", "~~gone~~", "~~gone~~"},
      {"no table extension", "| a | b |\n|---|---|", "| a | b | |---|---|"},
      {"unicode white space collapsed", "one\xE2\x80\x83two\xE3\x80\x80three", "one two three"},
      {"no-break spaces collapse",
       "a\xC2\xA0\xC2\xA0"
       "b",
       "a b"},
      {"non-space letters untouched", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const auto& c : cases) {
    // A mismatch doesn't stop the loop, so one run reports every failing row by name.
    EXPECT_EQ(description_text(c.markdown), c.text) << c.name;
  }
}

}  // namespace
