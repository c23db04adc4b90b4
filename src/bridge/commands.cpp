// SPDX-License-Identifier: GPL-3.0-or-later
// The client's commands. Each runs on the main thread and answers when its own work is done:
// network requests are asynchronous, store writes happen on the store's writer thread, and calls
// never wait for one another.
#include "bridge/commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "instance/address.h"
#include "instance/probe.h"
#include "pages/switcher.h"
#include "profile/profile.h"
#include "url/origin.h"
#include "util/i18n.h"

namespace tovanu::bridge {
namespace {

using nlohmann::ordered_json;

// Where each command may be called from.
constexpr Access START_PAGE{.start_page = true};
constexpr Access SERVER_PAGE{.server_page = true};
constexpr Access EVERY_PAGE{.start_page = true, .server_page = true, .failure_page = true};
constexpr Access EVERY_PAGE_IN_FRONT{.start_page = true, .server_page = true, .failure_page = true, .front_only = true};
constexpr Access FAILURE_PAGE_IN_FRONT{.failure_page = true, .front_only = true};

// A step of the client's own: done, or failed for a reason the user cannot act on (a page the
// toolkit could not make or show, a list that could not be written). What the user can act on is
// refused before the step, in the command's own words.
void answer_done(const Responder& responder, const Call& call, const Status& status) {
  if (status) return responder.resolve(nullptr);
  fail_internally(responder, call.command, status.error());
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
std::string cookie_host(const url::Origin& origin) {
  std::string host = origin.host_name();
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

// Cookies are per host, not per port or scheme: a sign-in cookie counts as the server's own only
// when it was set for exactly the server's host, and no other listed server lives on that host.
// Otherwise another site on the same host could have set it, and the user counts as unknown.
std::vector<http::Cookie> own_cookies(const servers::ServerList& list, const url::Origin& origin,
                                      std::vector<http::Cookie> cookies) {
  const std::string host = cookie_host(origin);
  for (const auto& other : list.servers) {
    if (other.origin == origin) continue;
    if (auto other_origin = url::Origin::parse(other.origin); other_origin && cookie_host(*other_origin) == host)
      return {};
  }
  std::erase_if(cookies, [&](const http::Cookie& cookie) { return !cookie.host_only || cookie.domain != host; });
  return cookies;
}

// The "origin" argument of the commands about one server: the text of a listed record, refused
// otherwise, and the origin it holds, read once. A hand-edited record may hold text that is no
// origin: it is listed, and may be switched or removed, but nothing can be asked of it.
struct ListedServer {
  const std::string& text;
  std::optional<url::Origin> origin;
};
std::optional<ListedServer> listed_server(CommandDeps deps, const Call& call, const Responder& responder) {
  const std::string& text = call.args.string("origin");
  if (!deps.registry.contains(text)) {
    responder.reject(servers::not_listed_message(text));
    return std::nullopt;
  }
  return ListedServer{text, url::Origin::parse(text)};
}

void server_details(CommandDeps deps, const Call& call, const Responder& responder) {
  auto listed = listed_server(deps, call, responder);
  if (!listed) return;
  // Text that is no origin names nothing to ask: not reachable, nobody signed in.
  if (!listed->origin) return responder.resolve(profile::details_json(false, std::nullopt, std::nullopt));
  const url::Origin origin = *listed->origin;
  auto details = std::make_shared<Details>(responder);

  instance::probe_instance(deps.http, origin, instance::Describe::no, [details](auto preview) {
    details->reachable = preview.has_value();
    if (preview) details->image = preview->image;
    details->done();
  });

  // The sign-in cookie of the server, from the data store that every page shares.
  deps.host.read_cookies(origin.root_url(), [deps, details, origin](std::optional<std::vector<http::Cookie>> cookies) {
    auto token = cookies ? profile::token_from_cookies(own_cookies(deps.registry.list(), origin, std::move(*cookies)))
                         : std::nullopt;
    if (!token) return details->done();
    profile::fetch_signed_in_user(deps.http, origin, *token, [details](std::optional<profile::SignedInUser> user) {
      details->user = std::move(user);
      details->done();
    });
  });
}

void add_server(CommandDeps deps, const Call& call, const Responder& responder) {
  auto origin = instance::origin_from_address(call.args.string("address"));
  if (!origin) return responder.reject(instance::enter_address_message());

  // A listed server is opened as it is, without asking it anything.
  if (deps.registry.contains(origin->str())) return answer_done(responder, call, deps.pages.open_server_page(*origin));

  instance::probe_instance(deps.http, *origin, instance::Describe::no,
                           [deps, call, responder, origin = *origin](auto found) {
                             if (!found) return responder.reject(instance::message(found.error(), origin));
                             deps.registry.add(found->origin.str(), found->title,
                                               [deps, call, responder, added = found->origin](Status saved) {
                                                 if (!saved) return answer_done(responder, call, saved);
                                                 answer_done(responder, call, deps.pages.show_server_page(added));
                                               });
                           });
}

// A whole number a page gives, from 0 to `max`; none for anything else (a fraction, a negative
// number, one past `max`).
std::optional<std::uint64_t> whole_number(double value, std::uint64_t max) {
  if (!(value >= 0) || value > static_cast<double>(max) || std::floor(value) != value) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

// The largest token a page can hand back exactly (2^53).
constexpr std::uint64_t TOKEN_MAX = std::uint64_t{1} << 53;

// The answer is the list after the removal and, when a server was removed, how to undo it: the
// token to name and the seconds it may be named for.
void remove_server(CommandDeps deps, const Call& call, const Responder& responder) {
  deps.removals.remove(call.args.string("origin"), [call, responder](Result<servers::Removals::Removed> removed) {
    if (!removed) return fail_internally(responder, call.command, removed.error());
    auto answer = list_json(removed->list);
    if (removed->token) answer["undo"] = {{"token", *removed->token}, {"seconds", servers::UNDO_WINDOW.count()}};
    responder.resolve(std::move(answer));
  });
}

void undo_removal(CommandDeps deps, const Call& call, const Responder& responder) {
  auto token = whole_number(call.args.number("token"), TOKEN_MAX);
  if (!token || *token == 0) return responder.reject(_("The token must be a whole number from 1 to 2^53."));
  auto refused = deps.removals.undo(*token, [deps, call, responder](Status saved) {
    if (!saved) return fail_internally(responder, call.command, saved.error());
    responder.resolve(list_json(deps.registry.list()));
  });
  if (!refused) responder.reject(refused.error());
}

void move_server(CommandDeps deps, const Call& call, const Responder& responder) {
  auto listed = listed_server(deps, call, responder);
  if (!listed) return;
  const std::size_t last = deps.registry.count() - 1;
  auto index = whole_number(call.args.number("index"), last);
  if (!index)
    return responder.reject(
        fill(_("The index must be a whole number from 0 to {last}."), {{"last", std::to_string(last)}}));
  deps.registry.move(listed->text, *index, [call, responder](Status saved) { answer_done(responder, call, saved); });
}

// Escape in the servers view: back to the current server's page; nothing when there is none.
void show_current_server(CommandDeps deps, const Call& call, const Responder& responder) {
  auto current = deps.registry.list().current;
  auto origin = current ? url::Origin::parse(*current) : std::nullopt;
  if (!origin) return responder.resolve(nullptr);
  answer_done(responder, call, deps.pages.show_server_page(*origin));
}

void set_server_notifications(CommandDeps deps, const Call& call, const Responder& responder) {
  const std::string& state = call.args.string("state");
  // TRANSLATORS: "on" and "off" are the values a page sends, not to be translated.
  if (state != "on" && state != "off") return responder.reject(_("The state must be \"on\" or \"off\"."));
  auto listed = listed_server(deps, call, responder);
  if (!listed) return;
  deps.registry.set_notifications(listed->text, state == "on",
                                  [call, responder](Status saved) { answer_done(responder, call, saved); });
  deps.attention.update_permissions();
  // The engine gives a page its notification permission when its web process starts.
  if (listed->origin) deps.pages.renew_server_page(*listed->origin);
}

void open_server(CommandDeps deps, const Call& call, const Responder& responder) {
  auto listed = listed_server(deps, call, responder);
  if (!listed) return;
  if (!listed->origin) return fail_internally(responder, call.command, listed->text + " is not an origin");
  answer_done(responder, call, deps.pages.open_server_page(*listed->origin));
}

// A hidden page never moves or closes the window.
Command window_op(const char* name, webview::WindowOp op, webview::Host& host) {
  return {CallKind::window, name, EVERY_PAGE_IN_FRONT, {}, [&host, op](const Call& call, const Responder& responder) {
            answer_done(responder, call, host.window_op(op));
          }};
}

}  // namespace

std::vector<Command> client_commands(CommandDeps deps) {
  using enum CallKind;
  const auto S = ArgType::string, N = ArgType::number;
  auto with = [deps](void (*run)(CommandDeps, const Call&, const Responder&)) {
    return [deps, run](const Call& call, const Responder& responder) { run(deps, call, responder); };
  };
  return {
      // The servers view's own.
      {command,
       "list_servers",
       START_PAGE,
       {},
       [deps](const Call&, const Responder& r) { r.resolve(list_json(deps.registry.list())); }},
      {command, "remove_server", START_PAGE, {{"origin", S}}, with(remove_server)},
      // The removal's token, from remove_server's answer: puts the record back as it was.
      {command, "undo_removal", START_PAGE, {{"token", N}}, with(undo_removal)},
      // Puts a server at another place of the list (0 the first); Ctrl+1 … 9 and the switcher follow.
      {command, "move_server", START_PAGE, {{"origin", S}, {"index", N}}, with(move_server)},
      {command, "show_current_server", START_PAGE, {}, with(show_current_server)},
      {command,
       "preview_server",
       START_PAGE,
       {{"address", S}},
       [deps](const Call& call, const Responder& r) {
         instance::preview_server(deps.http, call.args.string("address"), [r](Result<ordered_json> preview) {
           if (!preview) return r.reject(preview.error());
           r.resolve(std::move(*preview));
         });
       }},
      {command, "add_server", START_PAGE, {{"address", S}}, with(add_server)},
      {command, "server_details", START_PAGE, {{"origin", S}}, with(server_details)},
      {command, "open_server", START_PAGE, {{"origin", S}}, with(open_server)},
      // The servers view's per-server switch: "on" or "off"; the page sees it at its next load.
      {command, "set_server_notifications", START_PAGE, {{"origin", S}, {"state", S}}, with(set_server_notifications)},
      // The start page keeps its zoom in its own storage: it sets it at load, and reads it back
      // after the client's keys changed it.
      {command,
       "start_zoom",
       START_PAGE,
       {},
       [deps](const Call& call, const Responder& r) { r.resolve(deps.zoom.level(call.page)); }},
      {command,
       "set_start_zoom",
       START_PAGE,
       {{"level", N}},
       [deps](const Call& call, const Responder& r) {
         deps.zoom.set(call.page, call.args.number("level"));
         r.resolve(deps.zoom.level(call.page));
       }},

      // Every page's.
      {command,
       "server_count",
       EVERY_PAGE,
       {},
       [deps](const Call&, const Responder& r) { r.resolve(deps.registry.count()); }},
      {command,
       "show_server_switcher",
       EVERY_PAGE_IN_FRONT,
       {{"x", N}, {"y", N}},
       [deps](const Call& call, const Responder& r) {
         // The page gives its CSS pixels; the window counts them times the page's zoom. A point far
         // outside any screen would not fit the toolkit's integers: it is held to one.
         const double zoom = deps.zoom.level(call.page);
         auto coordinate = [&](std::string_view name) {
           return std::clamp(call.args.number(name) * zoom, -100000.0, 100000.0);
         };
         answer_done(r, call,
                     pages::show_server_switcher(deps.host, deps.registry.list(), coordinate("x"), coordinate("y"),
                                                 deps.attention.unread()));
       }},
      window_op("minimize", webview::WindowOp::minimize, deps.host),
      window_op("toggle_maximize", webview::WindowOp::toggle_maximize, deps.host),
      window_op("close", webview::WindowOp::close, deps.host),
      window_op("start_drag", webview::WindowOp::start_drag, deps.host),
      window_op("drag_toggle_maximize", webview::WindowOp::drag_toggle_maximize, deps.host),
      // window.print() of a page's own top document (host.js); whether the dialog shows is the
      // printing policy's, which asks for the page in front and logs its refusals. The page learns
      // nothing either way.
      {window,
       "print",
       EVERY_PAGE,
       {},
       [deps](const Call& call, const Responder& r) {
         deps.printing.on_request(call.page);
         r.resolve(nullptr);
       }},

      // A web app asking for notifications: "granted" for its server's own document with the
      // server's switch on; null leaves the answer to the engine.
      {command,
       "notification_permission",
       SERVER_PAGE,
       {},
       [deps](const Call& call, const Responder& r) {
         if (deps.attention.may_notify(call.page)) return r.resolve("granted");
         r.resolve(nullptr);
       }},

      // The failure page's own: "Try again", back to the server from another site's failure, and
      // the way to the servers view.
      {command,
       "retry_load",
       FAILURE_PAGE_IN_FRONT,
       {},
       [deps](const Call& call, const Responder& r) { answer_done(r, call, deps.pages.retry(call.page)); }},
      {command,
       "back_to_server",
       FAILURE_PAGE_IN_FRONT,
       {},
       [deps](const Call& call, const Responder& r) { answer_done(r, call, deps.pages.back_to_server(call.page)); }},
      {command,
       "show_servers",
       FAILURE_PAGE_IN_FRONT,
       {},
       [deps](const Call&, const Responder& r) {
         deps.pages.show_start_page();
         r.resolve(nullptr);
       }},
  };
}

}  // namespace tovanu::bridge
