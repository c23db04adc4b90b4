// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace tovanu::app {
namespace {

using Args = std::vector<std::string>;

// Feeds argument lists to read_command_line and checks the three things it returns: whether the
// run ends here and with what status, the text for each stream, and the quit flag. The first test
// walks a table of argument lists and looks at status and flag; the second looks at the exact
// wording of the version, help and error texts.
TEST(CommandLineTest, AnswersHelpVersionAndMistakesAndReadsQuit) {
  struct Case {
    Args args;
    std::optional<int> ends;  // the status when the run ends here
    bool quit = false;
  };
  // An empty list, without even a program name, must read as a plain start. Reading goes on after
  // --quit, so "--quit --version" ends with 0 and still has the flag set.
  const Case cases[] = {
      {{"tovanu"}, std::nullopt},
      {{}, std::nullopt},
      {{"/usr/bin/tovanu", "--quit"}, std::nullopt, true},
      {{"tovanu", "--version"}, 0},
      {{"tovanu", "--quit", "--version"}, 0, true},
      {{"tovanu", "--help"}, 0},
      {{"tovanu", "-h", "--version"}, 0},
      {{"tovanu", "--no-such-option"}, 2},
      {{"tovanu", "-x"}, 2},
      {{"tovanu", "https://social.example"}, 2},
      {{"tovanu", "--", "--quit"}, 2},
      {{"tovanu", "--tovanu-install", "0.2.0"}, 2},  // the installer's own, read before: never here
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += arg + " ";
    auto read = read_command_line(c.args);
    // Reduced to an optional status, so a run that goes on compares equal to nullopt.
    EXPECT_EQ(read.ends ? std::optional<int>(read.ends->status) : std::nullopt, c.ends) << line;
    // After a mistake (status 2) the flag is left unchecked, since that run ends anyway.
    if (!read.ends || read.ends->status == 0) {
      EXPECT_EQ(read.quit, c.quit) << line;
    }
  }
}

TEST(CommandLineTest, TheTextsSayWhatHappened) {
  auto version = read_command_line({"tovanu", "--version"});
  ASSERT_TRUE(version.ends);
  EXPECT_EQ(version.ends->out, std::string("Tovanu ") + TOVANU_VERSION + "\n");
  EXPECT_EQ(version.ends->err, "");

  auto help = read_command_line({"/usr/bin/tovanu", "--help"});
  ASSERT_TRUE(help.ends);
  EXPECT_TRUE(help.ends->out.starts_with("Usage:\n  tovanu [OPTION…]\n")) << help.ends->out;
  for (const char* option : {"-h, --help", "--version", "--quit"})
    EXPECT_NE(help.ends->out.find(option), std::string::npos) << option << " in\n" << help.ends->out;

  auto wrong = read_command_line({"tovanu", "--frobnicate"});
  ASSERT_TRUE(wrong.ends);
  EXPECT_EQ(wrong.ends->out, "");
  EXPECT_EQ(wrong.ends->err, "tovanu: Unknown option --frobnicate\nRun “tovanu --help” to see the options.\n");
  auto extra = read_command_line({"tovanu", "social.example"});
  ASSERT_TRUE(extra.ends);
  EXPECT_EQ(extra.ends->err, "tovanu: unexpected argument “social.example”\nRun “tovanu --help” to see the options.\n");
}

}  // namespace
}  // namespace tovanu::app
