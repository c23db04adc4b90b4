// SPDX-License-Identifier: GPL-3.0-or-later
// The client's commands. Each runs on the main thread and answers when its own work is done:
// network requests are asynchronous, store writes happen on the store's writer thread, and calls
// never wait for one another.
#include "bridge/commands.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "instance/address.h"
#include "instance/probe.h"
#include "pages/switcher.h"
#include "profile/profile.h"
#include "url/origin.h"

namespace tovanu::bridge {
namespace {

using nlohmann::ordered_json;

void answer_status(const Responder& responder, const Status& status) {
  if (status)
    responder.resolve(nullptr);
  else
    responder.reject(status.error());
}

ordered_json list_json(const servers::ServerList& list) { return ordered_json(servers::to_json(list)); }

// server_details: the probe and the profile request run side by side; the answer waits for both.
struct Details {
  explicit Details(Responder r) : responder(std::move(r)) {}
  Responder responder;
  int waiting = 2;
  bool reachable = false;
  std::optional<std::string> image;
  std::optional<profile::SignedInUser> user;

  void done() {
    if (--waiting == 0) responder.resolve(profile::details_json(reachable, image, user));
  }
};

// The host name of an origin, without its port; IPv6 addresses without their brackets, as the
// cookie store names them.
std::optional<std::string> host_name(const std::string& origin) {
  auto parsed = url::parse(origin + "/");
  if (!parsed || !parsed->host) return std::nullopt;
  std::string host = *parsed->host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

// Cookies are per host, not per port or scheme: a sign-in cookie counts as the server's own only
// when it was set for exactly the server's host, and no other listed server lives on that host.
// Otherwise another site on the same host could have set it, and the user counts as unknown.
std::vector<http::Cookie> own_cookies(const servers::ServerList& list, const std::string& origin,
                                      std::vector<http::Cookie> cookies) {
  auto host = host_name(origin);
  if (!host) return {};
  for (const auto& other : list.servers)
    if (other.origin != origin && host_name(other.origin) == host) return {};
  std::erase_if(cookies, [&](const http::Cookie& cookie) { return !cookie.host_only || cookie.domain != *host; });
  return cookies;
}

void server_details(CommandDeps deps, const Call& call, const Responder& responder) {
  std::string origin = call.args[0].get<std::string>();
  if (!deps.state.contains(origin)) return responder.reject(servers::not_listed_message(origin));
  auto details = std::make_shared<Details>(responder);

  instance::probe_instance(deps.http, origin, instance::Describe::no, [details](auto preview) {
    details->reachable = preview.has_value();
    if (preview) details->image = preview->image;
    details->done();
  });

  if (!url::origin_of(origin + "/")) return details->done();
  // The sign-in cookie of the server, from the data store that every page shares.
  deps.host.read_cookies(origin + "/", [deps, details, origin](std::optional<std::vector<http::Cookie>> cookies) {
    auto token = cookies ? profile::token_from_cookies(own_cookies(deps.state.list(), origin, std::move(*cookies)))
                         : std::nullopt;
    if (!token) return details->done();
    profile::fetch_signed_in_user(deps.http, origin, *token, [details](std::optional<profile::SignedInUser> user) {
      details->user = std::move(user);
      details->done();
    });
  });
}

void add_server(CommandDeps deps, const Call& call, const Responder& responder) {
  auto origin = instance::origin_from_address(call.args[0].get<std::string>());
  if (!origin) return responder.reject(instance::enter_address_message());

  // A listed server is opened as it is, without asking it anything.
  if (deps.state.contains(*origin)) return answer_status(responder, deps.pages.open_server_page(*origin));

  instance::probe_instance(deps.http, *origin, instance::Describe::no, [deps, responder, origin = *origin](auto found) {
    if (!found) return responder.reject(instance::message(found.error(), origin));
    deps.state.add(found->origin, found->title, [deps, responder, added = found->origin](Status saved) {
      if (!saved) return responder.reject(saved.error());
      if (deps.attention) deps.attention->update_permissions();  // before its page's first document
      answer_status(responder, deps.pages.show_server_page(added));
    });
  });
}

void remove_server(CommandDeps deps, const Call& call, const Responder& responder) {
  std::string origin = call.args[0].get<std::string>();
  deps.state.remove(origin, [deps, responder, origin](Result<servers::ServerList> saved) {
    if (!saved) return responder.reject(saved.error());
    deps.pages.close_server_page(origin);
    if (deps.attention) deps.attention->forget_server(origin);
    responder.resolve(list_json(*saved));
  });
}

void set_server_notifications(CommandDeps deps, const Call& call, const Responder& responder) {
  std::string origin = call.args[0].get<std::string>();
  std::string state = call.args[1].get<std::string>();
  if (state != "on" && state != "off") return responder.reject("The state must be \"on\" or \"off\".");
  if (!deps.state.contains(origin)) return responder.reject(servers::not_listed_message(origin));
  deps.state.set_notifications(origin, state == "on", [responder](Status saved) { answer_status(responder, saved); });
  if (deps.attention) deps.attention->update_permissions();
  // The engine gives a page its notification permission when its web process starts.
  deps.pages.renew_server_page(origin);
}

Command window_op(const char* name, const char* permission, webview::WindowOp op, webview::Host& host) {
  return {CallKind::window,
          name,
          permission,
          {},
          [&host, op](const Call&, const Responder& responder) { answer_status(responder, host.window_op(op)); },
          true};
}

}  // namespace

std::vector<Command> client_commands(CommandDeps deps) {
  using enum CallKind;
  const auto S = ArgType::string, N = ArgType::number;
  auto with = [deps](void (*run)(CommandDeps, const Call&, const Responder&)) {
    return [deps, run](const Call& call, const Responder& responder) { run(deps, call, responder); };
  };
  return {
      {command,
       "list_servers",
       "list-servers",
       {},
       [deps](const Call&, const Responder& r) { r.resolve(list_json(deps.state.list())); }},
      {command,
       "server_count",
       "server-count",
       {},
       [deps](const Call&, const Responder& r) { r.resolve(deps.state.count()); }},
      {command, "remove_server", "remove-server", {{"origin", S}}, with(remove_server)},
      {command,
       "preview_server",
       "preview-server",
       {{"address", S}},
       [deps](const Call& call, const Responder& r) {
         instance::preview_server(deps.http, call.args[0].get<std::string>(), [r](Result<ordered_json> preview) {
           if (!preview) return r.reject(preview.error());
           r.resolve(std::move(*preview));
         });
       }},
      {command, "add_server", "add-server", {{"address", S}}, with(add_server)},
      {command, "server_details", "server-details", {{"origin", S}}, with(server_details)},
      {command,
       "open_server",
       "open-server",
       {{"origin", S}},
       [deps](const Call& call, const Responder& r) {
         answer_status(r, deps.pages.open_server_page(call.args[0].get<std::string>()));
       }},
      {command,
       "show_server_switcher",
       "show-server-switcher",
       {{"x", N}, {"y", N}},
       [deps](const Call& call, const Responder& r) {
         // The page gives its CSS pixels; the window counts them times the page's zoom. A point far
         // outside any screen would not fit the toolkit's integers: it is held to one.
         const double zoom = deps.zoom ? deps.zoom->level(call.page) : 1.0;
         auto coordinate = [zoom](const nlohmann::json& v) {
           return std::clamp(v.get<double>() * zoom, -100000.0, 100000.0);
         };
         answer_status(r, pages::show_server_switcher(
                              deps.host, deps.state.list(), coordinate(call.args[0]), coordinate(call.args[1]),
                              deps.attention ? deps.attention->unread() : std::map<std::string, std::int64_t>{}));
       },
       true},
      // The failure page's own: "Try again", back to the server from another site's failure, and
      // the way to the servers view.
      {command,
       "retry_load",
       "retry-load",
       {},
       [deps](const Call& call, const Responder& r) { answer_status(r, deps.pages.retry(call.page)); },
       true},
      {command,
       "back_to_server",
       "back-to-server",
       {},
       [deps](const Call& call, const Responder& r) { answer_status(r, deps.pages.back_to_server(call.page)); },
       true},
      {command,
       "show_servers",
       "show-servers",
       {},
       [deps](const Call&, const Responder& r) {
         deps.pages.show_start_page();
         r.resolve(nullptr);
       },
       true},
      // The start page keeps its zoom in its own storage: it sets it at load, and reads it back
      // after the client's keys changed it.
      {command,
       "start_zoom",
       "start-zoom",
       {},
       [deps](const Call& call, const Responder& r) {
         if (!deps.zoom) return r.reject("the command failed");
         r.resolve(deps.zoom->level(call.page));
       }},
      {command,
       "set_start_zoom",
       "start-zoom",
       {{"level", N}},
       [deps](const Call& call, const Responder& r) {
         if (!deps.zoom) return r.reject("the command failed");
         deps.zoom->set(call.page, call.args[0].get<double>());
         r.resolve(deps.zoom->level(call.page));
       }},
      // A web app asking for notifications: "granted" for its server's own document with the
      // server's switch on; null leaves the answer to the engine.
      {command,
       "notification_permission",
       "notification-permission",
       {},
       [deps](const Call& call, const Responder& r) {
         if (deps.attention && deps.attention->may_notify(call.page)) return r.resolve("granted");
         r.resolve(nullptr);
       }},
      // The servers view's per-server switch: "on" or "off"; the page sees it at its next load.
      {command, "set_server_notifications", "set-server-notifications", {{"origin", S}, {"state", S}},
       with(set_server_notifications)},
      window_op("minimize", "window-minimize", webview::WindowOp::minimize, deps.host),
      window_op("toggle_maximize", "window-toggle-maximize", webview::WindowOp::toggle_maximize, deps.host),
      window_op("close", "window-close", webview::WindowOp::close, deps.host),
      window_op("start_drag", "window-start-drag", webview::WindowOp::start_drag, deps.host),
      window_op("drag_toggle_maximize", "window-drag-toggle-maximize", webview::WindowOp::drag_toggle_maximize,
                deps.host),
      // window.print() of a page's own top document (host.js); whether the dialog shows is the
      // printing policy's, which logs its refusals. The page learns nothing either way.
      {CallKind::window,
       "print",
       "window-print",
       {},
       [deps](const Call& call, const Responder& r) {
         if (deps.printing) deps.printing->on_request(call.page);
         r.resolve(nullptr);
       }},
  };
}

}  // namespace tovanu::bridge
