// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Downloads: where they go, under which name, and what the user is told. A download is written
// to a temporary file of its own in the download folder and moved to its name only once complete,
// to the first name no file has yet ("report.txt", "report (1).txt", ...): an existing file is
// never replaced, and a download that ends early leaves nothing behind.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/user_input.h"
#include "util/main_loop.h"
#include "util/result.h"
#include "webview/host.h"

namespace tovanu::pages {

// The longest name a download is given, in bytes: room for " (999)" and the temporary file's
// additions under the usual 255-byte limit of a file name.
inline constexpr std::size_t DOWNLOAD_NAME_MAX = 200;

// The name a server suggests, made safe to save under: only its last path component (after "/" or
// "\"), without control or direction-changing characters, invalid UTF-8 as "_", without leading
// dots and spaces or trailing dots and spaces, at most DOWNLOAD_NAME_MAX bytes with its extension
// kept. "download" when nothing is left.
std::string sanitize_download_name(std::string_view suggested);

// The name with a number before its extension: ("report.txt", 1) gives "report (1).txt",
// ("a.tar.gz", 2) "a (2).tar.gz"; number 0 gives the name itself.
std::string numbered_name(const std::string& name, int number);

// Moves a complete download from its temporary file to the first free name among `name`,
// `name (1)`, ... in `folder`, never replacing a file, even one that appears meanwhile. The
// temporary file is gone afterwards, whatever the result.
Result<std::filesystem::path> place_download(const std::filesystem::path& temporary,
                                             const std::filesystem::path& folder, const std::string& name);

// The download folder: the one configured (`configured`, XDG_DOWNLOAD_DIR) when it is an absolute
// path other than the home folder itself, else "Downloads" in the home folder. A download folder
// set to the home folder is how the desktop says "none" (xdg-user-dirs writes "$HOME/" for a
// folder it does not make), and downloads strewn among the user's own folders are hard to find.
std::filesystem::path choose_download_folder(const char* configured, const std::filesystem::path& home);
// The user's download folder, as choose_download_folder gives it for this session. Made when the
// first download needs it.
std::filesystem::path download_folder();

// A download is accepted only from the page in front, within DOWNLOAD_INPUT_WINDOW of the user's
// last input in it and at most DOWNLOADS_PER_INPUT for one input, or when the user chose it from
// the page's context menu; data: and blob: URLs alike. A frame inside a page never starts one.
inline constexpr std::chrono::milliseconds DOWNLOAD_INPUT_WINDOW{10'000};
inline constexpr int DOWNLOADS_PER_INPUT = 10;
// How long the choice of a link in a context menu stands for a download of it.
inline constexpr std::chrono::milliseconds CONTEXT_MENU_CHOICE_WINDOW{60'000};
// The ends of a burst of downloads are told together: once none has ended for
// DOWNLOAD_NOTICE_QUIET, or DOWNLOAD_NOTICE_WAIT after the first.
inline constexpr std::chrono::milliseconds DOWNLOAD_NOTICE_QUIET{1000};
inline constexpr std::chrono::milliseconds DOWNLOAD_NOTICE_WAIT{5000};

// The downloads of this run, as the window's download button shows them: the newest
// DOWNLOAD_LIST_MAX (running ones kept before ended ones), failures' reasons cut to
// DOWNLOAD_REASON_MAX characters. The button shows while a download runs, while its popover is
// open, and for DOWNLOAD_BUTTON_LINGER after the last end or after something could not be opened.
// Progress reaches the window at most once every DOWNLOAD_PROGRESS_INTERVAL; starts and ends at once.
inline constexpr std::size_t DOWNLOAD_LIST_MAX = 20;
inline constexpr std::size_t DOWNLOAD_REASON_MAX = 200;
inline constexpr std::chrono::milliseconds DOWNLOAD_BUTTON_LINGER{60'000};
inline constexpr std::chrono::milliseconds DOWNLOAD_PROGRESS_INTERVAL{500};

class DownloadList {
 public:
  DownloadList(webview::SystemHost& host, MainLoop& loop) : host_(host), loop_(loop) {}
  DownloadList(const DownloadList&) = delete;
  DownloadList& operator=(const DownloadList&) = delete;

  void started(webview::DownloadId download, const std::string& name);
  void progress(webview::DownloadId download, std::uint64_t received, std::optional<std::uint64_t> total);
  // Ended: saved as `file`, or failed (`reason`), perhaps before it had started.
  void saved(webview::DownloadId download, const std::filesystem::path& file);
  void failed(webview::DownloadId download, const std::string& name, const std::string& reason);
  // The user's "Open" or "Show in Folder"; what cannot be opened is said in the popover.
  void act(webview::DownloadId download, webview::DownloadAction action);
  void on_popover(bool open);
  // Says in the window why something of the downloads could not be opened: the button shows,
  // its popover opens with the message.
  void tell(const std::string& message);

  // What the window was last given.
  const webview::DownloadButton& shown() const { return shown_; }

 private:
  struct Entry {
    webview::DownloadId id = 0;
    std::string name;
    webview::DownloadState state = webview::DownloadState::running;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total{};
    std::filesystem::path file{};  // once saved
    std::string reason{};          // once failed
  };
  Entry* find(webview::DownloadId download);
  Entry& ended_entry(webview::DownloadId download, const std::string& name);
  void add(Entry entry);
  void ended();
  // Opens `path`; when the system cannot, tells `failure` filled with `what` and {error}.
  void open(const std::filesystem::path& path, const char* failure,
            const std::pair<std::string_view, std::string_view>& what);
  webview::DownloadButton compose() const;
  void push();

  webview::SystemHost& host_;
  MainLoop& loop_;
  std::vector<Entry> entries_;  // oldest first
  std::optional<SteadyClock::time_point> linger_until_;
  bool popover_ = false;
  std::string message_;
  webview::DownloadButton shown_;
  SteadyClock::time_point last_push_{};
  Timer progress_timer_, linger_timer_;
};

// What the client knows of the page a download comes from.
struct DownloadSource {
  bool in_front = false;
  std::string server{};  // the name its notices give ("Alpha"); empty for the client's own pages
  bool notify = true;    // the server's notifications switch
};

class Downloads {
 public:
  using SourceLookup = std::function<std::optional<DownloadSource>(webview::PageId)>;
  Downloads(webview::Host& host, MainLoop& loop, const UserInput& input, SourceLookup source,
            std::function<std::filesystem::path()> folder = download_folder);
  ~Downloads();  // as abandon_all()
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Whether a download may start (refusals are logged); remembers where an accepted one came
  // from. Download 0 is a frame's response that would become one.
  bool allow(webview::DownloadId download, const webview::DownloadRequest& request);
  // A context menu of the page is about to open: its link, image or media may be downloaded from it.
  void on_context_menu(webview::PageId page, const webview::ContextMenuRequest& request);
  void forget(webview::PageId page);

  // A temporary file in the download folder (made here, so its name is taken) for the download to
  // be written to; nullopt, and a notification saying why, when there can be none.
  std::optional<std::string> decide(webview::DownloadId download, const std::string& suggested_name);
  // Moves a complete download to its name and says so (with the others of its burst); removes
  // what a failed one left.
  void ended(webview::DownloadId download, const std::optional<std::string>& failure);
  // The window's download button: progress, and the user's clicks in its popover.
  void progress(webview::DownloadId download, std::uint64_t received, std::optional<std::uint64_t> total) {
    list_.progress(download, received, total);
  }
  void act(webview::DownloadId download, webview::DownloadAction action) { list_.act(download, action); }
  void on_popover(bool open) { list_.on_popover(open); }
  const DownloadList& list() const { return list_; }
  // True when the notification was one of the downloads': their actions open the folder.
  bool on_notification_action(const std::string& id, const std::string& action);
  // Removes the temporary files of downloads still running (the client is ending); their ends
  // are ignored from here on.
  void abandon_all();

 private:
  struct Running {
    std::filesystem::path temporary;
    std::filesystem::path folder;
    std::string name;
  };
  // Where an accepted download came from, until it ends.
  struct Origin {
    std::string server;
    bool notify = true;
  };
  // The ends of a burst, per server, told as one notice.
  struct Batch {
    std::vector<std::string> saved;  // names as placed
    std::filesystem::path folder;    // of the last one saved
    std::vector<std::string> failed;
    std::string failure;  // the last failure's text
    SteadyClock::time_point first;
    bool notify = true;
  };
  struct Menu {
    std::vector<std::string> urls;
    SteadyClock::time_point at;
  };
  struct InputUse {
    std::uint64_t input = 0;
    int downloads = 0;
  };
  // A download ended: saved under `name` in `folder`, or not (`failure` says why).
  void add_end(webview::DownloadId download, const std::string& name, const std::filesystem::path& folder,
               const std::optional<std::string>& failure);
  void tell_batches();
  void tell(const std::string& title, const std::string& body, const std::filesystem::path& folder);

  webview::Host& host_;
  MainLoop& loop_;
  const UserInput& input_;
  SourceLookup source_;
  std::function<std::filesystem::path()> folder_;
  std::map<webview::DownloadId, Running> running_;
  std::map<webview::DownloadId, Origin> origins_;
  std::map<std::string, Batch> batches_;  // by server name
  Timer batch_timer_;
  std::map<webview::PageId, Menu> menus_;
  std::map<webview::PageId, InputUse> input_uses_;
  RefusalLog refusals_;
  DownloadList list_;
  std::uint64_t last_notification_ = 0;
  std::map<std::string, std::filesystem::path> notified_;  // notification id -> the folder it names
};

}  // namespace tovanu::pages
