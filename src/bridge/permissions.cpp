// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/permissions.h"

#include <algorithm>

#include "url/origin.h"
#include "webview/host.h"

namespace tovanu::bridge {

std::optional<CallContext> context_for(std::string_view page_url) {
  std::string asset = std::string(webview::ASSET_ORIGIN) + "/";
  if (page_url.substr(0, asset.size()) == asset) return CallContext::local;
  auto parsed = url::parse(page_url);
  if (parsed && (parsed->scheme == "http" || parsed->scheme == "https")) return CallContext::remote;
  return std::nullopt;
}

bool Permissions::allows(std::string_view permission, std::string_view window,
                         std::optional<CallContext> context) const {
  if (!context) return false;
  auto matches = [&](const Rule& rule, std::string_view prefix) {
    return rule.permission.size() == prefix.size() + permission.size() && rule.permission.starts_with(prefix) &&
           rule.permission.ends_with(permission) && (rule.window == "*" || rule.window == window) &&
           std::find(rule.contexts.begin(), rule.contexts.end(), *context) != rule.contexts.end();
  };
  bool allowed = false;
  for (const auto& rule : rules_) {
    if (matches(rule, "deny-")) return false;
    if (matches(rule, "allow-")) allowed = true;
  }
  return allowed;
}

Permissions client_permissions() {
  using enum CallContext;
  std::vector<Rule> rules;
  for (const char* local_only :
       {"list-servers", "add-server", "preview-server", "open-server", "remove-server", "server-details", "start-zoom",
        "set-server-notifications"})
    rules.push_back({std::string("allow-") + local_only, "main", {local}});
  for (const char* both : {"server-count", "show-server-switcher", "window-close", "window-minimize",
                           "window-toggle-maximize", "window-start-drag", "window-drag-toggle-maximize",
                           "window-print"})
    rules.push_back({std::string("allow-") + both, "main", {local, remote, failure}});
  rules.push_back({"allow-notification-permission", "main", {remote}});
  // The failure page: trying again, going back to the server and leaving for the servers view,
  // besides the above.
  for (const char* failure_only : {"retry-load", "back-to-server", "show-servers"})
    rules.push_back({std::string("allow-") + failure_only, "main", {failure}});
  return Permissions(std::move(rules));
}

}  // namespace tovanu::bridge
