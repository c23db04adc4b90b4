// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command bridge, client side: one entry point from a page's raw message to its answer text.
// It reads the envelope, checks the page's secret, refuses oversized and deeply nested calls,
// checks the command's access, decodes the arguments and dispatches to the command table; every call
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

// A call's arguments by name, each of the type its command's entry gives: only the channel makes
// them, after its checks, so a handler reads what its entry names without checking again.
class Args {
 public:
  Args() = default;
  // Reads the arguments an entry names from the call's object; the error is the page's text.
  static std::expected<Args, Error> decode(const std::string& command, const std::vector<Arg>& args,
                                           const nlohmann::json& object);

  // An argument the entry does not name, or names with another type, is the handler's fault: it
  // throws, and the channel fails the call.
  const std::string& string(std::string_view name) const;
  double number(std::string_view name) const;

  bool operator==(const Args&) const = default;

 private:
  nlohmann::json values_ = nlohmann::json::object();
};

// One call as a handler sees it: which command, who called it from where, and its arguments.
struct Call {
  std::string command;
  webview::PageId page;
  CallContext context;
  Args args;
};

// The answer to one call: resolve or reject, once; later answers are ignored. Copies share the
// call, so a handler may keep one across asynchronous work.
class Responder {
 public:
  explicit Responder(webview::Answer answer);
  void resolve(nlohmann::ordered_json value) const;
  void reject(Error error) const;
  void reject(std::string text) const { reject(failed(std::move(text))); }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// What the page is told when a call fails for a reason of the client's own (a page it could not
// make, a file it could not write, a handler that threw): the reason, in the log's words, goes to
// the log, never to the page.
inline constexpr std::string_view COMMAND_FAILED = "the command failed";
void fail_internally(const Responder& responder, std::string_view command, std::string_view reason);

using Handler = std::function<void(const Call&, const Responder&)>;

// One entry of the command table.
struct Command {
  CallKind kind = CallKind::command;
  std::string name;       // as pages call it
  Access access;          // the pages that may call it
  std::vector<Arg> args;  // what the channel checks and decodes, by name
  Handler handler;
};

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
  Channel(std::vector<Command> commands, FactsOf facts_of);

  // Main thread: one message of a page. The answer may come at once or later.
  void handle(webview::PageId page, const webview::PageMessage& message, webview::Answer answer) const;

  // The checks alone, in order: size, nesting, envelope and secret, access, arguments.
  std::expected<Accepted, Error> accept(webview::PageId page, std::string_view text) const;

  const std::vector<Command>& commands() const { return commands_; }

 private:
  const Command* find(CallKind kind, std::string_view name) const;

  std::vector<Command> commands_;
  FactsOf facts_of_;
};

}  // namespace tovanu::bridge
