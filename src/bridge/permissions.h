// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which page may call what. Rules are data in the client's allow-/deny- vocabulary; there is no
// default set, so a call is reachable only through an explicit allow.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovanu::bridge {

// Where a call comes from, by the calling page's current URL. `failure` is the client's failure
// page standing in a server's page (an asset-origin document the channel recognises by its page).
enum class CallContext { local, remote, failure };

// local: the asset origin; remote: any http or https URL; nullopt: anything else (no rights at all).
std::optional<CallContext> context_for(std::string_view page_url);

struct Rule {
  std::string permission;       // "allow-server-count", "deny-add-server", "allow-window-close", ...
  std::string window = "main";  // window label pattern; "*" matches every window
  std::vector<CallContext> contexts;
};

class Permissions {
 public:
  explicit Permissions(std::vector<Rule> rules) : rules_(std::move(rules)) {}
  // `permission` is the name without its allow-/deny- prefix, as the command table names it.
  bool allows(std::string_view permission, std::string_view window, std::optional<CallContext> context) const;

 private:
  std::vector<Rule> rules_;
};

// The client's own rules: the start page may call everything, a server's page only the server
// count, the switcher and the window operations.
Permissions client_permissions();

}  // namespace tovanu::bridge
