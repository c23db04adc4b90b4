// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The client's keys: what each key does, and doing it. The window hands every key press to the
// client before the page in front sees it; a key of this table is the client's on every page and
// never reaches the page.
//
//   Ctrl+1 … Ctrl+8        the first eight servers of the list; Ctrl+9 the last
//   Ctrl+Tab, Ctrl+PgDn    the next server in list order (wrapping); with Shift, or PgUp, the one before
//   Ctrl+Shift+S           the server switcher, at the window's top-left
//   Alt+Left / Alt+Right   back / forward in the page; Alt+Home the server's root page
//   Ctrl+plus / Ctrl+equal, Ctrl+minus, Ctrl+0, Ctrl+scroll    zoom
//   Ctrl+F, F3 / Shift+F3, Ctrl+G / Ctrl+Shift+G               find in page
//   Ctrl+P                 print;  Ctrl+Shift+I   the engine's inspector
//   Ctrl+Q                 quit: the window closes as its close button closes it
#include <optional>

#include "pages/attention.h"
#include "pages/find.h"
#include "pages/page_manager.h"
#include "pages/zoom.h"
#include "servers/server_list.h"
#include "webview/host.h"

namespace tovanu::pages {

enum class KeyAction {
  open_server,  // by position: `index` 0 … 7
  open_last_server,
  next_server,
  previous_server,
  show_switcher,
  back,
  forward,
  home,
  zoom_in,
  zoom_out,
  zoom_reset,
  find,
  find_next,
  find_previous,
  print,
  inspector,
  quit,
};

struct KeyCommand {
  KeyAction action;
  int index = 0;
  bool operator==(const KeyCommand&) const = default;
};

// Where the switcher opens from the keyboard: the left of the window, below the pages' title bar.
inline constexpr double SWITCHER_KEY_X = 8;
inline constexpr double SWITCHER_KEY_Y = 44;

// The client's command for a key press; none for keys the page should have.
std::optional<KeyCommand> key_command(const webview::KeyPress& key);

class Keys {
 public:
  // `attention` gives the switcher its unread counts; none: without them.
  Keys(webview::Host& host, servers::Registry& registry, PageManager& pages, Zoom& zoom, Find& find,
       const Attention* attention = nullptr);

  // True when the key is the client's (done, or nothing to do: no server at that place).
  bool on_key_press(const webview::KeyPress& key);
  bool on_control_scroll(double steps);

  void run(const KeyCommand& command);

 private:
  void open_listed(std::optional<std::size_t> index);
  void open_neighbour(int direction);

  webview::Host& host_;
  servers::Registry& registry_;
  PageManager& pages_;
  Zoom& zoom_;
  Find& find_;
  const Attention* attention_;
};

}  // namespace tovanu::pages
