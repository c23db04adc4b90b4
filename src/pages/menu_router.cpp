// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/menu_router.h"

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
    if (auto opened = pages.open_server_page(id.substr(7)); !opened) log_line(opened.error());
  }
}

}  // namespace tovanu::pages
