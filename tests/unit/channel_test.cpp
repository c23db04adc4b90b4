// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's checks on their own, by error code: which check refuses what, and in what order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/channel.h"

namespace tovanu::bridge {
namespace {

using Code = Error::Code;
using nlohmann::json;

// Tests a Channel with envelopes built by hand and a lambda that stands for the page lookup, so no
// host or event loop takes part. The table test goes through accept and compares error codes. The
// other two go through handle, which runs the matched handler and passes one answer text to a
// callback. The lookup supplies what the checks need to know of a page: its secret test, its URL,
// whether it is the start page and whether it is in front.
const webview::PageId START{1}, SERVER{2}, UNKNOWN{3};

// Builds a channel with one command for each kind of access. START is a start page behind another
// and SERVER a server page in front, so "close", which asks for the front, is refused to the first
// and accepted from the second.
Channel channel() {
  auto resolve = [](const Call&, const Responder& r) { r.resolve(nullptr); };
  const Access start_page{.start_page = true}, every_page{.start_page = true, .server_page = true},
      in_front{.start_page = true, .server_page = true, .front_only = true};
  std::vector<Command> commands = {
      {CallKind::command, "list_servers", start_page, {}, resolve},
      {CallKind::command, "server_count", every_page, {}, resolve},
      {CallKind::command, "open_server", start_page, {{"origin", ArgType::string}}, resolve},
      {CallKind::window, "close", in_front, {}, resolve},
  };
  return Channel(std::move(commands), [](webview::PageId page) -> std::optional<PageFacts> {
    // The expected secret is captured by value because the predicate is called after this lambda
    // has returned; a reference to its parameter would dangle.
    auto secret_is = [](std::string expected) { return [expected](std::string_view s) { return s == expected; }; };
    if (page == START) return PageFacts{secret_is("s1"), "tovanu://app/index.html", true, false};
    if (page == SERVER) return PageFacts{secret_is("s2"), "https://a.example/x", false, true};
    // UNKNOWN ends here: a page without facts is refused as not_allowed, even with a secret that
    // is right for another page.
    return std::nullopt;
  });
}

// The arguments default to an empty object, so a command that needs one fails for the missing key
// and not for the type of "a".
std::string call(const std::string& secret, const std::string& name, const json& args = json::object(),
                 const char* kind = "call") {
  return json{{"t", secret}, {"k", kind}, {"n", name}, {"a", args}}.dump();
}

TEST(Channel, EachCheckRefusesWithItsOwnCode) {
  struct Case {
    const char* name;
    webview::PageId page;
    std::string text;
    std::optional<Code> refused;  // none: accepted
  };
  // The two nesting cases sit on either side of the limit. 65 arrays are refused; 62 arrays inside
  // "x", plus the object of "a" and the envelope itself, make 64 levels and pass.
  const Case cases[] = {
      {"a local call", START, call("s1", "list_servers"), std::nullopt},
      {"a remote call of a remote command", SERVER, call("s2", "server_count"), std::nullopt},
      {"a remote call of a local command", SERVER, call("s2", "list_servers"), Code::not_allowed},
      {"another page's secret", START, call("s2", "list_servers"), Code::not_allowed},
      {"an unknown page", UNKNOWN, call("s1", "list_servers"), Code::not_allowed},
      {"an unknown name", START, call("s1", "no_such"), Code::not_allowed},
      {"a command named as a window operation", START, call("s1", "list_servers", json::object(), "window"),
       Code::not_allowed},
      {"a window operation from a hidden page", START, call("s1", "close", json::object(), "window"),
       Code::not_allowed},
      {"a window operation from the page in front", SERVER, call("s2", "close", json::object(), "window"),
       std::nullopt},
      {"a missing argument", START, call("s1", "open_server"), Code::invalid_args},
      {"an argument of the wrong type", START, call("s1", "open_server", {{"origin", 1}}), Code::invalid_args},
      // The permission is checked before the arguments: a refused call learns nothing of them.
      {"a refused call with bad arguments", SERVER, call("s2", "open_server"), Code::not_allowed},
      {"not JSON", START, "{", Code::not_allowed},
      {"too deep", START, std::string(65, '[') + std::string(65, ']'), Code::too_deep},
      {"deep but within the limit", START,
       R"({"t":"s1","k":"call","n":"server_count","a":{"x":)" + std::string(62, '[') + std::string(62, ']') + "}}",
       std::nullopt},
      // The size is checked first, before a byte of the text is parsed.
      {"too large", START, std::string(MAX_CALL_BYTES + 1, '['), Code::too_large},
  };
  // One channel takes the whole table in turn, so a refusal that left state behind would show up
  // in a later case.
  auto bridge = channel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto accepted = bridge.accept(c.page, c.text);
    if (!c.refused) {
      EXPECT_TRUE(accepted) << accepted.error().text;
    } else {
      // An assertion and not an expectation: error() may be read only once the call is known to be
      // refused.
      ASSERT_FALSE(accepted);
      EXPECT_EQ(accepted.error().code, *c.refused) << accepted.error().text;
    }
  }
}

// Covers a handler that answers twice and one that throws before answering. The counter is never
// reset, so 1 and then 2 means one answer for each call.
TEST(Channel, EveryCallGetsExactlyOneAnswer) {
  int answers = 0;
  std::string last;
  std::vector<Command> commands = {
      {CallKind::command,
       "twice",
       {.start_page = true},
       {},
       [](const Call&, const Responder& r) {
         // The first answer wins. The reject after it must reach nobody, or the counter would be 2
         // and the last text an error.
         r.resolve(1);
         r.reject("again");
       }},
      {CallKind::command,
       "throws",
       {.start_page = true},
       {},
       [](const Call&, const Responder&) { throw std::runtime_error("boom"); }},
  };
  // Whatever its id, a page counts as a start page in front with the secret "s", so the permission
  // checks pass and the outcome depends on the handler alone.
  Channel bridge(std::move(commands), [](webview::PageId) -> std::optional<PageFacts> {
    return PageFacts{[](std::string_view s) { return s == "s"; }, "tovanu://app/", true, true};
  });
  auto answer = [&](std::string text) {
    ++answers;
    last = std::move(text);
  };
  bridge.handle(START, {call("s", "twice")}, answer);
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(last, R"({"ok":1})");
  bridge.handle(START, {call("s", "throws")}, answer);
  EXPECT_EQ(answers, 2);
  EXPECT_EQ(last, R"({"err":"the command failed"})");
}

// Handlers read the arguments their entry names, by name and typed; one that reads what its entry
// does not name fails its call, not the client.
TEST(Channel, HandlersReadTheirArgumentsByName) {
  // "misread" declares x as a number but reads it as a string, and "unnamed" reads x without
  // declaring it. Both get past the argument check and fail inside the handler.
  std::vector<Command> commands = {
      {CallKind::command,
       "point",
       {.start_page = true},
       {{"x", ArgType::number}, {"label", ArgType::string}},
       [](const Call& call, const Responder& r) {
         r.resolve({{"label", call.args.string("label")}, {"x", call.args.number("x") * 2}});
       }},
      {CallKind::command,
       "misread",
       {.start_page = true},
       {{"x", ArgType::number}},
       [](const Call& call, const Responder& r) { r.resolve(call.args.string("x")); }},
      {CallKind::command,
       "unnamed",
       {.start_page = true},
       {},
       [](const Call& call, const Responder& r) { r.resolve(call.args.number("x")); }},
  };
  Channel bridge(std::move(commands), [](webview::PageId) -> std::optional<PageFacts> {
    return PageFacts{[](std::string_view s) { return s == "s"; }, "tovanu://app/", true, true};
  });
  std::string last;
  auto answer = [&](std::string text) { last = std::move(text); };
  // The number is read as a double, so 2.5 * 2 is written as 5.0. The undeclared key "extra" does
  // not fail the call.
  bridge.handle(START, {call("s", "point", {{"label", "a"}, {"x", 2.5}, {"extra", "ignored"}})}, answer);
  EXPECT_EQ(last, R"({"ok":{"label":"a","x":5.0}})");
  for (const char* name : {"misread", "unnamed"}) {
    bridge.handle(START, {call("s", name, {{"x", 1}})}, answer);
    EXPECT_EQ(last, R"({"err":"the command failed"})") << name;
  }
}

}  // namespace
}  // namespace tovanu::bridge
