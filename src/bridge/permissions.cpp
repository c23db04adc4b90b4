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

std::string permission_name(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::optional<std::string> command_permission(std::string_view command) {
  // Only snake_case names map to a permission: "server-count" must not borrow the rule of
  // "server_count", and "window_close" must not borrow the window operation's.
  if (command.empty() || command.starts_with("window_")) return std::nullopt;
  for (char c : command)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
  return permission_name(command);
}

bool Permissions::allows(std::string_view permission, std::string_view window,
                         std::optional<CallContext> context) const {
  if (!context) return false;
  auto matches = [&](const Rule& rule, const std::string& prefix) {
    return rule.permission == prefix + std::string(permission) && (rule.window == "*" || rule.window == window) &&
           std::find(rule.contexts.begin(), rule.contexts.end(), *context) != rule.contexts.end();
  };
  bool allowed = false;
  for (const auto& rule : rules_) {
    if (matches(rule, "deny-")) return false;
    if (matches(rule, "allow-")) allowed = true;
  }
  return allowed;
}

std::optional<std::string> window_permission(std::string_view operation) {
  static const char* const known[] = {"minimize", "toggle_maximize", "close", "start_drag", "drag_toggle_maximize"};
  for (const char* op : known)
    if (operation == op) return "window-" + permission_name(op);
  return std::nullopt;
}

Permissions client_permissions() {
  using enum CallContext;
  std::vector<Rule> rules;
  for (const char* local_only : {"list-servers", "add-server", "preview-server", "open-server", "remove-server",
                                 "server-details"})
    rules.push_back({std::string("allow-") + local_only, "main", {local}});
  for (const char* both : {"server-count", "show-server-switcher", "window-close", "window-minimize",
                           "window-toggle-maximize", "window-start-drag", "window-drag-toggle-maximize"})
    rules.push_back({std::string("allow-") + both, "main", {local, remote}});
  return Permissions(std::move(rules));
}

}  // namespace tovanu::bridge
