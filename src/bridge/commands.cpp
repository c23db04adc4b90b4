// The client's eight commands, as the bridge dispatches them.
#include <future>

#include "bridge/dispatcher.h"
#include "instance/address.h"
#include "instance/probe.h"
#include "pages/pages.h"
#include "pages/switcher.h"
#include "profile/profile.h"
#include "url/origin.h"

namespace tovanu::bridge {
namespace {

using nlohmann::json;
using Args = std::vector<json>;

Result<std::string> null_or_error(const Status& status) {
  if (!status) return fail(status.error());
  return std::string("null");
}

Result<std::string> list_servers(app::Context& ctx, const Args&) {
  return servers::to_json(ctx.state->list()).dump();
}

Result<std::string> server_count(app::Context& ctx, const Args&) { return std::to_string(ctx.state->count()); }

Result<std::string> remove_server(app::Context& ctx, const Args& args) {
  std::string origin = args[0].get<std::string>();
  return app::run_on_main(ctx.host, [&ctx, origin]() -> Result<std::string> {
    auto removed = ctx.state->remove(origin);
    if (!removed) return fail(removed.error());
    pages::close_server_page(ctx, origin);
    return servers::to_json(*removed).dump();
  });
}

Result<std::string> preview_server(app::Context& ctx, const Args& args) {
  auto preview = instance::preview_server(args[0].get<std::string>(), ctx.http);
  if (!preview) return fail(preview.error());
  return preview->dump();
}

Result<std::string> add_server(app::Context& ctx, const Args& args) {
  auto origin = instance::origin_from_address(args[0].get<std::string>());
  if (!origin) return fail(instance::enter_address_message());

  // A listed server is opened as it is, without asking it anything.
  if (ctx.state->contains(*origin))
    return null_or_error(
        app::run_on_main(ctx.host, [&ctx, origin = *origin]() { return pages::open_server_page(ctx, origin); }));

  auto preview = instance::probe_instance(*origin, ctx.http, instance::Describe::no);
  if (!preview) return fail(instance::message(preview.error(), *origin));

  return null_or_error(app::run_on_main(ctx.host, [&ctx, found = *preview]() -> Status {
    auto added = ctx.state->add(found.origin, found.title);
    if (!added) return fail(added.error());
    return pages::show_server_page(ctx, found.origin);
  }));
}

// The sign-in cookie of a server, read from the data store that every page shares.
std::optional<std::string> read_session_token(app::Context& ctx, const std::string& origin) {
  if (!url::origin_of(origin + "/")) return std::nullopt;
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = promise->get_future();
  bool posted = ctx.host.post([&ctx, promise, root = origin + "/"]() {
    // The start page is the handle on the shared store; without it there is nothing to read.
    if (!ctx.host.has_page("start")) return promise->set_value(std::nullopt);
    ctx.host.read_cookies(root, [promise](std::optional<std::vector<webview::Cookie>> cookies) {
      promise->set_value(cookies ? profile::token_from_cookies(*cookies) : std::nullopt);
    });
  });
  if (!posted) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

Result<std::string> server_details(app::Context& ctx, const Args& args) {
  std::string origin = args[0].get<std::string>();
  if (!ctx.state->contains(origin)) return fail(servers::not_listed_message(origin));

  auto token = read_session_token(ctx, origin);
  // The profile request runs beside the probe, on a thread of its own, never behind queued tasks.
  std::future<std::optional<profile::SignedInUser>> user_task;
  if (token) {
    user_task = ctx.runtime.spawn_thread([origin, token = *token, settings = ctx.http]() {
      return profile::fetch_signed_in_user(origin, token, settings);
    });
  }
  auto preview = instance::probe_instance(origin, ctx.http, instance::Describe::no);
  std::optional<profile::SignedInUser> user;
  if (user_task.valid()) {
    try {
      user = user_task.get();
    } catch (...) {
      user.reset();  // a profile task that ends abnormally means no user
    }
  }
  std::optional<std::string> image;
  if (preview) image = preview->image;
  return profile::details_json(preview.has_value(), image, user).dump();
}

Result<std::string> open_server(app::Context& ctx, const Args& args) {
  return null_or_error(app::run_on_main(
      ctx.host, [&ctx, origin = args[0].get<std::string>()]() { return pages::open_server(ctx, origin); }));
}

Result<std::string> show_server_switcher(app::Context& ctx, const Args& args) {
  double x = args[0].get<double>(), y = args[1].get<double>();
  return null_or_error(app::run_on_main(ctx.host, [&ctx, x, y]() { return pages::show_server_switcher(ctx, x, y); }));
}

}  // namespace

CommandTable client_commands() {
  using enum Command::Runs;
  const auto S = ArgType::string, N = ArgType::number;
  return {
      {"list_servers", {main_thread, {}, list_servers}},
      {"server_count", {main_thread, {}, server_count}},
      {"remove_server", {task, {{"origin", S}}, remove_server}},
      {"preview_server", {task, {{"address", S}}, preview_server}},
      {"add_server", {task, {{"address", S}}, add_server}},
      {"server_details", {task, {{"origin", S}}, server_details}},
      {"open_server", {task, {{"origin", S}}, open_server}},
      {"show_server_switcher", {task, {{"x", N}, {"y", N}}, show_server_switcher}},
  };
}

}  // namespace tovanu::bridge
