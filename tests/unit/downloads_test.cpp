// SPDX-License-Identifier: GPL-3.0-or-later
// Download names and places: what a server suggests is made safe, an existing file is never
// replaced, the user hears of every burst of ends, and only the page in front, right after the
// user's input in it, may download at all. The window's download button lists this run's
// downloads, bounded, shows while they run and a minute after, and says what cannot be opened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "pages/downloads.h"
#include "unit/fake_host.h"
#include "unit/log_capture.h"
#include "unit/manual_loop.h"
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

TEST(DownloadFolder, TheConfiguredFolderUnlessItIsNoneOrTheHomeFolder) {
  TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home / "Stuff");
  fs::create_directory_symlink(home, dir / "home-link");
  const fs::path fallback = home / "Downloads";
  struct Case {
    std::optional<std::string> configured;
    fs::path chosen;
  };
  const std::string link = (dir / "home-link").string(), stuff = (home / "Stuff").string();
  const std::vector<Case> cases{
      {std::nullopt, fallback},
      {"", fallback},
      {home.string(), fallback},
      {home.string() + "/", fallback},
      {home.string() + "/./Stuff/..", fallback},
      {link, fallback},
      {"Downloads", fallback},  // relative: not a place
      {stuff, home / "Stuff"},
      {stuff + "/", home / "Stuff"},
      {"/srv/shared/in", "/srv/shared/in"},  // need not exist yet: it is made for the first download
  };
  for (const auto& [configured, chosen] : cases)
    EXPECT_EQ(pages::choose_download_folder(configured ? configured->c_str() : nullptr, home), chosen)
        << configured.value_or("(none)");
  EXPECT_EQ(pages::choose_download_folder(nullptr, home.string() + "/"), fallback);
}

// A page in front ("front"), one behind it ("hidden"), and the start page's kind of page, which
// names no server; the user's input and the clock are the test's.
class DownloadsTest : public ::testing::Test {
 protected:
  static constexpr webview::PageId FRONT{1}, HIDDEN{2}, MUTED{3}, START{4};
  TempDir dir;
  FakeHost host;
  ManualLoop loop;
  pages::UserInput input{loop};
  fs::path folder = dir / "Downloads";
  pages::Downloads downloads{host, loop, input,
                             [](webview::PageId page) -> std::optional<pages::DownloadSource> {
                               if (page == FRONT) return pages::DownloadSource{true, "Alpha", true};
                               if (page == HIDDEN) return pages::DownloadSource{false, "Beta", true};
                               if (page == MUTED) return pages::DownloadSource{true, "Muted", false};
                               if (page == START) return pages::DownloadSource{true, "", true};
                               return std::nullopt;
                             },
                             [this] { return folder; }};

  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
    std::ranges::sort(out);
    return out;
  }
  // A download the user started in a page: accepted, and given its temporary file.
  std::string start_download(webview::DownloadId id, const std::string& name, webview::PageId page = FRONT) {
    input.on_input(page);
    EXPECT_TRUE(downloads.allow(id, {page, "https://alpha.example/" + name}));
    auto temporary = downloads.decide(id, name);
    EXPECT_TRUE(temporary) << name;
    return temporary.value_or("");
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& [id, notification] : host.notifications) out.push_back(notification.title);
    return out;
  }
};

TEST_F(DownloadsTest, OnlyThePageInFrontRightAfterTheUsersInputOrTheUsersMenuChoiceMayDownload) {
  const std::string file = "https://alpha.example/report.pdf";
  auto allow = [&](webview::PageId page, const std::string& url, bool from_frame = false) {
    return downloads.allow(0, {page, url, from_frame});
  };
  // No input yet; a page behind the one in front, a frame, or no page at all never.
  EXPECT_FALSE(allow(FRONT, file));
  input.on_input(HIDDEN);
  input.on_input(FRONT);
  EXPECT_FALSE(allow(HIDDEN, file));
  EXPECT_FALSE(allow(FRONT, file, true));
  EXPECT_FALSE(allow({}, file));
  EXPECT_FALSE(allow(webview::PageId{99}, file));
  // data: and blob: URLs are no different.
  loop.advance(pages::DOWNLOAD_INPUT_WINDOW);
  EXPECT_TRUE(allow(FRONT, "data:text/plain,hello"));
  EXPECT_TRUE(allow(FRONT, "blob:https://alpha.example/3f1c"));
  loop.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(allow(FRONT, "data:text/plain,hello"));
  EXPECT_FALSE(allow(FRONT, file));

  // One input allows a few downloads, not a hundred.
  input.on_input(FRONT);
  int accepted = 0;
  for (int i = 0; i < 100; ++i) accepted += allow(FRONT, file);
  EXPECT_EQ(accepted, pages::DOWNLOADS_PER_INPUT);
  input.on_input(FRONT);
  EXPECT_TRUE(allow(FRONT, file));

  // A link, image or media file of a context menu, once each, while the choice is recent.
  loop.advance(pages::DOWNLOAD_INPUT_WINDOW + std::chrono::seconds(1));
  downloads.on_context_menu(
      FRONT, {.link_url = file, .image_url = "https://alpha.example/cat.png", .media_url = {}, .items = {}});
  loop.advance(pages::CONTEXT_MENU_CHOICE_WINDOW - pages::DOWNLOAD_INPUT_WINDOW);
  EXPECT_FALSE(allow(FRONT, "https://alpha.example/other"));
  EXPECT_FALSE(allow(HIDDEN, file));
  EXPECT_TRUE(allow(FRONT, file));
  EXPECT_FALSE(allow(FRONT, file));
  loop.advance(pages::DOWNLOAD_INPUT_WINDOW + std::chrono::milliseconds(1));
  EXPECT_FALSE(allow(FRONT, "https://alpha.example/cat.png"));
}

TEST_F(DownloadsTest, RefusalsAreLoggedWithoutFloodingTheLog) {
  LogCapture log;
  for (int i = 0; i < 1000; ++i) downloads.allow(0, {HIDDEN, "data:text/plain," + std::string(10'000, 'x')});
  const auto logged = log.lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_LT(logged[0].size(), 400u);
  EXPECT_NE(logged[0].find("the page is not in front"), std::string::npos) << logged[0];
}

TEST_F(DownloadsTest, TwoDownloadsOfOneNameGiveTwoFilesAndOneNoticeNamingTheServer) {
  auto first = start_download(1, "report.txt");
  auto second = start_download(2, "report.txt");  // both running at once
  EXPECT_NE(first, second);
  EXPECT_EQ(fs::path(first).parent_path(), folder);  // the folder was made
  write_file(first, "one");
  write_file(second, "two");
  downloads.ended(2, std::nullopt);
  downloads.ended(1, std::nullopt);

  EXPECT_EQ(files(), (std::vector<fs::path>{"report (1).txt", "report.txt"}));
  EXPECT_EQ(read_file(folder / "report.txt"), "two");
  EXPECT_EQ(read_file(folder / "report (1).txt"), "one");
  EXPECT_TRUE(host.notifications.empty());
  loop.advance(pages::DOWNLOAD_NOTICE_QUIET);
  ASSERT_EQ(host.notifications.size(), 1u);
  const auto& [id, notice] = *host.notifications.begin();
  EXPECT_EQ(notice.title, "Alpha: 2 files downloaded");
  EXPECT_EQ(notice.body, "Saved in " + folder.string());
  ASSERT_EQ(notice.buttons.size(), 1u);
  EXPECT_EQ(notice.buttons[0].action, "open-folder");

  // Its button, and a click on it, open the folder.
  EXPECT_TRUE(downloads.on_notification_action(id, "open-folder"));
  EXPECT_TRUE(downloads.on_notification_action(id, ""));
  EXPECT_EQ(host.opened_uris, (std::vector<std::string>(2, "file://" + folder.string())));
  EXPECT_FALSE(downloads.on_notification_action("attention-1", ""));
}

TEST_F(DownloadsTest, ABurstIsOneNoticePerServerAndAServerWithNotificationsOffGetsNone) {
  // A stream of downloads ending every half second: told after a quiet second, or five seconds in.
  for (int i = 1; i <= 20; ++i) {
    write_file(start_download(i, "f" + std::to_string(i) + ".txt"), "x");
    downloads.ended(i, std::nullopt);
    loop.advance(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(titles(), (std::vector<std::string>{"Alpha: 10 files downloaded", "Alpha: 10 files downloaded"}));

  // One server's files, another's that failed, and a muted server's: a notice each but the last.
  host.notifications.clear();
  write_file(start_download(30, "one.txt"), "x");
  start_download(31, "big.iso", START);
  write_file(start_download(32, "quiet.txt", MUTED), "x");
  start_download(33, "other.iso", START);
  downloads.ended(30, std::nullopt);
  downloads.ended(31, "The connection was lost.");
  downloads.ended(32, std::nullopt);
  downloads.ended(33, "The download was cancelled.");
  loop.advance(pages::DOWNLOAD_NOTICE_QUIET);
  EXPECT_THAT(titles(), ::testing::UnorderedElementsAre("Alpha: one.txt downloaded", "2 files were not downloaded"));
  EXPECT_TRUE(fs::exists(folder / "quiet.txt"));
}

TEST_F(DownloadsTest, FailedRefusedAndAbandonedDownloadsLeaveNothing) {
  auto failing = start_download(1, "big.iso");
  auto running = start_download(2, "other.iso");
  write_file(failing, "half");
  downloads.ended(1, "The connection was lost.");
  downloads.ended(7, "The download was cancelled.");  // refused before it had a place: not told
  loop.advance(pages::DOWNLOAD_NOTICE_QUIET);
  ASSERT_EQ(host.notifications.size(), 1u);
  const auto& notice = host.notifications.begin()->second;
  EXPECT_EQ(notice.title, "Alpha: big.iso was not downloaded");
  EXPECT_EQ(notice.body, "The connection was lost.");
  EXPECT_TRUE(notice.buttons.empty());

  downloads.abandon_all();  // the client ends
  downloads.ended(2, std::nullopt);
  loop.advance(pages::DOWNLOAD_NOTICE_WAIT);
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(host.notifications.size(), 1u);
}

TEST_F(DownloadsTest, AFolderThatCannotBeMadeIsSaid) {
  write_file(dir / "file", "x");
  folder = dir / "file" / "Downloads";
  input.on_input(FRONT);
  ASSERT_TRUE(downloads.allow(1, {FRONT, "https://alpha.example/a.txt"}));
  EXPECT_FALSE(downloads.decide(1, "a.txt"));
  loop.advance(pages::DOWNLOAD_NOTICE_QUIET);
  ASSERT_EQ(host.notifications.size(), 1u);
  EXPECT_EQ(host.notifications.begin()->second.title, "Alpha: a.txt was not downloaded");
}

using webview::DownloadState;

// The button as "name state detail" lines, newest first.
std::vector<std::string> listed(const webview::DownloadButton& button) {
  std::vector<std::string> out;
  for (const auto& item : button.items) {
    static constexpr const char* states[] = {"running", "done", "failed"};
    out.push_back(item.name + " " + states[static_cast<int>(item.state)] + " " + item.detail);
  }
  return out;
}

TEST_F(DownloadsTest, TheButtonListsRunningSavedAndFailedDownloadsNewestFirst) {
  const auto& button = host.download_button;
  EXPECT_FALSE(button.visible);
  auto report = start_download(1, "report.txt");
  start_download(2, "big.iso");
  start_download(3, "stream.bin");
  downloads.progress(2, 512 * 1000, 1000 * 1000);
  downloads.progress(1, 0, 1000 * 1000);
  downloads.progress(3, 2000, std::nullopt);  // a size the server never said
  loop.advance(pages::DOWNLOAD_PROGRESS_INTERVAL);
  EXPECT_TRUE(button.visible);
  EXPECT_TRUE(button.running);
  // Sizes as GNOME gives them, a no-break space before the unit.
  EXPECT_EQ(listed(button),
            (std::vector<std::string>{"stream.bin running 2.0\u00a0kB", "big.iso running 512.0\u00a0kB of 1.0\u00a0MB",
                                      "report.txt running 0 bytes of 1.0\u00a0MB"}));
  EXPECT_NEAR(button.items[1].fraction.value_or(-1), 0.512, 1e-9);
  EXPECT_FALSE(button.items[0].fraction);
  EXPECT_FALSE(button.fraction);  // not every size is known
  downloads.ended(3, "The connection was lost.");
  EXPECT_NEAR(button.fraction.value_or(-1), 0.256, 1e-9);

  // A file of the same name exists: the list names the file as saved. A failure's reason is one
  // line and bounded, whatever the engine said.
  write_file(folder / "report.txt", "old");
  write_file(report, "12345");
  downloads.ended(1, std::nullopt);
  downloads.ended(2, std::string(5000, 'x') + "\nsecond line");
  EXPECT_FALSE(button.running);
  ASSERT_EQ(button.items.size(), 3u);
  EXPECT_EQ(listed(button)[0], "stream.bin failed The connection was lost.");
  EXPECT_EQ(listed(button)[2], "report (1).txt done 5 bytes");
  EXPECT_EQ(button.items[1].state, DownloadState::failed);
  EXPECT_EQ(button.items[1].detail, std::string(pages::DOWNLOAD_REASON_MAX - 1, 'x') + "…");

  // A download that could not even start is listed with its reason.
  folder = folder / "report (1).txt" / "sub";
  input.on_input(FRONT);
  ASSERT_TRUE(downloads.allow(4, {FRONT, "https://alpha.example/a.txt"}));
  EXPECT_FALSE(downloads.decide(4, "a.txt"));
  EXPECT_EQ(button.items[0].name, "a.txt");
  EXPECT_EQ(button.items[0].state, DownloadState::failed);
  EXPECT_THAT(button.items[0].detail, ::testing::StartsWith("The folder " + folder.string() + " cannot be made"));
}

TEST_F(DownloadsTest, TheButtonShowsWhileDownloadsRunAndAMinuteAfterTheLastEnd) {
  const auto& button = host.download_button;
  using std::chrono::milliseconds;
  write_file(start_download(1, "a.txt"), "a");
  EXPECT_TRUE(button.visible);
  loop.advance(std::chrono::minutes(5));  // a long download
  EXPECT_TRUE(button.visible);
  downloads.ended(1, std::nullopt);
  loop.advance(pages::DOWNLOAD_BUTTON_LINGER - milliseconds(1));
  EXPECT_TRUE(button.visible);
  loop.advance(milliseconds(1));
  EXPECT_FALSE(button.visible);
  EXPECT_EQ(button.items.size(), 1u);  // the run's list stays for the next showing

  // Each end starts the minute again; an open popover keeps the button until it closes.
  write_file(start_download(2, "b.txt"), "b");
  downloads.ended(2, std::nullopt);
  loop.advance(pages::DOWNLOAD_BUTTON_LINGER / 2);
  start_download(3, "c.txt");
  downloads.ended(3, "The download was cancelled.");
  loop.advance(pages::DOWNLOAD_BUTTON_LINGER - milliseconds(1));
  EXPECT_TRUE(button.visible);
  downloads.on_popover(true);
  loop.advance(std::chrono::minutes(10));
  EXPECT_TRUE(button.visible);
  downloads.on_popover(false);
  EXPECT_FALSE(button.visible);
}

TEST_F(DownloadsTest, ProgressReachesTheWindowAtMostTwiceASecond) {
  start_download(1, "big.iso");
  loop.advance(pages::DOWNLOAD_PROGRESS_INTERVAL);
  int before = host.download_button_changes;
  // Ten thousand pieces over two seconds.
  for (int i = 1; i <= 10'000; ++i) {
    downloads.progress(1, i * 1000ull, 10'000'000ull);
    if (i % 50 == 0) loop.advance(std::chrono::milliseconds(10));
  }
  int changes = host.download_button_changes - before;
  EXPECT_GE(changes, 3);
  EXPECT_LE(changes, 5);
  loop.advance(pages::DOWNLOAD_PROGRESS_INTERVAL);
  EXPECT_DOUBLE_EQ(host.download_button.fraction.value_or(-1), 1.0);  // the last piece is shown
  // An end is shown at once.
  downloads.ended(1, "The connection was lost.");
  EXPECT_EQ(host.download_button.items[0].state, DownloadState::failed);
}

TEST_F(DownloadsTest, ThePopoverKeepsTheNewestDownloadsAndEveryRunningOne) {
  // A page that downloads again and again: the list stays bounded, the newest kept.
  write_file(start_download(1, "keep-running.bin"), "x");
  for (webview::DownloadId id = 2; id <= 60; ++id) {
    write_file(start_download(id, "f" + std::to_string(id) + ".txt"), "x");
    downloads.ended(id, std::nullopt);
  }
  const auto& items = host.download_button.items;
  ASSERT_EQ(items.size(), pages::DOWNLOAD_LIST_MAX);
  EXPECT_EQ(items.front().name, "f60.txt");
  EXPECT_EQ(items.back().name, "keep-running.bin");
  EXPECT_EQ(items[items.size() - 2].name, "f" + std::to_string(60 - pages::DOWNLOAD_LIST_MAX + 2) + ".txt");
  // Running ones past the bound leave the list, and come back as they end.
  for (webview::DownloadId id = 100; id < 100 + pages::DOWNLOAD_LIST_MAX + 5; ++id) start_download(id, "r.bin");
  ASSERT_EQ(items.size(), pages::DOWNLOAD_LIST_MAX);
  EXPECT_TRUE(std::ranges::all_of(items, [](const auto& item) { return item.state == DownloadState::running; }));
  downloads.ended(100, "The download was cancelled.");
  EXPECT_EQ(items.size(), pages::DOWNLOAD_LIST_MAX);
  EXPECT_EQ(items.front().id, 100u);
  EXPECT_EQ(items.front().state, DownloadState::failed);
}

TEST_F(DownloadsTest, OpenAndShowInFolderSayInTheWindowWhatCannotBeOpened) {
  const auto& button = host.download_button;
  write_file(start_download(1, "a.txt"), "a");
  downloads.ended(1, std::nullopt);
  write_file(start_download(2, "b.txt"), "b");
  downloads.ended(2, std::nullopt);
  start_download(3, "c.txt");
  downloads.ended(3, "The download was cancelled.");
  downloads.on_popover(true);

  downloads.act(1, webview::DownloadAction::open);
  downloads.act(2, webview::DownloadAction::show_in_folder);
  downloads.act(3, webview::DownloadAction::open);  // nothing to open
  EXPECT_EQ(host.opened_uris,
            (std::vector<std::string>{"file://" + (folder / "a.txt").string(), "file://" + folder.string()}));
  EXPECT_FALSE(host.download_popover);  // closed, as the file opens
  EXPECT_EQ(button.message, "");

  struct Case {
    std::function<void()> arrange;
    webview::DownloadId download;
    webview::DownloadAction action;
    std::string message;
  };
  LogCapture log;
  for (const auto& [arrange, download, action, message] : std::vector<Case>{
           {[&] { fs::remove(folder / "a.txt"); }, 1, webview::DownloadAction::open,
            "a.txt has been moved or deleted."},
           {[&] { host.failing.insert("open"); }, 2, webview::DownloadAction::open, "Cannot open b.txt: open failed"},
           {[&] { host.failing.insert("open"); }, 2, webview::DownloadAction::show_in_folder,
            "Cannot open the folder " + folder.string() + ": open failed"},
           {[&] { fs::remove(folder / "b.txt"), fs::rename(folder, dir / "gone"); }, 2,
            webview::DownloadAction::show_in_folder, "The folder " + folder.string() + " no longer exists."},
       }) {
    host.failing.clear();
    host.download_popover = false;
    arrange();
    downloads.act(download, action);
    EXPECT_THAT(button.message, ::testing::StartsWith(message));
    EXPECT_TRUE(host.download_popover) << message;
    downloads.on_popover(false);  // seen
    EXPECT_EQ(button.message, "");
  }

  // The notice's "Open Folder" too, long after the button has gone.
  loop.advance(pages::DOWNLOAD_NOTICE_WAIT + pages::DOWNLOAD_BUTTON_LINGER);
  ASSERT_FALSE(button.visible);
  host.failing.insert("open");
  host.download_popover = false;
  ASSERT_FALSE(host.notifications.empty());
  downloads.on_notification_action(host.notifications.begin()->first, "open-folder");
  EXPECT_TRUE(button.visible);
  EXPECT_TRUE(host.download_popover);
  EXPECT_THAT(button.message, ::testing::StartsWith("Cannot open the folder " + folder.string()));
}

}  // namespace
}  // namespace tovanu::testing
