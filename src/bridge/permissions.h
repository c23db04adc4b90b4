// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which page may call what. Every entry of the command table carries its own Access; there is no
// default, so a command is reachable only from the pages its entry names.
#include <optional>
#include <string_view>

namespace tovanu::bridge {

// Where a call comes from, by the calling page's current URL. `failure` is the client's failure
// page standing in a server's page (an asset-origin document the channel recognises by its page).
enum class CallContext { local, remote, failure };

// local: the asset origin; remote: any http or https URL; nullopt: anything else (no rights at all).
std::optional<CallContext> context_for(std::string_view page_url);

// The pages a command answers: the start page (local), a server's page showing a web document
// (remote), the client's failure page in a server's page (failure); and whether only the page in
// front may call it, since a hidden page never takes the user's input or closes the window.
struct Access {
  bool start_page = false;
  bool server_page = false;
  bool failure_page = false;
  bool front_only = false;

  bool allows(CallContext context, bool in_front) const;
};

}  // namespace tovanu::bridge
