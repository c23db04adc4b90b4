// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/menu_router.h"

#include "url/origin.h"
#include "util/log.h"

namespace tovanu::pages {

void route_menu_event(PageManager& pages, const std::string& id) {
  if (id == "reload") {
    pages.reload_front_page();
  } else if (id == "add-server") {
    pages.show_start_page("add");
  } else if (id == "manage-servers") {
    pages.show_start_page();
  } else if (id.starts_with("server:")) {
    // The server may have left the list since the menu was built; nobody waits for an answer.
    // Text that is no origin names no server that could be opened.
    const std::string text = id.substr(7);
    auto origin = url::Origin::parse(text);
    auto opened = origin ? pages.open_server_page(*origin) : fail(servers::not_listed_message(text));
    if (!opened) log_line(opened.error());
  }
}

}  // namespace tovanu::pages
