// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command bridge, client side: one entry point from a page's raw message to its answer text.
// It reads the envelope, checks the page's secret, refuses oversized and deeply nested calls,
// checks the permission, decodes the arguments and dispatches to the command table; every call
// gets exactly one answer, {"ok": value} or {"err": text}, unless its page goes first.
//
// The envelope, as the page-side script host.js sends it:
//   {"t": secret, "k": "call" | "window", "n": name, "a": {arguments}}
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/permissions.h"
#include "webview/host.h"

namespace tovanu::bridge {

// Calls are refused past these limits before anything else is done with them.
inline constexpr std::size_t MAX_CALL_BYTES = 1u << 20;
inline constexpr std::size_t MAX_CALL_NESTING = 64;

// A failure the page receives: a code for the client's own use and tests, and the exact text.
struct Error {
  enum class Code {
    not_allowed,   // "Command {} not allowed by ACL"
    not_found,     // "Command {} not found"
    invalid_args,  // "invalid args `{}` for command `{}`: {}"
    too_large,     // "The call is too large."
    too_deep,      // "The call's arguments nest too deeply."
    failed,        // a command's own failure, its text unchanged
  };
  Code code;
  std::string text;
  bool operator==(const Error&) const = default;
};

Error not_allowed(std::string_view name);
Error failed(std::string text);

enum class ArgType { string, number };

struct Arg {
  std::string name;
  ArgType type;
};

enum class CallKind { command, window };

// One call as a handler sees it: who called, from where, and the arguments in table order.
struct Call {
  webview::PageId page;
  CallContext context;
  std::vector<nlohmann::json> args;
};

// The answer to one call: resolve or reject, once; later answers are ignored. Copies share the
// call, so a handler may keep one across asynchronous work.
class Responder {
 public:
  explicit Responder(webview::Answer answer);
  void resolve(nlohmann::ordered_json value) const;
  void reject(Error error) const;
  void reject(std::string text) const { reject(failed(std::move(text))); }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using Handler = std::function<void(const Call&, const Responder&)>;

// One entry of the command table.
struct Command {
  CallKind kind = CallKind::command;
  std::string name;        // as pages call it
  std::string permission;  // its name in the permission rules, without allow-/deny-
  std::vector<Arg> args;   // read in this order
  Handler handler;
  // Only the page in front may call it: a hidden page never takes the user's input or closes
  // the window.
  bool front_only = false;
};

// Reads the arguments of a command from the call's object; the error is the page's text.
std::expected<std::vector<nlohmann::json>, Error> decode_args(const std::string& command, const std::vector<Arg>& args,
                                                              const nlohmann::json& object);

// How deeply arrays and objects nest in a JSON text, counted without parsing it.
std::size_t json_nesting(std::string_view text);

// What the client knows of a calling page, never what the page says of itself.
struct PageFacts {
  std::function<bool(std::string_view secret)> accepts;  // whether a secret speaks for its document
  std::optional<std::string> document_url;               // of its committed document
  bool start_page = false;                               // the start page's own view
  bool in_front = false;
  bool failure_page = false;  // a server's page showing the client's failure page
};

// A call that passed every check, ready for its handler.
struct Accepted {
  const Command* command;
  Call call;
};

class Channel {
 public:
  // `facts_of` tells what the client knows of a page; none for a page it does not know.
  using FactsOf = std::function<std::optional<PageFacts>(webview::PageId)>;
  Channel(Permissions permissions, std::vector<Command> commands, FactsOf facts_of);

  // Main thread: one message of a page. The answer may come at once or later.
  void handle(webview::PageId page, const webview::PageMessage& message, webview::Answer answer) const;

  // The checks alone, in order: size, nesting, envelope and secret, permission, arguments.
  std::expected<Accepted, Error> accept(webview::PageId page, std::string_view text) const;

  const std::vector<Command>& commands() const { return commands_; }

 private:
  const Command* find(CallKind kind, std::string_view name) const;

  Permissions permissions_;
  std::vector<Command> commands_;
  FactsOf facts_of_;
};

}  // namespace tovanu::bridge
