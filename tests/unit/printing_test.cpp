// SPDX-License-Identifier: GPL-3.0-or-later
// A page's own requests to print: only the page in front, right after the user's input in it, one
// dialog at a time and one per input, and none again right after a dialog closed.
#include <gtest/gtest.h>

#include <algorithm>

#include "pages/printing.h"
#include "unit/fake_host.h"
#include "unit/log_capture.h"
#include "unit/manual_loop.h"
#include "unit/temp_dir.h"

namespace tovanu::testing {
namespace {

using namespace std::chrono_literals;

class PrintingTest : public ::testing::Test {
 protected:
  PrintingTest() {
    front = *host.create_page({"front", "s1"});
    hidden = *host.create_page({"hidden", "s2"});
  }

  FakeHost host;
  ManualLoop loop;
  pages::UserInput input{loop};
  webview::PageId front, hidden;
  pages::Printing printing{host, loop, input, [this] { return front; }};
  LogCapture log;

  std::size_t dialogs() const { return std::ranges::count(host.key_ops, "print front"); }
  // What the backend does: the dialog is shown as print_page returns, and told when it closes.
  void close_dialog() { printing.on_dialog(false); }
};

TEST_F(PrintingTest, APageOutOfSightOrWithoutTheUsersInputNeverGetsTheDialog) {
  for (int i = 0; i < 100; ++i) {
    input.on_input(hidden);
    printing.on_request(hidden);  // a hidden page asking every second
    printing.on_request(front);   // the page in front, without the user
    loop.advance(1s);
  }
  EXPECT_TRUE(host.key_ops.empty());
  // The log hears of it now and then, not two hundred times.
  EXPECT_LE(log.lines().size(), 30u);
  EXPECT_FALSE(log.lines().empty());

  input.on_input(front);
  loop.advance(pages::PRINT_INPUT_WINDOW + 1ms);
  printing.on_request(front);
  EXPECT_EQ(dialogs(), 0u);

  // The engine's request (a frame's, perhaps) never, input or not.
  input.on_input(front);
  printing.on_engine_request(front);
  EXPECT_EQ(dialogs(), 0u);
}

TEST_F(PrintingTest, OneDialogAtATimeOnePerInputAndAPauseAfterOne) {
  input.on_input(front);
  loop.advance(pages::PRINT_INPUT_WINDOW);
  printing.on_request(front);
  EXPECT_EQ(dialogs(), 1u);
  printing.on_dialog(true);

  // While it is open, nothing, even after more input.
  printing.on_request(front);
  input.on_input(front);
  printing.on_request(front);
  EXPECT_EQ(dialogs(), 1u);

  // Closed: not again for a moment, and then only for a fresh input.
  close_dialog();
  input.on_input(front);
  loop.advance(pages::PRINT_PAUSE - 1ms);
  printing.on_request(front);
  EXPECT_EQ(dialogs(), 1u);
  loop.advance(1ms);
  printing.on_request(front);
  EXPECT_EQ(dialogs(), 2u);
  printing.on_dialog(true);
  close_dialog();
  loop.advance(pages::PRINT_PAUSE);
  printing.on_request(front);  // the same input as the last dialog's
  EXPECT_EQ(dialogs(), 2u);

  // The user's own dialog (Ctrl+P) counts as one too.
  input.on_input(front);
  printing.on_dialog(true);
  printing.on_request(front);
  EXPECT_EQ(dialogs(), 2u);
  close_dialog();
  loop.advance(pages::PRINT_PAUSE);
  input.on_input(front);
  printing.on_request(front);
  EXPECT_EQ(dialogs(), 3u);
}

TEST(PrintFolder, TheDocumentsFolderElseDocumentsAtHomeElseHome) {
  TempDir with, without;  // homes with and without a Documents folder of their own
  std::filesystem::create_directories(with / "Documents");
  std::filesystem::create_directories(with / "Papers");
  write_file(with / "file", "not a folder");
  struct Case {
    std::optional<std::string> documents;
    std::string home;
    std::string expected;
  };
  const std::string home = with.path().string(), bare = without.path().string();
  const Case cases[] = {
      {home + "/Papers", home, home + "/Papers"},
      {home, home, home},  // user folders that name the home folder itself for documents
      {std::nullopt, home, home + "/Documents"},
      {home + "/gone", home, home + "/Documents"},
      {home + "/file", home, home + "/Documents"},
      {std::nullopt, bare, bare},
      {"", bare, bare},
      {std::nullopt, "", ""},  // no home: the dialog's own choice stands
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.documents.value_or("(none)") + " at " + c.home);
    EXPECT_EQ(pages::print_folder(c.documents, c.home), c.expected);
  }
}

TEST_F(PrintingTest, GivesTheHostAPrintFolder) { EXPECT_FALSE(host.print_folder.empty()); }

}  // namespace
}  // namespace tovanu::testing
