// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// window.json, the main window's size, place and maximised state between runs, and how a window
// is fitted to the monitors it opens on.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/latest_writer.h"
#include "webview/host.h"

namespace tovanu::app {

// {"width":900,"height":700,"x":10,"y":20,"maximized":false}; x and y only when known.
std::string window_state_text(const webview::WindowGeometry& geometry);
// nullopt when the bytes are not such an object, or hold a size or place no screen has.
std::optional<webview::WindowGeometry> parse_window_state(std::string_view bytes);

// The window as it opens: the definition, with the saved geometry where there is one, on the
// monitor the saved place is on (the first work area otherwise), never larger than that
// monitor's work area, and wholly inside it. The minimum size shrinks to fit a smaller monitor.
// A place on no monitor is dropped, and the window manager places the window.
webview::WindowDefinition fit_window(webview::WindowDefinition definition,
                                     const std::optional<webview::WindowGeometry>& saved,
                                     const std::vector<webview::Rect>& work_areas);

// window.json holds some 80 bytes; anything much larger is not the client's.
inline constexpr std::size_t WINDOW_STATE_MAX_BYTES = 64 * 1024;

// The state file. Loading reads it on the calling thread (once, at start, a few bytes: a file that
// is not regular or is over WINDOW_STATE_MAX_BYTES is left unread); saves are
// written on a thread of their own, atomically (a temporary file renamed over the old one), the
// newest one only when several wait. Main thread only.
class WindowStateFile {
 public:
  explicit WindowStateFile(std::filesystem::path file);
  // Its writer writes what waits, then ends its thread.
  WindowStateFile(const WindowStateFile&) = delete;
  WindowStateFile& operator=(const WindowStateFile&) = delete;

  std::optional<webview::WindowGeometry> load() const;
  void save(const webview::WindowGeometry& geometry);
  // Blocks until every save handed over is on disk (or has failed, which is logged).
  void flush();

 private:
  const std::filesystem::path file_;
  std::uint64_t version_ = 0;  // counts the saves handed over
  LatestWriter writer_;        // last: its thread ends first
};

}  // namespace tovanu::app
