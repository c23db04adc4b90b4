// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/channel.h"

#include <algorithm>
#include <stdexcept>

#include "util/log.h"

namespace tovanu::bridge {
namespace {

// Words a wrong value for the "invalid type" messages: true becomes boolean `true`, and 5 becomes
// number `5`. Arrays and objects are named without their contents, which keeps the message short.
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

// Invalid UTF-8 is replaced here as well, since a strict dump would throw while the failure is
// being reported.
std::string error_text(const std::string& text) {
  nlohmann::ordered_json wire = nlohmann::ordered_json::object();
  wire["err"] = text;
  return wire.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A string member of the envelope, or empty.
std::string member(const nlohmann::json& envelope, const char* key) {
  auto it = envelope.find(key);
  return it != envelope.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Error not_allowed(std::string_view name) {
  return {Error::Code::not_allowed, "Command " + std::string(name) + " not allowed by ACL"};
}

Error failed(std::string text) { return {Error::Code::failed, std::move(text)}; }

// Shared by all copies of a Responder, so an answer through one copy silences the others.
struct Responder::State {
  webview::Answer answer;
  bool answered = false;
};

Responder::Responder(webview::Answer answer) : state_(std::make_shared<State>()) { state_->answer = std::move(answer); }

void Responder::resolve(nlohmann::ordered_json value) const {
  // The flag is set before the answer is called, so a second resolve or reject made from inside
  // that call is already ignored.
  if (std::exchange(state_->answered, true)) return;
  nlohmann::ordered_json wire = nlohmann::ordered_json::object();
  wire["ok"] = std::move(value);
  // Text from servers may hold invalid UTF-8; it is replaced rather than failing the answer.
  auto answer = std::move(state_->answer);
  answer(wire.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::reject(Error error) const {
  if (std::exchange(state_->answered, true)) return;
  auto answer = std::move(state_->answer);
  // Only the text goes to the page; the error's code stays in the client.
  answer(error_text(error.text));
}

// If the command had already answered, the reject does nothing and the log line is the only trace
// of the failure.
void fail_internally(const Responder& responder, std::string_view command, std::string_view reason) {
  log_line("the command " + std::string(command) + " failed: " + std::string(reason));
  responder.reject(std::string(COMMAND_FAILED));
}

// Stops at the first bad argument, in the order of the command's entry. Keys the entry does not
// name are not copied, and an entry without arguments accepts whatever was sent, because the
// object is only examined inside the loop.
std::expected<Args, Error> Args::decode(const std::string& command, const std::vector<Arg>& args,
                                        const nlohmann::json& object) {
  Args decoded;
  for (const auto& arg : args) {
    auto invalid = [&](const std::string& problem) {
      return std::unexpected(Error{Error::Code::invalid_args,
                                   "invalid args `" + arg.name + "` for command `" + command + "`: " + problem});
    };
    if (!object.is_object()) return invalid("invalid type: " + describe(object) + ", expected a map");
    auto it = object.find(arg.name);
    // An absent key ends here; a key holding null goes on to the type check and is reported as
    // "invalid type: null".
    if (it == object.end()) return invalid("command " + command + " missing required key " + arg.name);
    bool ok = arg.type == ArgType::string ? it->is_string() : it->is_number();
    if (!ok)
      return invalid("invalid type: " + describe(*it) + ", expected " +
                     (arg.type == ArgType::string ? "a string" : "a number"));
    decoded.values_[arg.name] = *it;
  }
  return decoded;
}

// The reference points into this object, so work that outlives the Call must copy the string or
// the Call.
const std::string& Args::string(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end() || !it->is_string()) throw std::logic_error("no string argument " + std::string(name));
  return it->get_ref<const std::string&>();
}

double Args::number(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end() || !it->is_number()) throw std::logic_error("no number argument " + std::string(name));
  return it->get<double>();
}

// Tracks only strings and brackets, and does not check that brackets match; malformed text is left
// to the parser. For {"a":["[",{}]} the depth goes 1, 2, then 3 at the inner object, while the
// bracket inside the string is skipped, so the result is 3.
std::size_t json_nesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    // A backslash shields just the next character: in "\"[" the second quote does not end the
    // string, so the bracket after it is not counted.
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{')
      deepest = std::max(deepest, ++depth);
    else if ((c == ']' || c == '}') && depth > 0)
      --depth;
  }
  return deepest;
}

Channel::Channel(std::vector<Command> commands, FactsOf facts_of)
    : commands_(std::move(commands)), facts_of_(std::move(facts_of)) {}

// The kind must match as well as the name: "close" is listed as a window call, so sending it as a
// plain call finds nothing. The pointer refers into the channel's own table.
const Command* Channel::find(CallKind kind, std::string_view name) const {
  for (const auto& command : commands_)
    if (command.kind == kind && command.name == name) return &command;
  return nullptr;
}

std::expected<Accepted, Error> Channel::accept(webview::PageId page, std::string_view text) const {
  // 1. Size and shape, before the text is parsed: the text is read once, in place.
  if (text.size() > MAX_CALL_BYTES) return std::unexpected(Error{Error::Code::too_large, "The call is too large."});
  // A depth of 64 passes and 65 is refused, before the parser builds any values.
  if (json_nesting(text) > MAX_CALL_NESTING)
    return std::unexpected(Error{Error::Code::too_deep, "The call's arguments nest too deeply."});
  // Malformed text gives a discarded value instead of an exception; it is then refused below with
  // an empty name.
  auto envelope = nlohmann::json::parse(text, nullptr, false);
  std::string name = envelope.is_object() ? member(envelope, "n") : std::string();

  // 2. Only the page's own top-frame script knows the secret: posts from frames, or from page code
  // that reached the channel directly, are refused like any call without permission.
  auto facts = facts_of_(page);
  // The tests run left to right: the facts must exist before they are read, and an empty accepts
  // function would throw if called.
  if (!envelope.is_object() || !facts || !facts->accepts || !facts->accepts(member(envelope, "t")))
    return std::unexpected(not_allowed(name));

  // 3. Access, by the URL of the document that sent the call and by what the page is: local
  // means the start page's own view showing the asset origin, both. Unknown names reach nothing.
  CallKind kind = member(envelope, "k") == "window" ? CallKind::window : CallKind::command;
  // A name that is not found is not refused yet; it gets the same answer as a forbidden one, so a
  // page cannot tell the two apart.
  const Command* command = find(kind, name);
  auto context = facts->document_url ? context_for(*facts->document_url) : std::nullopt;
  // This must come before the next line, which would drop the local context of any page that is
  // not the start page. A server's page showing the failure page becomes failure here and is then
  // kept, while a start page showing a server's URL loses its context.
  if (context == CallContext::local && facts->failure_page && !facts->start_page) context = CallContext::failure;
  if (context && (*context == CallContext::local) != facts->start_page) context.reset();
  if (!command || !context || !command->access.allows(*context, facts->in_front))
    return std::unexpected(not_allowed(name));

  // 4. Arguments; a call without any is an empty object.
  nlohmann::json object = nlohmann::json::object();
  // An explicit null counts as no arguments. The value can be moved out because the envelope is
  // not read again.
  if (auto it = envelope.find("a"); it != envelope.end() && !it->is_null()) object = std::move(*it);
  auto args = Args::decode(command->name, command->args, object);
  if (!args) return std::unexpected(args.error());
  // The Call owns its data, but the command pointer is valid only as long as the channel.
  return Accepted{command, Call{command->name, page, *context, std::move(*args)}};
}

// The handler may return without answering and keep a copy of the responder for later. The catch
// covers only what it throws before returning, not what its later callbacks throw.
void Channel::handle(webview::PageId page, const webview::PageMessage& message, webview::Answer answer) const {
  Responder responder(std::move(answer));
  auto accepted = accept(page, message.text);
  if (!accepted) return responder.reject(accepted.error());
  // A handler that throws fails its call, not the client.
  try {
    accepted->command->handler(accepted->call, responder);
  } catch (const std::exception& error) {
    fail_internally(responder, accepted->command->name, error.what());
  }
}

}  // namespace tovanu::bridge
