// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/switcher.h"

#include <algorithm>

#include "url/origin.h"
#include "util/i18n.h"

namespace tovanu::pages {

// Turns the server list into a native menu and pops it up over the main window. Items keep the
// list's order, with the two fixed commands after them. Building the menu touches no window, so
// only the popup step can fail for want of one.
webview::Menu build_switcher_menu(const servers::ServerList& list, const std::map<url::Origin, std::int64_t>& unread) {
  using Kind = webview::MenuItem::Kind;
  webview::Menu menu;
  for (const auto& server : list.servers) {
    auto host = url::host_of_origin(server.origin);
    webview::MenuItem item;
    item.kind = Kind::check;
    // Titles can be empty or repeat, so the id carries the origin instead.
    item.id = "server:" + server.origin;
    item.text = server.title.empty() ? host : server.title + " (" + host + ")";
    item.checked = list.current == server.origin;
    // By the record's text: a record whose text is no origin has no page, and so no count.
    auto count = std::ranges::find_if(unread, [&](const auto& entry) { return entry.first == server.origin; });
    // A zero count leaves the item with neither badge nor accessible name.
    if (count != unread.end() && count->second > 0) {
      auto number = std::to_string(count->second);
      item.badge = "(" + number + ")";
      // Reuses item.text, so that must be set first: "Work (chat.example)" with 3 gives "Work
      // (chat.example), 3 unread".
      item.accessible_name =
          fill(_n("{server}, {count} unread", "{server}, {count} unread", static_cast<unsigned long>(count->second)),
               {{"server", item.text}, {"count", number}});
    }
    menu.push_back(std::move(item));
  }
  // With no servers listed, the menu would otherwise open with a separator.
  if (!list.servers.empty()) menu.push_back(webview::MenuItem{Kind::separator, "", "", true, false, ""});
  menu.push_back(webview::MenuItem{Kind::plain, "add-server", _("Add Server\u2026"), true, false, ""});
  menu.push_back(webview::MenuItem{Kind::plain, "manage-servers", _("Manage Servers\u2026"), true, false, ""});
  return menu;
}

Status show_server_switcher(webview::Host& host, const servers::ServerList& list, double x, double y,
                            const std::map<url::Origin, std::int64_t>& unread) {
  if (!host.has_window()) return fail(NO_MAIN_WINDOW);
  return host.popup_menu(build_switcher_menu(list, unread), x, y);
}

}  // namespace tovanu::pages
