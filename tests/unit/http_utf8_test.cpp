// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "http/utf8.h"

namespace {

using tovanu::http::decode_utf8_lossy;

// Runs a lossy UTF-8 decoder over a table of byte strings and compares each result with the exact
// bytes expected. `R` stands in the table wherever input could not be decoded, and being a
// std::string it lets rows join it to literals with +.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(Utf8Decode, ReplacesEachMaximalIllFormedSubsequence) {
  // A cut-off sequence that was valid so far counts as one fault: E2 82 gives one R. A byte that
  // cannot follow its lead makes each byte a fault of its own: after E0 only A0 to BF may come, so
  // E0 80 AF gives three.
  const Case cases[] = {
      {"ascii", "plain text", "plain text"},
      {"valid two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"embedded NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"stray continuation", "a\x80z", "a" + R + "z"},
      {"two stray continuations", "\x80\xBF", R + R},
      {"truncated two-byte at end", "a\xC3", "a" + R},
      {"truncated three-byte at end", "\xE2\x82", R},
      {"truncated four-byte then ascii", "\xF0\x9F\x98z", R + "z"},
      {"truncated sequence then valid", "\xE2\x82\xC3\xA9", R + "\xC3\xA9"},
      {"overlong two-byte lead", "\xC0\xAF", R + R},
      {"overlong C1 lead", "\xC1\xBF", R + R},
      {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
      {"overlong four-byte", "\xF0\x80\x80\xAF", R + R + R + R},
      {"surrogate high", "\xED\xA0\x80", R + R + R},
      {"surrogate low", "\xED\xBF\xBF", R + R + R},
      {"just below surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"above U+10FFFF via F4", "\xF4\x90\x80\x80", R + R + R + R},
      {"F5 lead", "\xF5\x80\x80\x80", R + R + R + R},
      {"FF byte", "a\xFFz", "a" + R + "z"},
      {"lead followed by lead", "\xC3\xC3\xA9", R + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << c.name;
  }
}

}  // namespace
