/*
 * Takes a page's call through permission check, table lookup and argument decoding to a handler,
 * and turns a failure at any of these steps into an error reply. Window operations branch off
 * first and go straight to the host after their own permission check. Other handlers run inline or
 * as a spawned task, whose result is posted back to the main thread before the page is answered.
 */
#include "bridge/dispatcher.h"

#include "util/log.h"

namespace tovanu::bridge {
namespace {

std::string refused(const std::string& name) { return "Command " + name + " not allowed by ACL"; }

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + value.dump();
    case nlohmann::json::value_t::array: return "a sequence";
    case nlohmann::json::value_t::object: return "a map";
    default: return "number `" + value.dump() + "`";
  }
}

}  // namespace

Result<std::vector<nlohmann::json>> decode_args(const std::string& command, const std::vector<Arg>& args,
                                                const nlohmann::json& object) {
  // Values follow the order of args, not of the object, so a handler can read them by index; keys
  // that no Arg names are ignored. The first bad argument ends the decoding.
  std::vector<nlohmann::json> values;
  for (const auto& arg : args) {
    auto invalid = [&](const std::string& problem) {
      return fail("invalid args `" + arg.name + "` for command `" + command + "`: " + problem);
    };
    // Tested inside the loop, so a command without arguments accepts any JSON value here.
    if (!object.is_object()) return invalid("invalid type: " + describe(object) + ", expected a map");
    auto it = object.find(arg.name);
    if (it == object.end()) return invalid("command " + command + " missing required key " + arg.name);
    // Integers and fractions both pass as numbers. With a number expected, {"id":"7"} gives:
    // invalid type: string "7", expected a number.
    bool ok = arg.type == ArgType::string ? it->is_string() : it->is_number();
    if (!ok)
      return invalid("invalid type: " + describe(*it) + ", expected " +
                     (arg.type == ArgType::string ? "a string" : "a number"));
    values.push_back(*it);
  }
  return values;
}

Dispatcher::Dispatcher(app::Context& ctx, Permissions permissions, CommandTable commands)
    : ctx_(ctx), permissions_(std::move(permissions)), commands_(std::move(commands)) {}

void Dispatcher::handle(webview::PageCall call, webview::Reply reply) {
  if (call.window_op) return handle_window_op(call, reply);

  // 1. Permission, by the page's URL as the client reads it. Unknown names have no rule.
  auto context = call.page_url ? context_for(*call.page_url) : std::nullopt;
  auto permission = command_permission(call.name);
  // Checked before the lookup, so a name without a permission gets the refusal text; "not found"
  // is left for names that have a permission but no table entry.
  if (!permission || !permissions_.allows(*permission, "main", context)) return reply(fail(refused(call.name)));

  // 2. The command itself.
  auto found = commands_.find(call.name);
  if (found == commands_.end()) return reply(fail("Command " + call.name + " not found"));
  const Command& command = found->second;

  // 3. Arguments.
  auto object = nlohmann::json::parse(call.args_json, nullptr, false);
  // Unparsable text counts as an empty object: a command without arguments still runs, others
  // report their first missing key.
  if (object.is_discarded()) object = nlohmann::json::object();
  auto args = decode_args(call.name, command.args, object);
  if (!args) return reply(fail(args.error()));

  // 4. Run it.
  if (command.runs == Command::Runs::main_thread) return reply(command.run(ctx_, *args));
  // The task owns copies of the handler, arguments and reply, because the locals here are gone
  // once handle returns. Only ctx is held by reference, so it must outlive the task.
  ctx_.runtime.spawn([&ctx = ctx_, run = command.run, args = std::move(*args), reply = std::move(reply)]() mutable {
    Result<std::string> result = fail("the command failed");
    try {
      result = run(ctx, args);
    } catch (const std::exception& error) {
      result = fail(error.what());
    }
    // 5. The answer goes back on the main thread; a page that has gone meanwhile drops it.
    ctx.host.post([reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); });
  });
}

void Dispatcher::handle_window_op(const webview::PageCall& call, const webview::Reply& reply) {
  auto context = call.page_url ? context_for(*call.page_url) : std::nullopt;
  auto permission = window_permission(call.name);
  if (!permission || !permissions_.allows(*permission, "main", context)) return reply(fail(refused(call.name)));
  // Every name that window_permission accepts needs an entry here, since at() throws for a missing
  // key.
  static const std::map<std::string, webview::WindowOp, std::less<>> ops = {
      {"minimize", webview::WindowOp::minimize},
      {"toggle_maximize", webview::WindowOp::toggle_maximize},
      {"close", webview::WindowOp::close},
      {"start_drag", webview::WindowOp::start_drag},
      {"drag_toggle_maximize", webview::WindowOp::drag_toggle_maximize},
  };
  auto done = ctx_.host.window_op(ops.at(call.name));
  if (!done) return reply(fail(done.error()));
  // Success carries no data, so the page gets the JSON text null.
  reply(std::string("null"));
}

}  // namespace tovanu::bridge
