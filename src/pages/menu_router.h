// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Maps the id of a chosen native menu item to an action of the page manager.
#include <string>

#include "pages/page_manager.h"

namespace tovanu::pages {

// Called on the main thread for every menu event; failures only reach the log.
void route_menu_event(PageManager& pages, const std::string& id);

}  // namespace tovanu::pages
