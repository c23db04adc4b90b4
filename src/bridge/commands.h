// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The client's command table: the commands and the window operations, each with the pages
// that may call it, its arguments and its handler.
#include <vector>

#include "bridge/channel.h"
#include "http/client.h"
#include "pages/attention.h"
#include "pages/page_manager.h"
#include "pages/printing.h"
#include "pages/zoom.h"
#include "servers/removals.h"
#include "servers/server_list.h"
#include "webview/host.h"

namespace tovanu::bridge {

// What the commands work on; every part outlives the table.
struct CommandDeps {
  servers::Registry& registry;
  pages::PageManager& pages;
  http::Client& http;
  webview::Host& host;
  pages::Zoom& zoom;            // the start page's zoom, and the switcher's place
  pages::Attention& attention;  // notification permissions and unread counts
  pages::Printing& printing;    // a document's own window.print()
  servers::Removals& removals;  // the removal the user may still undo
};

std::vector<Command> client_commands(CommandDeps deps);

}  // namespace tovanu::bridge
