// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Downloads: where they go, under which name, and what the user is told. A download is written
// to a temporary file of its own in the download folder and moved to its name only once complete,
// to the first name no file has yet ("report.txt", "report (1).txt", ...): an existing file is
// never replaced, and a download that ends early leaves nothing behind.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// The user's download folder (G_USER_DIRECTORY_DOWNLOAD), or the home folder when none is set.
std::filesystem::path download_folder();

class Downloads {
 public:
  Downloads(webview::Host& host, std::function<std::filesystem::path()> folder = download_folder);
  ~Downloads();  // as abandon_all()
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // A temporary file in the download folder (made here, so its name is taken) for the download to
  // be written to; nullopt, and a notification saying why, when there can be none.
  std::optional<std::string> decide(webview::DownloadId download, const std::string& suggested_name);
  // Moves a complete download to its name and says so; removes what a failed one left.
  void ended(webview::DownloadId download, const std::optional<std::string>& failure);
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
  void tell(const std::string& title, const std::string& body, const std::filesystem::path& folder);

  webview::Host& host_;
  std::function<std::filesystem::path()> folder_;
  std::map<webview::DownloadId, Running> running_;
  std::uint64_t last_notification_ = 0;
  std::map<std::string, std::filesystem::path> notified_;  // notification id -> the folder it names
};

}  // namespace tovanu::pages
