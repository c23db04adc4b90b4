// Calls from pages through the dispatcher: the page's URL, the command or window operation name
// and the arguments text are all the page's to choose. Every call gets exactly one answer, and
// a command runs only with arguments of the types its table names.
//
// Input: page URL, '\n', name, '\n', arguments JSON. A name starting with '!' is a window
// operation; an empty URL is a page that cannot tell its URL.
#include "app/context.h"
#include "bridge/dispatcher.h"
#include "fuzz/fuzz_check.h"
#include "unit/fake_host.h"

using namespace tovanu;
using fuzz::require;

namespace {

// The client's command table with every command replaced by a check of what it was given; run on
// the calling thread, so nothing reaches the network or the window.
bridge::CommandTable checking_commands() {
  auto table = bridge::client_commands();
  for (auto& [name, command] : table) {
    command.runs = bridge::Command::Runs::main_thread;
    command.run = [args = command.args](app::Context&, const std::vector<nlohmann::json>& values) -> Result<std::string> {
      require(values.size() == args.size(), "one value per argument");
      for (std::size_t i = 0; i < args.size(); ++i) {
        bool typed = args[i].type == bridge::ArgType::string ? values[i].is_string() : values[i].is_number();
        require(typed, "arguments have their declared types");
      }
      return std::string("null");
    };
  }
  return table;
}

struct World {
  testing::FakeHost host;
  app::Runtime runtime{1};
  servers::Store store{"/nonexistent/tovanu-fuzz/servers.json"};
  app::Context ctx{host, runtime, store};
  bridge::Dispatcher dispatcher{ctx, bridge::client_permissions(), checking_commands()};
};

std::string_view next_line(std::string_view& rest) {
  auto end = rest.find('\n');
  auto line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  auto rest = fuzz::as_text(data, size);

  webview::PageCall call;
  call.label = "server-1";
  auto url = next_line(rest);
  if (!url.empty()) call.page_url = std::string(url);
  auto name = next_line(rest);
  call.window_op = name.starts_with('!');
  call.name = std::string(call.window_op ? name.substr(1) : name);
  call.args_json = std::string(rest);

  int answers = 0;
  world.dispatcher.handle(call, [&](Result<std::string> result) {
    ++answers;
    if (!result) {
      const auto& text = result.error();
      require(text.starts_with("Command ") || text.starts_with("invalid args `"), "errors are the bridge's texts");
    }
  });
  require(answers == 1, "every call is answered once, at once");
  world.host.window_ops.clear();
  world.host.calls.clear();
  return 0;
}
