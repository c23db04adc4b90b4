// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The native server switcher: the remembered servers with the current one checked, then
// "Add Server…" and "Manage Servers…". A choice comes back as a menu event (menu_router.h).
#include <cstdint>
#include <map>
#include <string>

#include "servers/server_list.h"
#include "url/origin.h"
#include "util/result.h"
#include "webview/host.h"

namespace tovanu::pages {

inline constexpr const char* NO_MAIN_WINDOW = "The main window does not exist.";

// `unread`: unread items by server origin, shown as "(n)" beside the server's item.
webview::Menu build_switcher_menu(const servers::ServerList& list,
                                  const std::map<url::Origin, std::int64_t>& unread = {});

// Pops the menu up at (x, y), in logical pixels from the top-left of the window's content.
Status show_server_switcher(webview::Host& host, const servers::ServerList& list, double x, double y,
                            const std::map<url::Origin, std::int64_t>& unread = {});

}  // namespace tovanu::pages
