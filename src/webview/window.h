// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: its making, size and place, its buttons, its activity and the keys pressed in
// it before the page sees them.
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace tovanu::webview {

// Operations on the main window that pages may ask for through the bridge.
enum class WindowOp { minimize, toggle_maximize, close, start_drag, drag_toggle_maximize };

// The main window as the embedded configuration defines it.
struct WindowDefinition {
  std::string label = "main";
  std::string title = "Tovanu";
  int width = 1280, height = 860;         // inner size, logical pixels
  int min_width = 640, min_height = 600;  // held to the monitor's work area where that is smaller
  bool decorations = false;               // no system frame: pages draw their own title bar
  bool resizable = true;
  bool shadow = true;
  // Where the window goes (its frame's top-left, in the screen's logical pixels); none: where the
  // window manager puts it. Restored windows come back maximised when they were.
  std::optional<int> x, y;
  bool maximized = false;
};

// A rectangle of the screen in logical pixels.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The main window's size (inner, logical pixels) and place as the platform reports them; the
// position is unknown where the platform keeps it to itself (Wayland). While maximised, the size
// and position are the ones the window had before, when known.
struct WindowGeometry {
  int width = 0, height = 0;
  std::optional<int> x, y;
  bool maximized = false;
  bool operator==(const WindowGeometry&) const = default;
};

// A key pressed in the main window, before the focused page sees it. `key` is the toolkit's key
// name of the symbol the key types with the layout's Latin letters where it has some ("a", "F",
// "Tab", "ISO_Left_Tab", "plus", "Page_Down", "1", ...); the logic reads it.
struct KeyPress {
  std::string key;
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
};

// What the backend reports of the main window.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  virtual void on_window_active(bool active) = 0;  // the main window became active or not
  // The main window's geometry changed (raised as it settles, not for every step of a resize).
  virtual void on_window_geometry(const WindowGeometry& geometry) = 0;
  // Keys and Control-scrolls in the main window, before the page sees them; true when the client
  // took the input (the page then never sees it). `steps` is positive towards the user (down),
  // one per wheel notch; smooth scrolling gives fractions.
  virtual bool on_key_press(const KeyPress& key) = 0;
  virtual bool on_control_scroll(double steps) = 0;
  virtual void on_close_requested() = 0;  // main window asked to close
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual Status create_window(const WindowDefinition& definition) = 0;
  // The work areas of the monitors (what panels and docks leave free), in logical pixels, the
  // primary monitor's first; empty when the platform does not tell.
  virtual std::vector<Rect> work_areas() const = 0;
  virtual bool has_window() const = 0;
  virtual Status set_title(const std::string& title) = 0;
  virtual Status window_op(WindowOp op) = 0;
  virtual bool window_active() const = 0;
  virtual Status present_window() = 0;
  virtual void set_urgent(bool urgent) = 0;  // the window's urgency hint
  // Ends the loop without asking anyone: every dialog and menu of the client is dismissed (as if
  // the user had cancelled it, so a dialog's own loop returns), then the main window goes, its
  // pages with it, and the loop ends. on_close_requested is not raised.
  virtual void end_run() = 0;
};

}  // namespace tovanu::webview
