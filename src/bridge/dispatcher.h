#pragma once
// The client side of the command bridge: permission check, command lookup, argument decoding,
// then the command runs on the main thread or as a task, and its answer goes back to the page.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.h"
#include "bridge/permissions.h"
#include "webview/host.h"

namespace tovanu::bridge {

enum class ArgType { string, number };

struct Arg {
  std::string name;
  ArgType type;
};

struct Command {
  enum class Runs { main_thread, task };
  Runs runs = Runs::task;
  std::vector<Arg> args;  // read in this order
  // Gets the decoded arguments (one value per Arg, in order); answers JSON text or an error text.
  std::function<Result<std::string>(app::Context&, const std::vector<nlohmann::json>&)> run;
};

using CommandTable = std::map<std::string, Command, std::less<>>;

// The eight commands of the client.
CommandTable client_commands();

// Reads the arguments of a command from the call's object; the error is the page's text.
Result<std::vector<nlohmann::json>> decode_args(const std::string& command, const std::vector<Arg>& args,
                                                const nlohmann::json& object);

class Dispatcher {
 public:
  Dispatcher(app::Context& ctx, Permissions permissions, CommandTable commands);

  // Called on the main thread for every call of a page; reply runs on the main thread.
  void handle(webview::PageCall call, webview::Reply reply);

 private:
  void handle_window_op(const webview::PageCall& call, const webview::Reply& reply);

  app::Context& ctx_;
  Permissions permissions_;
  CommandTable commands_;
};

}  // namespace tovanu::bridge
