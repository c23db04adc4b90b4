// SPDX-License-Identifier: GPL-3.0-or-later
// Raw bridge messages, as pages post them, through bridge::Channel::handle: the text and the
// URL of the page's document are both the page's to choose. Every message gets exactly one
// answer, {"ok": value} or {"err": text}; refusals are the bridge's own texts; only a message
// with the page's own secret reaches a command, only a command that page may call from where it
// is, and only with arguments of the types the table names, read by name from the message unchanged.
// Calls that pass every check must reach their command: refusing a sound call is a fault too.
//
// Input: the URL of the calling document, '\n', then the message text (the rest of the input,
// newlines and all). An empty first line is a page with no committed document. "$SECRET" in the
// text stands for the secret of the pages below, so that mutations keep reaching the commands
// behind the secret check.
//
// Each input is handled as coming from every kind of page: the start page, a server page in front
// and one hidden, a server page showing the client's failure page, a page the client does not
// know, one that accepts no secret and one whose secret is another.
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/channel.h"
#include "bridge/commands.h"
#include "bridge/permissions.h"
#include "fuzz/fuzz_check.h"
#include "http/client.h"
#include "pages/attention.h"
#include "pages/page_manager.h"
#include "pages/printing.h"
#include "pages/user_input.h"
#include "pages/zoom.h"
#include "servers/server_list.h"
#include "servers/store.h"
#include "unit/fake_host.h"
#include "unit/test_loop.h"

using namespace tovanu;
using fuzz::require;
using nlohmann::json;

namespace {

constexpr std::string_view SECRET = "5ec4e7f00dc0ffee5ec4e7f00dc0ffee";

// A calling page as the client knows it; its document's URL is the input's.
struct Caller {
  webview::PageId id;
  bool known = true;
  std::optional<std::string> secret;  // the one it accepts; none: it accepts nothing
  bool start_page = false, in_front = false;
  bool failure_page = false;
};
const std::vector<Caller>& callers() {
  static const std::vector<Caller> all{
      {webview::PageId{1}, true, std::string(SECRET), true, true},         // the start page, in front
      {webview::PageId{2}, true, std::string(SECRET), false, true},        // a server's page, in front
      {webview::PageId{3}, true, std::string(SECRET), false, false},       // a server's page, hidden
      {webview::PageId{4}, false},                                         // gone, or never known
      {webview::PageId{5}, true, std::nullopt, true, true},                // accepts no secret at all
      {webview::PageId{6}, true, "0ther5ecret", true, true},               // holds another secret
      {webview::PageId{7}, true, std::string(SECRET), false, true, true},  // a server's page, failed
  };
  return all;
}
const Caller* caller_of(webview::PageId page) {
  for (const auto& caller : callers())
    if (caller.id == page) return &caller;
  return nullptr;
}

// Who may call what, written down here rather than read from the client's table, so that an
// entry that grants too much (or too little) shows. The window and the switcher answer only the page in
// front. The failure page may call what both may, and its own three commands.
struct Access {
  bool local, remote, front_only = false, failure = false;
};
using Key = std::pair<bridge::CallKind, std::string>;
const std::map<Key, Access>& access_table() {
  using enum bridge::CallKind;
  static const std::map<Key, Access> table{
      {{command, "list_servers"}, {true, false}},
      {{command, "server_count"}, {true, true, false, true}},
      {{command, "remove_server"}, {true, false}},
      {{command, "undo_removal"}, {true, false}},
      {{command, "move_server"}, {true, false}},
      {{command, "show_current_server"}, {true, false}},
      {{command, "preview_server"}, {true, false}},
      {{command, "add_server"}, {true, false}},
      {{command, "server_details"}, {true, false}},
      {{command, "open_server"}, {true, false}},
      {{command, "show_server_switcher"}, {true, true, true, true}},
      {{command, "retry_load"}, {false, false, true, true}},
      {{command, "back_to_server"}, {false, false, true, true}},
      {{command, "show_servers"}, {false, false, true, true}},
      {{command, "start_zoom"}, {true, false}},
      {{command, "set_start_zoom"}, {true, false}},
      {{command, "set_server_notifications"}, {true, false}},
      {{command, "notification_permission"}, {false, true}},
      {{window, "minimize"}, {true, true, true, true}},
      {{window, "toggle_maximize"}, {true, true, true, true}},
      {{window, "close"}, {true, true, true, true}},
      {{window, "start_drag"}, {true, true, true, true}},
      {{window, "drag_toggle_maximize"}, {true, true, true, true}},
      {{window, "print"}, {true, true, false, true}},
  };
  return table;
}

// What the last handler saw; reset before every message.
struct Seen {
  int calls = 0;
  Key command;
  bridge::Call call;
  json args;  // every argument its entry names, read by name as the entry types it
};
Seen seen;

// The client's command table with every handler replaced by one that records its call and
// answers at once with the arguments it read, then tries to answer twice more (both ignored).
std::vector<bridge::Command> checking_commands(bridge::CommandDeps deps) {
  auto table = bridge::client_commands(deps);
  require(table.size() == access_table().size(), "the table has the commands this target knows");
  for (auto& entry : table) {
    auto known = access_table().find({entry.kind, entry.name});
    require(known != access_table().end(), "every command has a known access");
    const Access& access = known->second;
    require(entry.access.start_page == access.local && entry.access.server_page == access.remote &&
                entry.access.failure_page == access.failure && entry.access.front_only == access.front_only,
            "every entry grants the access this target knows");
    entry.handler = [key = Key{entry.kind, entry.name}, args = entry.args](const bridge::Call& call,
                                                                           const bridge::Responder& responder) {
      ++seen.calls;
      seen.command = key;
      seen.call = call;
      seen.args = json::object();
      for (const auto& arg : args)
        seen.args[arg.name] =
            arg.type == bridge::ArgType::string ? json(call.args.string(arg.name)) : json(call.args.number(arg.name));
      responder.resolve(nlohmann::ordered_json::parse(seen.args.dump()));
      responder.reject("a second answer");
      responder.resolve(nullptr);
    };
  }
  return table;
}

// The URL of the document the next message comes from.
std::optional<std::string> document_url;

struct World {
  testing::TestLoop loop;
  testing::FakeHost host{&loop};
  servers::Store store{"/nonexistent/tovanu-fuzz/servers.json"};
  servers::Registry registry{store, servers::ServerList{}, loop};
  servers::Removals removals{registry, loop};
  pages::PageManager pages{host, registry, loop};
  http::Client http{loop};
  pages::Zoom zoom{host, registry, pages, loop};
  pages::Attention attention{host, pages, registry, loop};
  pages::UserInput input{loop};
  pages::Printing printing{host, loop, input, [this] { return pages.front_page(); }};
  bridge::Channel channel{
      checking_commands({registry, pages, http, host, zoom, attention, printing, removals}),
      [](webview::PageId page) -> std::optional<bridge::PageFacts> {
        const Caller* caller = caller_of(page);
        if (!caller || !caller->known) return std::nullopt;
        bridge::PageFacts facts{nullptr, document_url, caller->start_page, caller->in_front, caller->failure_page};
        if (caller->secret)
          facts.accepts = [secret = *caller->secret](std::string_view given) { return given == secret; };
        return facts;
      }};
};

std::size_t depth_of(const json& value) {
  std::size_t deepest = 0;
  if (value.is_array() || value.is_object())
    for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
  return value.is_array() || value.is_object() ? deepest + 1 : 0;
}

std::string string_member(const json& envelope, const char* key) {
  auto it = envelope.find(key);
  return it != envelope.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The context a URL gives, judged loosely and on its own: the start page's origin is local; a
// remote page's URL is http or https once the leading spaces and controls a URL parser drops are
// gone and the scheme is read case-insensitively.
bool looks_local(std::string_view url) { return url.starts_with("tovanu://app/"); }
bool looks_remote(std::string_view url) {
  std::string scheme;
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (scheme.empty() && u <= 0x20) continue;
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') break;
    scheme += static_cast<char>(std::tolower(u));
    if (scheme.size() > 5) return false;
  }
  return scheme == "http" || scheme == "https";
}

bool bridge_error(const std::string& text) {
  return text.starts_with("Command ") || text.starts_with("invalid args `") || text == "The call is too large." ||
         text == "The call's arguments nest too deeply.";
}

void check_one(World& world, const Caller& caller, const std::optional<std::string>& url, const std::string& text) {
  const auto page = caller.id;
  document_url = url;
  seen = {};
  int answers = 0;
  std::string answer;
  world.channel.handle(page, webview::PageMessage{text}, [&](std::string wire) {
    ++answers;
    answer = std::move(wire);
  });
  require(answers == 1, "every message is answered once, at once");
  require(seen.calls <= 1, "a message runs its command at most once");
  require(fuzz::is_utf8(answer), "the answer is UTF-8");
  auto wire = json::parse(answer, nullptr, false);
  require(wire.is_object() && wire.size() == 1 && (wire.contains("ok") || wire.contains("err")),
          "the answer is an object with one key, ok or err");
  bool reached = seen.calls == 1;
  if (!reached) {
    require(wire.contains("err") && wire["err"].is_string(), "a message that runs nothing is refused");
    require(bridge_error(wire["err"].get<std::string>()), "refusals are the bridge's own texts");
  } else {
    require(wire.contains("ok") && wire["ok"] == seen.args, "the command's answer reaches the page");
  }

  // What should have happened, worked out from the message alone.
  std::string err = wire.contains("err") && wire["err"].is_string() ? wire["err"].get<std::string>() : "";
  if (text.size() > bridge::MAX_CALL_BYTES) return require(err == "The call is too large.", "a huge call is refused");
  auto envelope = json::parse(text, nullptr, false);
  if (envelope.is_discarded()) {
    // Not JSON: refused, either by the nesting guard (which reads the text unparsed) or as a call
    // without the secret.
    require(!reached, "a message that is not JSON runs nothing");
    require(err == "The call's arguments nest too deeply." || err == "Command  not allowed by ACL",
            "a message that is not JSON is refused as one without permission");
    return;
  }
  if (depth_of(envelope) > bridge::MAX_CALL_NESTING)
    return require(err == "The call's arguments nest too deeply.", "a call nested too deeply is refused");
  // The JSON reader ends the text at a NUL byte, while the nesting guard reads all of it and may
  // refuse for what follows.
  if (err == "The call's arguments nest too deeply.") {
    require(text.find('\0') != std::string::npos, "a call within the nesting limit is not refused for it");
    return require(!reached, "a refused call runs nothing");
  }

  std::string name = envelope.is_object() ? string_member(envelope, "n") : "";
  std::string refused = "Command " + name + " not allowed by ACL";
  if (!caller.known || !caller.secret || !envelope.is_object() || string_member(envelope, "t") != *caller.secret)
    return require(err == refused, "a message without the page's secret is refused");

  auto kind = string_member(envelope, "k") == "window" ? bridge::CallKind::window : bridge::CallKind::command;
  auto access = access_table().find({kind, name});
  // Local is the start page showing the start page's origin; remote a server's page showing http
  // or https. The start page elsewhere, or a server's page on the asset origin, may call nothing.
  bool local = url && looks_local(*url) && caller.start_page;
  bool remote = url && looks_remote(*url) && !caller.start_page;
  bool failure = url && looks_local(*url) && caller.failure_page && !caller.start_page;
  bool allowed =
      access != access_table().end() &&
      ((local && access->second.local) || (remote && access->second.remote) || (failure && access->second.failure)) &&
      (!access->second.front_only || caller.in_front);
  auto context = url ? bridge::context_for(*url) : std::nullopt;
  if (!allowed) {
    // The URL rule here is loose: what it calls remote the client may still refuse (an http URL
    // the URL parser rejects), but never the other way round.
    require(!reached, "a command runs only for a page that may call it");
    require(err == refused, "a refused call names its command");
    return;
  }
  if (remote && !context) return require(err == refused, "a URL the client cannot read gives no rights");

  require(context == (local || failure ? bridge::CallContext::local : bridge::CallContext::remote),
          "the call's context");
  const bridge::Command* command = nullptr;
  for (const auto& entry : world.channel.commands())
    if (entry.kind == kind && entry.name == name) command = &entry;
  require(command != nullptr, "an allowed call has a command");

  json object = json::object();
  if (auto it = envelope.find("a"); it != envelope.end() && !it->is_null()) object = *it;
  json expected = json::object();
  for (const auto& arg : command->args) {
    auto it = object.is_object() ? object.find(arg.name) : object.end();
    bool typed = object.is_object() && it != object.end() &&
                 (arg.type == bridge::ArgType::string ? it->is_string() : it->is_number());
    if (!typed) {
      require(!reached, "a command never runs with a missing or ill-typed argument");
      require(err.starts_with("invalid args `" + arg.name + "` for command `" + name + "`: "),
              "the first bad argument is named");
      return;
    }
    expected[arg.name] = *it;
  }
  require(reached, "a sound call reaches its command");
  require(seen.command == Key{kind, name}, "the call reaches the command it named");
  require(seen.call.page == page, "the command sees the calling page");
  require(seen.call.context == (failure ? bridge::CallContext::failure : *context),
          "the command sees the call's context");
  require(seen.call.command == name, "the command knows its name");
  require(seen.args == expected, "the command reads the arguments the page sent, by name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World& world = *new World;  // never destroyed: the writer thread idles until exit
  auto input = fuzz::as_text(data, size);
  auto end = input.find('\n');
  auto first = input.substr(0, end);
  std::optional<std::string> url;
  if (!first.empty()) url = std::string(first);
  std::string text(end == std::string_view::npos ? std::string_view() : input.substr(end + 1));
  for (std::size_t at = 0; (at = text.find("$SECRET", at)) != std::string::npos; at += SECRET.size())
    text.replace(at, 7, SECRET);

  for (const auto& caller : callers()) check_one(world, caller, url, text);
  return 0;
}
