// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system around the client: the loop's life and the signals that end it, the machine's
// network and sleep, the system's opener, the shared data store's cookies, and downloads to disk.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/cookie.h"
#include "util/result.h"
#include "webview/pages.h"

namespace tovanu::webview {

inline constexpr const char* PLATFORM = "linux";

using Cookie = http::Cookie;

// Changes of the machine around the client after which failed loads are worth trying again.
enum class SystemEvent {
  network_available,  // the network monitor reports a network again
  resumed,            // the machine woke from suspend
};

// A download the engine started, named by the backend; ids are never reused.
using DownloadId = std::uint64_t;

// The downloads of this run as the window's download button shows them (set_download_button).
enum class DownloadState { running, done, failed };
struct DownloadItem {
  DownloadId id = 0;
  std::string name;  // the file's name
  DownloadState state = DownloadState::running;
  std::optional<double> fraction{};  // how much of a running download has come, 0 to 1, when its size is known
  std::string detail{};              // "1.2 MB of 3.4 MB", the size saved, or why it failed
  bool operator==(const DownloadItem&) const = default;
};
struct DownloadButton {
  bool visible = false;
  bool running = false;             // some download runs
  std::optional<double> fraction;   // of all running downloads, when each one's size is known
  std::vector<DownloadItem> items;  // newest first
  std::string message;              // why the user's last "Open" or "Show in Folder" did nothing
  bool operator==(const DownloadButton&) const = default;
};
enum class DownloadAction { open, show_in_folder };

// A download about to start, as the engine tells of it.
struct DownloadRequest {
  PageId page;              // the page whose view started it; none when the engine does not say
  std::string url;          // what it fetches (data: and blob: URLs as they are)
  bool from_frame = false;  // a frame inside the page asked, not the page's top document
};

// The answer to a command line a second start of the client handed over: the exit status that
// start ends with and what it writes to its standard output and error.
struct CommandLineReply {
  int status = 0;
  std::string out, err;
  bool operator==(const CommandLineReply&) const = default;
};

class SystemEvents {
 public:
  virtual ~SystemEvents() = default;
  virtual void on_ready() = 0;  // the loop runs: setup step
  virtual void on_exit() = 0;   // the loop has ended
  // The system asked the client to end (SIGTERM, SIGINT or SIGHUP while the loop runs), once per
  // signal; raised from whatever loop runs, a dialog's own included.
  virtual void on_end_requested() = 0;
  virtual void on_system_event(SystemEvent event) = 0;
  // Another start of the client in this session handed its command line over (`args` as that
  // start's main() had them) and waits for the answer.
  virtual CommandLineReply on_command_line(const std::vector<std::string>& args) = 0;
  // Asked before a download starts (before decide_download); false cancels it before anything is
  // fetched or written. `download` is 0 for a frame's response that would become a download.
  virtual bool allow_download(DownloadId download, const DownloadRequest& request) = 0;
  // A download's destination is asked once the response has come (a path, or nullopt to cancel
  // it), and its end is reported: `failure` is nullopt when every byte is at the destination.
  // Cancelled downloads end with a failure too.
  virtual std::optional<std::string> decide_download(DownloadId download, const std::string& suggested_name) = 0;
  virtual void on_download_ended(DownloadId download, const std::optional<std::string>& failure) = 0;
  // How much of a running download has come (`total` when the server said its size); raised as
  // often as the engine tells, which can be many times a second.
  virtual void on_download_progress(DownloadId download, std::uint64_t received,
                                    std::optional<std::uint64_t> total) = 0;
  // An item of the download button's popover was clicked, and the popover opened or closed.
  virtual void on_download_action(DownloadId download, DownloadAction action) = 0;
  virtual void on_download_popover(bool open) = 0;
};

class SystemHost {
 public:
  virtual ~SystemHost() = default;
  // Hands a URL to the system's default application for it.
  virtual Status open_uri(const std::string& uri) = 0;
  // Puts text on the desktop's clipboard (the one Ctrl+V pastes).
  virtual void copy_to_clipboard(const std::string& text) = 0;
  // Reads the cookies of the shared data store that apply to a URL, HttpOnly ones included. The
  // answer arrives later on the main thread (never inside this call); nullopt when the store
  // cannot answer. It never arrives once the backend has gone.
  virtual void read_cookies(const std::string& url, std::function<void(std::optional<std::vector<Cookie>>)> done) = 0;
  // The window's download button, and its popover opened or closed (ignored while the button is hidden).
  virtual void set_download_button(const DownloadButton& button) = 0;
  virtual void set_download_popover(bool open) = 0;
};

}  // namespace tovanu::webview
