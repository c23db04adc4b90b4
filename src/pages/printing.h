// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a page's own request to print (window.print()) gets. The user's Ctrl+P prints as always;
// a page's request shows the print dialog only when it comes from the page's top document, the
// page is in front and the user has just given it input, one dialog at a time, one per input, and
// not again within PRINT_PAUSE of a dialog that closed. A page out of sight, a frame of another
// site, or a page asking on a timer never puts the dialog over the page in front.
//
// The engine's request does not say which frame made it, so only the top document's own request,
// which comes through the bridge (host.js replaces window.print), can be granted; the engine's is
// refused. Main thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pages/user_input.h"
#include "util/main_loop.h"
#include "webview/pages.h"

namespace tovanu::pages {

// How recent the user's input in a page must be for its request to print.
inline constexpr std::chrono::milliseconds PRINT_INPUT_WINDOW{5000};
// How long after a print dialog closed a page's request is refused.
inline constexpr std::chrono::milliseconds PRINT_PAUSE{3000};

// The folder the print dialog's "Print to File" starts in: the user's documents folder
// (`documents`, as the desktop's user folders name it; nullopt when they name none) when it is a
// folder, else "Documents" in the home folder when that is one, else the home folder itself.
std::string print_folder(const std::optional<std::string>& documents, const std::string& home);

class Printing {
 public:
  // `front` gives the page in front. Gives the host the print folder for this user.
  Printing(webview::PageHost& host, MainLoop& loop, const UserInput& input, std::function<webview::PageId()> front);

  // The page's top document asked to print; shows the dialog or refuses (logged).
  void on_request(webview::PageId page);
  // The engine's request: a frame, or a document that went around its own window.print.
  void on_engine_request(webview::PageId page);
  // A print dialog of the client (the user's or a page's) was shown, or closed.
  void on_dialog(bool shown);
  void forget(webview::PageId page) { refusals_.forget(page); }

 private:
  void refuse(webview::PageId page, const char* why);

  webview::PageHost& host_;
  MainLoop& loop_;
  const UserInput& input_;
  std::function<webview::PageId()> front_;
  int dialogs_ = 0;
  std::optional<SteadyClock::time_point> closed_at_;
  std::optional<std::uint64_t> used_input_;  // the input the last dialog was shown for
  RefusalLog refusals_;
};

}  // namespace tovanu::pages
