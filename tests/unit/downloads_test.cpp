// SPDX-License-Identifier: GPL-3.0-or-later
// Download names and places: what a server suggests is made safe, an existing file is never
// replaced, and the user hears of every end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "pages/downloads.h"
#include "unit/fake_host.h"
#include "unit/temp_dir.h"

namespace tovanu::testing {
namespace {

namespace fs = std::filesystem;

TEST(DownloadNames, SuggestedNamesAreMadeSafe) {
  const std::string long_stem(300, 'a');
  const std::string accented_stem = [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "\xc3\xa9";  // é, two bytes each
    return s;
  }();
  struct Case {
    std::string suggested;
    std::string expected;
  } cases[] = {
      {"report.txt", "report.txt"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"dir/", "download"},
      {".bashrc", "bashrc"},
      {"...hidden.txt", "hidden.txt"},
      {" . .", "download"},
      {"", "download"},
      {"name.txt. . ", "name.txt"},
      {"line\nbreak\ttab\x7f.txt", "linebreaktab.txt"},
      {"bell\x07\x1b[31m.txt", "bell[31m.txt"},
      {"gnp\xe2\x80\xae.exe", "gnp.exe"},  // right-to-left override
      {"bad\xff\xfe.txt", "bad__.txt"},    // not UTF-8
      {"caf\xc3\xa9 menu.pdf", "caf\xc3\xa9 menu.pdf"},
      {long_stem + ".pdf", std::string(pages::DOWNLOAD_NAME_MAX - 4, 'a') + ".pdf"},
      {long_stem, std::string(pages::DOWNLOAD_NAME_MAX, 'a')},
      {long_stem + ".tar.gz", std::string(pages::DOWNLOAD_NAME_MAX - 7, 'a') + ".tar.gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(pages::sanitize_download_name(c.suggested), c.expected) << c.suggested;

  // A cut never splits a character.
  auto cut = pages::sanitize_download_name(accented_stem + ".txt");
  EXPECT_LE(cut.size(), pages::DOWNLOAD_NAME_MAX);
  EXPECT_TRUE(cut.ends_with("\xc3\xa9.txt")) << cut;
}

TEST(DownloadNames, NumbersGoBeforeTheExtension) {
  EXPECT_EQ(pages::numbered_name("report.txt", 0), "report.txt");
  EXPECT_EQ(pages::numbered_name("report.txt", 1), "report (1).txt");
  EXPECT_EQ(pages::numbered_name("archive.tar.gz", 2), "archive (2).tar.gz");
  EXPECT_EQ(pages::numbered_name("README", 3), "README (3)");
  EXPECT_EQ(pages::numbered_name("v1.2.3-notes", 1), "v1.2 (1).3-notes");
}

TEST(DownloadPlaces, AnExistingFileIsNeverReplaced) {
  TempDir dir;
  write_file(dir / "report.txt", "edited by the user");
  write_file(dir / "report (1).txt", "an earlier download");
  write_file(dir / ".tmp1", "second");
  auto placed = pages::place_download(dir / ".tmp1", dir.path(), "report.txt");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, dir / "report (2).txt");
  EXPECT_EQ(read_file(dir / "report (2).txt"), "second");
  EXPECT_EQ(read_file(dir / "report.txt"), "edited by the user");
  EXPECT_EQ(read_file(dir / "report (1).txt"), "an earlier download");
  EXPECT_FALSE(fs::exists(dir / ".tmp1"));

  // A folder that cannot be written: the temporary file goes all the same.
  write_file(dir / "sub" / ".tmp2", "x");
  auto missing = pages::place_download(dir / "sub" / ".tmp2", dir / "nowhere", "a.txt");
  EXPECT_FALSE(missing);
  EXPECT_FALSE(fs::exists(dir / "sub" / ".tmp2"));
}

class DownloadsTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeHost host;
  fs::path folder = dir / "Downloads";
  pages::Downloads downloads{host, [this] { return folder; }};

  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
    std::ranges::sort(out);
    return out;
  }
};

TEST_F(DownloadsTest, TwoDownloadsOfOneNameGiveTwoFilesAndANotificationEach) {
  auto first = downloads.decide(1, "report.txt");
  auto second = downloads.decide(2, "report.txt");  // both running at once
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(fs::path(*first).parent_path(), folder);  // the folder was made
  write_file(*first, "one");
  write_file(*second, "two");
  downloads.ended(2, std::nullopt);
  downloads.ended(1, std::nullopt);

  EXPECT_EQ(files(), (std::vector<fs::path>{"report (1).txt", "report.txt"}));
  EXPECT_EQ(read_file(folder / "report.txt"), "two");
  EXPECT_EQ(read_file(folder / "report (1).txt"), "one");
  ASSERT_EQ(host.notifications.size(), 2u);
  EXPECT_EQ(host.notifications.at("download-1").title, "report.txt downloaded");
  EXPECT_EQ(host.notifications.at("download-2").title, "report (1).txt downloaded");
  ASSERT_EQ(host.notifications.at("download-2").buttons.size(), 1u);
  EXPECT_EQ(host.notifications.at("download-2").buttons[0].action, "open-folder");

  // Its button, and a click on it, open the folder.
  EXPECT_TRUE(downloads.on_notification_action("download-2", "open-folder"));
  EXPECT_TRUE(downloads.on_notification_action("download-1", ""));
  EXPECT_EQ(host.opened_uris, (std::vector<std::string>(2, "file://" + folder.string())));
  EXPECT_FALSE(downloads.on_notification_action("attention-1", ""));
}

TEST_F(DownloadsTest, FailedAndAbandonedDownloadsLeaveNothing) {
  auto failing = downloads.decide(1, "big.iso");
  auto running = downloads.decide(2, "other.iso");
  ASSERT_TRUE(failing && running);
  write_file(*failing, "half");
  downloads.ended(1, "The connection was lost.");
  ASSERT_EQ(host.notifications.size(), 1u);
  EXPECT_EQ(host.notifications.at("download-1").title, "big.iso was not downloaded");
  EXPECT_EQ(host.notifications.at("download-1").body, "The connection was lost.");
  EXPECT_TRUE(host.notifications.at("download-1").buttons.empty());

  downloads.abandon_all();  // the client ends
  downloads.ended(2, std::nullopt);
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(host.notifications.size(), 1u);
}

TEST_F(DownloadsTest, AFolderThatCannotBeMadeIsSaid) {
  write_file(dir / "file", "x");
  folder = dir / "file" / "Downloads";
  EXPECT_FALSE(downloads.decide(1, "a.txt"));
  ASSERT_EQ(host.notifications.size(), 1u);
  EXPECT_EQ(host.notifications.at("download-1").title, "a.txt was not downloaded");
}

}  // namespace
}  // namespace tovanu::testing
