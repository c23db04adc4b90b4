// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/keys.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "pages/menu_router.h"
#include "pages/switcher.h"
#include "util/log.h"

namespace tovanu::pages {
namespace {

// The key as the table names it: letters in lower case, the keypad's and shifted forms folded in.
std::string base_key(const std::string& key) {
  // A one-byte name is put in lower case, so "S" and "s" both match the table's "s" and Shift is
  // judged by its flag alone. The cast comes first because tolower is undefined for a negative
  // char.
  if (key.size() == 1) return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  if (key == "ISO_Left_Tab") return "Tab";  // Shift+Tab
  if (key == "KP_Add") return "plus";
  if (key == "KP_Subtract") return "minus";
  if (key == "KP_Page_Down" || key == "Next") return "Page_Down";
  if (key == "KP_Page_Up" || key == "Prior") return "Page_Up";
  if (key == "KP_Left") return "Left";
  if (key == "KP_Right") return "Right";
  if (key == "KP_Home") return "Home";
  // "KP_7" has four characters with a digit last and becomes "7", so keypad digits pick servers
  // like the others. The length test also keeps key[3] within the name; a longer one such as
  // "KP_Enter" goes through unchanged.
  if (key.starts_with("KP_") && key.size() == 4 && std::isdigit(static_cast<unsigned char>(key[3])))
    return key.substr(3);
  return key;
}

// A failure ends in the log: the key press has been taken by then and is not handed back to the
// page.
void report(const Status& done, const std::string& what) {
  if (!done) log_line("cannot " + what + ": " + done.error());
}

}  // namespace

// Works from the key press alone and changes nothing. The modifiers are ruled out in turn, Super,
// then Alt, then no Control, so each later test can count on the earlier ones.
std::optional<KeyCommand> key_command(const webview::KeyPress& press) {
  using enum KeyAction;
  const std::string key = base_key(press.key);
  if (press.super) return std::nullopt;  // the desktop's

  if (press.alt) {
    // Alt with a second modifier stays with the page: Alt+Shift+Left does not go back.
    if (press.control || press.shift) return std::nullopt;
    if (key == "Left") return KeyCommand{back};
    if (key == "Right") return KeyCommand{forward};
    if (key == "Home") return KeyCommand{home};
    return std::nullopt;
  }
  // With neither Alt nor Control held only F3 is taken, so ordinary typing reaches the page.
  if (!press.control) {
    if (key == "F3") return KeyCommand{press.shift ? find_previous : find_next};
    return std::nullopt;
  }
  // Control held. Shift makes "+" on most layouts, so the zoom keys take it either way.
  if (key == "plus" || key == "equal") return KeyCommand{zoom_in};
  if (key == "minus" || key == "underscore") return KeyCommand{zoom_out};
  if (key == "Tab") return KeyCommand{press.shift ? previous_server : next_server};
  if (key == "g") return KeyCommand{press.shift ? find_previous : find_next};
  // From here on Shift is settled: past this block only Control is held, so Ctrl+Shift+P is the
  // page's while Ctrl+P prints.
  if (press.shift) {
    if (key == "s") return KeyCommand{show_switcher};
    if (key == "i") return KeyCommand{inspector};
    return std::nullopt;
  }
  // The digit becomes a position counted from 0: Ctrl+3 gives index 2.
  if (key.size() == 1 && key[0] >= '1' && key[0] <= '8') return KeyCommand{open_server, key[0] - '1'};
  if (key == "9") return KeyCommand{open_last_server};
  if (key == "0") return KeyCommand{zoom_reset};
  if (key == "Page_Down") return KeyCommand{next_server};
  if (key == "Page_Up") return KeyCommand{previous_server};
  if (key == "f") return KeyCommand{find};
  if (key == "p") return KeyCommand{print};
  if (key == "q") return KeyCommand{quit};
  return std::nullopt;
}

Keys::Keys(webview::Host& host, servers::Registry& registry, PageManager& pages, Zoom& zoom, Find& find,
           const Attention* attention)
    : host_(host), registry_(registry), pages_(pages), zoom_(zoom), find_(find), attention_(attention) {}

// The result says whose key it is, not whether the command worked: a failed command still returns
// true.
bool Keys::on_key_press(const webview::KeyPress& key) {
  auto command = key_command(key);
  if (!command) return false;
  run(*command);
  return true;
}

bool Keys::on_control_scroll(double steps) {
  auto front = pages_.front_page();
  if (!front) return false;
  zoom_.scroll(front, steps);
  return true;
}

// Both "no index" and one past the end do nothing: with three servers Ctrl+5 asks for index 4 and
// returns.
void Keys::open_listed(std::optional<std::size_t> index) {
  auto list = registry_.list();
  if (!index || *index >= list.servers.size()) return;  // no server there: nothing to do
  const auto& origin = list.servers[*index].origin;
  // The server in front stays where it is (its switcher item would take it to its root page).
  if (pages_.visible_origin() == origin) return;
  route_menu_event(pages_, "server:" + origin);
}

void Keys::open_neighbour(int direction) {
  auto list = registry_.list();
  const auto count = list.servers.size();
  // An empty list must leave here, before count - 1 wraps around and the modulo divides by zero.
  if (count == 0) return;
  auto visible = pages_.visible_origin();
  auto at = std::find_if(list.servers.begin(), list.servers.end(),
                         [&](const servers::Server& s) { return visible && s.origin == *visible; });
  // From the start page the list begins at either end.
  if (at == list.servers.end()) return open_listed(direction > 0 ? 0 : count - 1);
  auto index = static_cast<std::size_t>(at - list.servers.begin());
  // The count is added before 1 is taken away because the numbers are unsigned: of three servers,
  // index 0 going back gives (0 + 3 - 1) % 3 = 2, and index 2 going on gives 0.
  open_listed(direction > 0 ? (index + 1) % count : (index + count - 1) % count);
}

// Two switches: the first holds the commands that can do something without a page in front, the
// second those that act on that page.
void Keys::run(const KeyCommand& command) {
  using enum KeyAction;
  const auto front = pages_.front_page();
  switch (command.action) {
    case open_server: return open_listed(static_cast<std::size_t>(command.index));
    case open_last_server: {
      auto count = registry_.count();
      // The empty registry is told apart first, since 0 - 1 would wrap to a huge index.
      return open_listed(count ? std::optional<std::size_t>(count - 1) : std::nullopt);
    }
    case quit:
      // The window's own close: the last pages are recorded and the store is flushed as the loop ends.
      return report(host_.window_op(webview::WindowOp::close), "quit");
    case next_server: return open_neighbour(1);
    case previous_server: return open_neighbour(-1);
    case show_switcher:
      return report(show_server_switcher(host_, registry_.list(), SWITCHER_KEY_X, SWITCHER_KEY_Y,
                                         attention_ ? attention_->unread() : std::map<url::Origin, std::int64_t>{}),
                    "show the switcher");
    case home:
      if (auto origin = pages_.visible_origin()) return report(pages_.open_server_page(*origin), "go home");
      if (front) pages_.show_start_page();
      return;
    default: break;
  }
  // Everything below hands this page on, so with none in front the command ends here.
  if (!front) return;
  switch (command.action) {
    case back: return report(pages_.go_back(front), "go back");
    case forward: return report(host_.go_forward(front), "go forward");
    // The number gives the direction of the zoom, with 0 for the reset.
    case zoom_in: return zoom_.step(front, 1);
    case zoom_out: return zoom_.step(front, -1);
    case zoom_reset: return zoom_.step(front, 0);
    case find: return find_.open(front);
    case find_next: return find_.step(front, false);
    case find_previous: return find_.step(front, true);
    case print: return report(host_.print_page(front), "print");
    case inspector: return report(host_.show_inspector(front), "show the inspector");
    default: return;
  }
}

}  // namespace tovanu::pages
