// SPDX-License-Identifier: GPL-3.0-or-later
// The client's commands through the bridge, as pages call them: against the fake host and
// loopback servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>

#include "unit/app_fixture.h"
#include "unit/loopback_server.h"
#include "unit/test_origin.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;

// Starts the app on a saved server list, sends it calls as a page would, and compares each answer
// with what the call left behind: the registry, servers.json, the fake host's pages and the
// requests counted by loopback servers. Most tests build the list as JSON text here and pass it to
// start, then use call for a parsed answer or call_text where the exact text counts. Where a test
// must choose the page, secret, address or kind of call itself, it posts an envelope instead.
// Several run loop.run_posted() before they look at pages, so that work the app has posted is
// done.
std::string listed(const std::vector<std::pair<std::string, std::string>>& servers,
                   const std::optional<std::string>& current = std::nullopt) {
  // An explicit array, because a default json value is null and an empty list would then be
  // written as null instead of [].
  json list = json::array();
  for (const auto& [origin, title] : servers) list.push_back({{"origin", origin}, {"title", title}});
  // Both branches are wrapped in json because the conditional needs one type. With no current
  // server the key stays in the text with the value null.
  return json{{"servers", list}, {"current", current ? json(*current) : json(nullptr)}}.dump();
}

// Adds one canned instance answer to the app fixture, so a test can count how often the client
// asked a server about itself.
class CommandsTest : public AppTest {
 protected:
  // The counter is held by reference and must live as long as the server can be asked. It is
  // atomic because httplib runs handlers on its own threads while the test reads the count.
  static void instance(LoopbackServer& server, std::atomic<int>& requests, int status = 200) {
    server.http.Get("/api/v1/instance", [&requests, status](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = status;
      // The body holds what a preview has to tidy: "*Hi*  there" is expected to come out as "Hi
      // there", and the relative thumbnail as a null image.
      res.set_content(R"({"title":"Loop","short_description":"*Hi*  there","thumbnail":"/rel.png"})",
                      "application/json");
    });
  }
};

TEST_F(CommandsTest, AddingAListedServerOpensItWithoutAskingTheServer) {
  LoopbackServer server;
  std::atomic<int> requests{0};
  // The route would answer a probe properly and count it, so zero requests at the end shows that
  // none was sent.
  instance(server, requests);
  server.start();
  start(json{
      {"servers", {{{"origin", server.origin()}, {"title", "Loop"}, {"last_url", server.origin() + "/where/i/was"}}}},
      {"current", nullptr}}
            .dump());
  // Spaces around the address and a path after it must not hide that the origin is already listed.
  EXPECT_EQ(call("add_server", {{"address", "  " + server.origin() + "/any/path  "}}), json({{"ok", nullptr}}));
  loop.run_posted();
  EXPECT_EQ(requests, 0);
  // The page opens at the saved last_url, not at the root of the origin.
  EXPECT_EQ(host.page("server-1").url, server.origin() + "/where/i/was");
  EXPECT_EQ(host.title, "Loop · " + server.origin().substr(7));
}

// The preview is compared as text because parsing into nlohmann::json sorts the keys and would
// hide a changed order.
TEST_F(CommandsTest, AddingANewServerProbesStoresAndShowsIt) {
  LoopbackServer server;
  std::atomic<int> requests{0};
  instance(server, requests);
  server.start();
  start();
  // The preview's keys keep their order on the way to the page.
  EXPECT_EQ(call_text("preview_server", {{"address", server.origin()}}),
            R"({"ok":{"origin":")" + server.origin() + R"(","title":"Loop","description":"Hi there","image":null}})");
  // The trailing slash is typed on purpose: the entry must still be stored under the bare origin,
  // as the list check below shows.
  EXPECT_EQ(call("add_server", {{"address", server.origin() + "/"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(requests, 2) << "a preview a moment ago does not spare the probe";
  auto list = app->registry()->list();
  ASSERT_EQ(list.servers.size(), 1u);
  // The title "Loop" can only come from the probe, since the call carried nothing but an address.
  EXPECT_EQ(list.servers[0], (servers::Server{server.origin(), "Loop", std::nullopt}));
  EXPECT_EQ(list.current, server.origin());
  // The answer came once the list was on disk.
  EXPECT_NE(read_file(dir / "servers.json").find(server.origin()), std::string::npos);
  EXPECT_FALSE(host.page("start").visible);
  EXPECT_TRUE(host.page("server-1").visible);
}

TEST_F(CommandsTest, AddFailuresNameTheTypedHostAndAddNothing) {
  LoopbackServer not_tovanu;
  std::atomic<int> requests{0};
  // The body is a good one and only the status, 201, is wrong: nothing but 200 makes a server
  // count as found.
  instance(not_tovanu, requests, 201);
  not_tovanu.start();
  LoopbackServer gone;
  gone.start();
  // The server is started to get a real port and then stopped, which leaves an address where the
  // connection fails. The origin is copied while the server is still up.
  std::string gone_origin = gone.origin();
  gone.stop();
  start();

  EXPECT_EQ(call("add_server", {{"address", not_tovanu.origin()}}),
            json({{"err", not_tovanu.origin().substr(7) + " is not a Tovanu server."}}));
  EXPECT_EQ(call("add_server", {{"address", gone_origin}}),
            json({{"err", "Cannot reach " + gone_origin.substr(7) + "."}}));
  // A scheme other than the web's is turned down as a typing mistake, with a hint in place of a
  // host name.
  EXPECT_EQ(call("add_server", {{"address", "ftp://example.org"}}),
            json({{"err", "Enter a server address, for example tovanu.social."}}));
  EXPECT_EQ(app->registry()->count(), 0u);
  // Flushing first gives any pending write its chance, so the missing file shows that nothing was
  // stored, not that the write was late.
  app->registry()->flush();
  EXPECT_FALSE(std::filesystem::exists(dir / "servers.json"));
}

TEST_F(CommandsTest, ARedirectedServerIsStoredUnderTheOriginThatAnswered) {
  LoopbackServer target;
  std::atomic<int> requests{0};
  instance(target, requests);
  target.start();
  LoopbackServer typed;
  // The typed server has no instance data of its own; it sends the client on to the target, which
  // answers with 200.
  typed.http.Get("/api/v1/instance", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(target.origin() + "/api/v1/instance");
  });
  typed.start();
  start();
  EXPECT_EQ(call("add_server", {{"address", typed.origin()}}), json({{"ok", nullptr}}));
  loop.run_posted();
  // The list must hold the target's origin and not the typed one, and the page must open there as
  // well, so later visits skip the redirect.
  EXPECT_EQ(app->registry()->list().current, target.origin());
  EXPECT_EQ(host.page("server-1").url, target.origin() + "/");
}

TEST_F(CommandsTest, RemovingAServerClosesItsPageWithoutRecordingIt) {
  start(listed({{"http://a.localhost:1", "A"}, {"http://b.localhost:1", "B"}}));
  ASSERT_EQ(call("open_server", {{"origin", "http://a.localhost:1"}}), json({{"ok", nullptr}}));
  loop.run_posted();
  // Changing the fake page's address stands for the user moving about in server A before B is
  // opened.
  host.page("server-1").url = "http://a.localhost:1/moved/on";
  ASSERT_EQ(call("open_server", {{"origin", "http://b.localhost:1"}}), json({{"ok", nullptr}}));
  // A has moved again since B was opened, so closing its page has a new address that could be
  // recorded. Recording it would bring the removed server back, which the check of the file at the
  // end would catch.
  host.page("server-1").url = "http://a.localhost:1/later";
  auto removed = call("remove_server", {{"origin", "http://a.localhost:1"}});
  // B stays current because it was the one open. The removal is the first in this run, hence token
  // 1.
  EXPECT_EQ(removed,
            json::parse(
                R"({"ok":{"servers":[{"origin":"http://b.localhost:1","title":"B"}],"current":"http://b.localhost:1",)"
                R"("undo":{"token":1,"seconds":10}}})"));
  EXPECT_FALSE(host.has_page("server-1"));
  // The page must be gone from the client's own bookkeeping too, not just from the host.
  EXPECT_EQ(app->pages()->find_server(as_origin("http://a.localhost:1")), nullptr);
  EXPECT_EQ(call("server_count"), json({{"ok", 1}}));
  // The answer came once the list was on disk.
  EXPECT_EQ(read_file(dir / "servers.json").find("a.localhost"), std::string::npos);
}

// The servers view's arranging: its arguments are checked and bounded before the list changes,
// and an undo names the removal by its token, never by a record.
TEST_F(CommandsTest, MovingAndUndoingCheckWhatThePageGives) {
  const std::string A = "http://a.localhost:1", B = "http://b.localhost:1", C = "http://c.localhost:1";
  start(listed({{A, "A"}, {B, "B"}, {C, "C"}}));
  // Reads the order from the registry itself, so a wrong change shows even when the answer looks
  // right.
  auto order = [&] {
    std::vector<std::string> out;
    for (const auto& server : app->registry()->list().servers) out.push_back(server.origin);
    return out;
  };
  // The bound follows the list: three servers give the positions 0 to 2.
  const json bad_index = {{"err", "The index must be a whole number from 0 to 2."}};
  struct Move {
    json args;
    json answer;
  };
  // 3 is one past the end and 0.5 is no position. 1e300 is a whole number but fits no integer
  // type, so the range has to be checked before the value is converted. The unlisted origin comes
  // with a valid index, so the message is about the origin alone.
  const Move moves[] = {
      {{{"origin", C}, {"index", -1}}, bad_index},
      {{{"origin", C}, {"index", 0.5}}, bad_index},
      {{{"origin", C}, {"index", 3}}, bad_index},
      {{{"origin", C}, {"index", 1e300}}, bad_index},
      {{{"origin", "http://z.localhost:1"}, {"index", 0}},
       {{"err", "http://z.localhost:1 is not in the server list."}}},
      {{{"origin", C}, {"index", "0"}},
       {{"err", "invalid args `index` for command `move_server`: invalid type: string \"0\", expected a number"}}},
  };
  for (const Move& move : moves) EXPECT_EQ(call("move_server", move.args), move.answer) << move.args;
  // Checked after the whole table: not one of the refused moves may have touched the list.
  EXPECT_EQ(order(), (std::vector<std::string>{A, B, C}));
  // C goes from position 2 to 0 and the others shift down, so A, B, C becomes C, A, B.
  EXPECT_EQ(call("move_server", {{"origin", C}, {"index", 0}}), json({{"ok", nullptr}}));
  EXPECT_EQ(order(), (std::vector<std::string>{C, A, B}));
  // B is already at position 2. Moving a server to where it stands is accepted, not reported as a
  // mistake.
  EXPECT_EQ(call("move_server", {{"origin", "http://b.localhost:1"}, {"index", 2}}), json({{"ok", nullptr}}));

  // A is in the middle of C, A, B, so the undo must put it back at its place; appending it would
  // give C, B, A.
  auto removed = call("remove_server", {{"origin", A}});
  ASSERT_TRUE(removed["ok"].contains("undo")) << removed;
  const json token = removed["ok"]["undo"]["token"];
  const json bad_token = {{"err", "The token must be a whole number from 1 to 2^53."}};
  // Each of these is a JSON number, so the type check lets it through and the range check has to
  // refuse it.
  for (const json& given : {json(0), json(-1), json(1.5), json(1e300)})
    EXPECT_EQ(call("undo_removal", {{"token", given}}), bad_token) << given;
  // A well-formed token that names no removal gets a different message from a malformed one, and
  // must not use up the real removal, which is undone just below.
  EXPECT_EQ(call("undo_removal", {{"token", token.get<double>() + 1}}),
            json({{"err", "The removal can no longer be undone."}}));
  EXPECT_EQ(call("undo_removal", {{"token", token}}),
            json({{"ok", json::parse(listed({{C, "C"}, {A, "A"}, {B, "B"}}))}}));
  // A token works once. The second use finds nothing left to undo.
  EXPECT_EQ(call("undo_removal", {{"token", token}}), json({{"err", "The removal can no longer be undone."}}));
  // The restored entry must be in the file as well, or it would be lost at the next start.
  EXPECT_NE(read_file(dir / "servers.json").find(A), std::string::npos);

  // Removing a server that is not listed changes nothing, and offers nothing to undo.
  EXPECT_FALSE(call("remove_server", {{"origin", "http://z.localhost:1"}})["ok"].contains("undo"));
}

TEST_F(CommandsTest, EscapeInTheServersViewShowsTheCurrentServerIfThereIsOne) {
  // The list has a server but no current one, so the command succeeds without doing anything: the
  // start page stays and no server page is made.
  start(listed({{"http://a.localhost:1", "A"}}));
  EXPECT_EQ(call("show_current_server"), json({{"ok", nullptr}}));
  EXPECT_TRUE(host.page("start").visible);
  EXPECT_FALSE(host.has_page("server-1"));

  // A second start with a current server opens that server's page, so the start page has to be
  // brought to the front before the command has something to change.
  start(listed({{"http://a.localhost:1", "A"}}, "http://a.localhost:1"));
  app->pages()->show_start_page();
  loop.run_posted();
  // Asserted because the checks below would prove nothing if the server's page were still in
  // front.
  ASSERT_TRUE(host.page("start").visible);
  EXPECT_EQ(call("show_current_server"), json({{"ok", nullptr}}));
  EXPECT_FALSE(host.page("start").visible);
  EXPECT_TRUE(host.page("server-1").visible);
}

// A hand edit may leave a record whose text is no origin: it stays listed and written back, can be
// switched off and removed, but has nothing to open or ask.
TEST_F(CommandsTest, ARecordWhoseTextIsNoOriginIsListedButNeverOpened) {
  const std::string odd = "not an origin";
  // The odd record is also the current one, so the start itself meets it and must get by without
  // making a page.
  start(listed({{odd, "Odd"}, {"http://b.localhost:1", "B"}}, odd));
  EXPECT_FALSE(host.has_page("server-1"));
  // The page gets the bridge's general failure text, since there is no address to open.
  EXPECT_EQ(call("open_server", {{"origin", odd}}), json({{"err", "the command failed"}}));
  EXPECT_FALSE(host.has_page("server-1"));
  // With no origin to ask, the details still come as an ordinary answer that says the server is
  // not reachable.
  EXPECT_EQ(call("server_details", {{"origin", odd}})["ok"]["reachable"], false);
  // The switch and the removal find the record by its exact text, so neither needs it to parse as
  // an origin.
  EXPECT_EQ(call("set_server_notifications", {{"origin", odd}, {"state", "off"}}), json({{"ok", nullptr}}));
  EXPECT_FALSE(app->registry()->find(odd)->notifications);
  auto removed = call("remove_server", {{"origin", odd}});
  EXPECT_EQ(removed["ok"]["servers"], json::parse(R"([{"origin":"http://b.localhost:1","title":"B"}])"));
}

TEST_F(CommandsTest, ServerDetailsFoldsEveryNetworkProblemIntoItsAnswer) {
  LoopbackServer server;
  std::atomic<int> instance_requests{0}, profile_requests{0};
  // Set by the test and read in the handler, which runs on a server thread, hence atomic.
  std::atomic<bool> slow_instance{false};
  server.http.Get("/api/v1/instance", [&](const httplib::Request&, httplib::Response& res) {
    ++instance_requests;
    // The pause of 1500 ms is longer than the client's timeout of 800 ms, so once the flag is set
    // the instance request fails by timing out instead of by its status.
    if (slow_instance) server.pause(std::chrono::milliseconds(1500));
    res.status = 201;  // only 200 counts for the instance
    res.set_content(R"({"title":"Loop"})", "application/json");
  });
  server.http.Get("/api/v1/accounts/profile", [&](const httplib::Request& req, httplib::Response& res) {
    ++profile_requests;
    // Only the token "t0k" is accepted; with another token the user would stay unknown.
    res.status = req.get_header_value("Authorization") == "Bearer t0k" ? 201 : 401;  // any 2xx counts here
    res.set_content(
        R"({"users":[{"id":"9","username":"ada","avatar":{"files":[{"uri":"https://cdn/a.png","meta":{"width":80}}]}}]})",
        "application/json");
  });
  server.start();
  std::string origin = server.origin();
  http.timeout = std::chrono::milliseconds(800);
  start();

  // The app was started with an empty list, so the origin is unknown to it and is refused before a
  // request goes out.
  EXPECT_EQ(call("server_details", {{"origin", origin}}), json({{"err", origin + " is not in the server list."}}));
  EXPECT_EQ(instance_requests + profile_requests, 0);

  start(listed({{origin, "Loop"}}));
  // The server answers 201, which makes it unreachable here, yet the call gives ok: a network
  // problem is part of the details, not an error.
  EXPECT_EQ(call_text("server_details", {{"origin", origin}}),
            R"({"ok":{"reachable":false,"image":null,"user":null}})");
  EXPECT_EQ(profile_requests, 0) << "no cookie, no profile request";

  // Of these the first auth_token must be picked. Taking "other" or "second" would get a 401 and
  // leave the user null.
  host.cookies[origin + "/"] = {
      {"other", "x", "127.0.0.1"}, {"auth_token", "t0k", "127.0.0.1"}, {"auth_token", "second", "127.0.0.1"}};
  slow_instance = true;
  // The instance request times out while the profile request succeeds, so one failing must not
  // spoil the other. The profile has no display name, which comes out as an empty string.
  EXPECT_EQ(
      call_text("server_details", {{"origin", origin}}),
      R"({"ok":{"reachable":false,"image":null,"user":{"displayName":"","username":"ada","avatar":"https://cdn/a.png"}}})");
  EXPECT_EQ(profile_requests, 1);

  // When the cookies cannot be read the user is unknown and the count stays at 1: no request goes
  // out without a token.
  host.cookie_store_fails = true;
  EXPECT_EQ(call("server_details", {{"origin", origin}})["ok"]["user"], nullptr);
  EXPECT_EQ(profile_requests, 1);
}

// Cookies are per host, not per port: a sign-in cookie set by another site on the same host must
// not be sent as a bearer to a listed server, nor reach one that shares its host with another.
TEST_F(CommandsTest, TheSignInTokenIsSentOnlyWhenItCanOnlyBeTheServersOwn) {
  LoopbackServer server;
  std::atomic<int> profile_requests{0};
  server.http.Get("/api/v1/instance", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"title":"Loop"})", "application/json");
  });
  server.http.Get("/api/v1/accounts/profile", [&](const httplib::Request&, httplib::Response& res) {
    ++profile_requests;
    res.set_content(R"({"users":[{"id":"9","username":"ada"}]})", "application/json");
  });
  server.start();
  const std::string origin = server.origin();
  // user_known also decides the expected number of profile requests, because a token held back
  // means that no request is made.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> listed;
    http::Cookie cookie;
    bool user_known;
  };
  const Case cases[] = {
      {"set by the server's own host", {{origin, "Loop"}}, {"auth_token", "t", "127.0.0.1", true}, true},
      {"a domain cookie", {{origin, "Loop"}}, {"auth_token", "t", ".127.0.0.1", false}, false},
      {"another host's cookie", {{origin, "Loop"}}, {"auth_token", "t", "127.0.0.2", true}, false},
      {"another listed server on the same host",
       {{origin, "Loop"}, {"http://127.0.0.1:1", "Other"}},
       {"auth_token", "t", "127.0.0.1", true},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(listed(c.listed));
    host.cookies[origin + "/"] = {c.cookie};
    // The loopback server and its counter serve all the cases, so each one looks at the
    // difference.
    int before = profile_requests;
    auto details = call("server_details", {{"origin", origin}});
    // The server is reachable in every case, so a missing user comes from the cookie rule and not
    // from a failed connection.
    EXPECT_EQ(details["ok"]["reachable"], true);
    EXPECT_EQ(!details["ok"]["user"].is_null(), c.user_known) << details;
    EXPECT_EQ(profile_requests - before, c.user_known ? 1 : 0);
  }
}

// Ten listed servers that accept connections and never answer: the servers view asks for the
// details of all ten at once, and all ten requests leave at once; none waits for another. A
// click on "Open" meanwhile is answered at once.
TEST_F(CommandsTest, CallsNeverWaitForOneAnother) {
  std::vector<std::unique_ptr<SilentServer>> silent;
  std::vector<std::pair<std::string, std::string>> servers;
  for (int i = 0; i < 10; ++i) {
    silent.push_back(std::make_unique<SilentServer>());
    servers.emplace_back(silent.back()->origin(), "Silent " + std::to_string(i));
  }
  // Far longer than the test should take, so no call can end by timing out and be mistaken for one
  // that was answered.
  http.timeout = std::chrono::seconds(60);
  start(listed(servers));

  int answered = 0;
  for (const auto& [origin, title] : servers) {
    // Sent straight to the app with a counting callback, because call returns the answer and would
    // stay at the first silent server.
    app->on_message(host.page("start").id,
                    {envelope(host.page("start").document_secret, "server_details", {{"origin", origin}})},
                    [&](std::string) { ++answered; });
  }
  // True once each server has seen a request. If requests were queued behind one another, the
  // later servers would see none while the first one hangs.
  auto all_arrived = [&] {
    for (const auto& server : silent)
      if (server->requests() < 1) return false;
    return true;
  };
  EXPECT_TRUE(pump_until(all_arrived)) << "some requests waited for others";
  // All ten calls are still open here, so the two calls below really do run alongside them.
  EXPECT_EQ(answered, 0);

  EXPECT_EQ(call("open_server", {{"origin", servers[3].first}}), json({{"ok", nullptr}}));
  EXPECT_EQ(call("server_count", json::object(), "start"), json({{"ok", 10}}));
  // The quick calls must not have ended or dropped the waiting ones.
  EXPECT_EQ(answered, 0);
}

// The bridge's own checks, in order: size, nesting, secret, permission, arguments.
TEST_F(CommandsTest, TheBridgeRefusesWhatItMustBeforeAnythingRuns) {
  start(listed({{"http://a.localhost:1", "A"}}));
  // Opening the server and then going back to the start page leaves both pages in existence, as
  // the table calls from each of them.
  ASSERT_EQ(call("open_server", {{"origin", "http://a.localhost:1"}}), json({{"ok", nullptr}}));
  loop.run_posted();
  app->pages()->show_start_page();
  loop.run_posted();
  const std::string start_secret = "$DOC";
  // The server page's real secret is needed so that the table can also send it from the start
  // page, where it must be refused.
  const std::string server_secret = host.page("server-1").document_secret;
  const std::string acl = "Command list_servers not allowed by ACL";
  struct Case {
    std::string label;
    std::string text;
    std::optional<std::string> url;  // none: the page's own
    json expected;
  };
  // Closed by as many brackets in its case, so the text is valid JSON 100 levels deep and is
  // refused for its depth, not as a parse error.
  std::string deep(100, '[');
  // Text that is no call object has no command name, which leaves two spaces in the message. The
  // last two cases use the right secret and a permitted command, so nothing but depth or size can
  // refuse them: the padding alone is 1,048,577 characters, one more than 1 MiB.
  const Case cases[] = {
      {"start",
       envelope(start_secret, "list_servers"),
       {},
       {{"ok",
         json::parse(
             R"({"servers":[{"origin":"http://a.localhost:1","title":"A","last_url":"http://a.localhost:1/"}],"current":"http://a.localhost:1"})")}}},
      {"start", envelope(server_secret, "list_servers"), {}, {{"err", acl}}},
      {"start", envelope("", "list_servers"), {}, {{"err", acl}}},
      {"start", R"({"k":"call","n":"list_servers"})", {}, {{"err", acl}}},
      {"start", "not json", {}, {{"err", "Command  not allowed by ACL"}}},
      {"start", "\"a string\"", {}, {{"err", "Command  not allowed by ACL"}}},
      {"server-1", envelope(server_secret, "list_servers"), {}, {{"err", acl}}},
      {"server-1", envelope(server_secret, "server_count"), {}, {{"ok", 1}}},
      {"server-1",
       envelope("$DOC", "server_count"),
       "data:text/html,x",
       {{"err", "Command server_count not allowed by ACL"}}},
      {"server-1",
       envelope("$DOC", "close", json::object(), "window"),
       "about:blank",
       {{"err", "Command close not allowed by ACL"}}},
      // A document that has gone can call no more, whatever it held.
      {"server-1",
       envelope(server_secret, "server_count"),
       "http://a.localhost:1/next",
       {{"err", "Command server_count not allowed by ACL"}}},
      {"start", envelope(start_secret, "no_such_command"), {}, {{"err", "Command no_such_command not allowed by ACL"}}},
      {"start", envelope(start_secret, "server-count"), {}, {{"err", "Command server-count not allowed by ACL"}}},
      {"start", envelope(start_secret, "window_close"), {}, {{"err", "Command window_close not allowed by ACL"}}},
      {"start", envelope(start_secret, "close"), {}, {{"err", "Command close not allowed by ACL"}}},
      {"start",
       envelope(start_secret, "server_count", json::object(), "window"),
       {},
       {{"err", "Command server_count not allowed by ACL"}}},
      {"start",
       envelope(start_secret, "add_server"),
       {},
       {{"err", "invalid args `address` for command `add_server`: command add_server missing required key address"}}},
      {"start",
       envelope(start_secret, "show_server_switcher", {{"x", "1"}, {"y", 2}}),
       {},
       {{"err", "invalid args `x` for command `show_server_switcher`: invalid type: string \"1\", expected a number"}}},
      {"start",
       envelope(start_secret, "open_server", json::array()),
       {},
       {{"err", "invalid args `origin` for command `open_server`: invalid type: a sequence, expected a map"}}},
      {"start",
       R"({"t":")" + start_secret + R"(","k":"call","n":"server_count","a":)" + deep + std::string(100, ']') + "}",
       {},
       {{"err", "The call's arguments nest too deeply."}}},
      {"start",
       envelope(start_secret, "server_count", {{"pad", std::string((1u << 20) + 1, 'x')}}),
       {},
       {{"err", "The call is too large."}}},
  };
  for (const auto& c : cases) {
    // The text is cut because one case is over a megabyte long.
    SCOPED_TRACE(c.label + " " + c.text.substr(0, 120));
    // Parsing without exceptions turns an answer that is not JSON into a failed comparison for
    // this case, and the remaining cases still run.
    EXPECT_EQ(json::parse(post(c.label, c.text, c.url), nullptr, false), c.expected);
  }
  // Some of the refused calls were for closing the window, and none may have reached the host.
  EXPECT_TRUE(host.window_ops.empty());
}

// What fails inside the client (the toolkit, the disk) is the log's to tell, in its own words; the
// page gets the bridge's one text for it, never a path or a toolkit's message.
TEST_F(CommandsTest, TheClientsOwnFailuresReachTheLogNotThePage) {
  const std::string origin = "http://a.localhost:1";
  struct Case {
    const char* name;
    // Run after the app has started, so the start itself succeeds and only the command meets the
    // fault.
    std::function<void()> arrange;
    std::string command;
    json args;
    const char* kind;
    std::string logged;  // the start of the log line
    std::string reason;  // what it tells of the failure
  };
  auto fail_writes = [&] {
    // The file has to go first, because a directory cannot be created where a regular file stands.
    std::filesystem::remove(dir / "servers.json");
    std::filesystem::create_directories(dir / "servers.json");  // fails the write for root too
  };
  const Case cases[] = {
      {"a window operation", [&] { host.failing = {"window"}; }, "close", json::object(), "window",
       "the command close failed: ", "window failed"},
      {"a page that cannot be made",
       [&] { host.failing = {"create"}; },
       "open_server",
       {{"origin", origin}},
       "call",
       "the command open_server failed: ",
       "create failed"},
      {"a switch that cannot be saved",
       fail_writes,
       "set_server_notifications",
       {{"origin", origin}, {"state", "off"}},
       "call",
       "the command set_server_notifications failed: ",
       "servers.json"},
      {"a removal that cannot be saved",
       fail_writes,
       "remove_server",
       {{"origin", origin}},
       "call",
       "the command remove_server failed: ",
       "servers.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.failing.clear();
    // An earlier case may have left a directory under this name, which would get in the way of the
    // next saved list.
    std::filesystem::remove_all(dir / "servers.json");
    start(listed({{origin, "A"}}));
    c.arrange();
    // Lines from earlier cases may still be in the log, so the search below begins at this
    // position.
    auto before = log_lines().size();
    // The same text is expected for every case, whatever failed underneath.
    EXPECT_EQ(json::parse(post("start", envelope("$DOC", c.command, c.args, c.kind))),
              json({{"err", "the command failed"}}));
    auto lines = log_lines();
    // Other lines may be logged around the failure, so one matching line is enough. It must both
    // name the command and give the reason.
    EXPECT_TRUE(std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(), [&](const auto& line) {
      return line.starts_with(c.logged) && line.find(c.reason) != std::string::npos;
    })) << ::testing::PrintToString(lines);
  }
}

// A hidden page never takes the user's input or closes the window.
TEST_F(CommandsTest, WindowOperationsAndTheSwitcherOnlyFromThePageInFront) {
  start(listed({{"http://a.localhost:1", "A"}}, "http://a.localhost:1"));
  // The app starts with the server's page in front, so the start page has to be made for it to be
  // there and hidden.
  make_start_page();
  const std::string hidden_secret = "$DOC";  // the server's page is in front
  for (const char* op : {"minimize", "toggle_maximize", "close", "start_drag", "drag_toggle_maximize"})
    EXPECT_EQ(json::parse(post("start", envelope(hidden_secret, op, json::object(), "window"))),
              json({{"err", std::string("Command ") + op + " not allowed by ACL"}}));
  const std::string start_url = "tovanu://app/index.html";
  // Sent with the start page's own address, so being hidden is the one thing left to refuse it
  // for.
  EXPECT_EQ(
      json::parse(post("start", envelope(hidden_secret, "show_server_switcher", {{"x", 1}, {"y", 2}}), start_url)),
      json({{"err", "Command show_server_switcher not allowed by ACL"}}));
  // The control for the call above: from the same hidden page, with the same secret and address, a
  // harmless command is answered.
  EXPECT_EQ(json::parse(post("start", envelope(hidden_secret, "server_count"), start_url)), json({{"ok", 1}}));
  EXPECT_TRUE(host.window_ops.empty());
  EXPECT_FALSE(host.last_menu);
}

// window.print() of a page's top document comes through the bridge and prints only right after
// the user's input in the page in front; the engine's request, which a frame can make, never.
TEST_F(CommandsTest, APagesOwnPrintNeedsTheUsersInputAndTheEnginesRequestIsRefused) {
  start(listed({{"http://a.localhost:1", "A"}}, "http://a.localhost:1"));
  make_start_page();
  // The answer is the same whether or not something prints, so the tests below tell the difference
  // by host.key_ops.
  auto print = [&](const std::string& label, std::optional<std::string> url = std::nullopt) {
    return json::parse(post(label, envelope("$DOC", "print", json::object(), "window"), url));
  };
  auto server = host.page("server-1").id, start_page = host.page("start").id;
  // There has been no user input so far, so this must not print.
  EXPECT_EQ(print("server-1"), json({{"ok", nullptr}}));  // the page learns nothing either way
  // Input in a page behind another one does not count, even for that page's own call.
  app->on_user_input(start_page);
  EXPECT_EQ(print("start", "tovanu://app/index.html"), json({{"ok", nullptr}}));  // behind the server's page
  app->on_user_input(server);
  // The engine's request comes right after input in the front page and still prints nothing. It
  // also leaves that input usable for the page's own call below.
  app->on_print_request(server);
  EXPECT_TRUE(host.key_ops.empty());
  EXPECT_EQ(print("server-1"), json({{"ok", nullptr}}));
  // Exactly one entry: of all the attempts above, only the last call printed.
  EXPECT_EQ(host.key_ops, std::vector<std::string>{"print server-1"});
}

// Local rights belong to the start page's own view on the asset origin: a server page showing
// an asset URL gets none, and the start page on any other URL gets none either.
TEST_F(CommandsTest, LocalRightsNeedTheStartPageOnTheAssetOrigin) {
  start(listed({{"http://a.localhost:1", "A"}}, "http://a.localhost:1"));
  make_start_page();
  const std::string server_secret = "$DOC";
  const std::string start_secret = "$DOC";
  EXPECT_EQ(json::parse(post("server-1", envelope(server_secret, "list_servers"), "tovanu://app/index.html")),
            json({{"err", "Command list_servers not allowed by ACL"}}));
  // A server page may call server_count from its own address, so here it is the asset address that
  // costs it the right.
  EXPECT_EQ(json::parse(post("server-1", envelope(server_secret, "server_count"), "tovanu://app/index.html")),
            json({{"err", "Command server_count not allowed by ACL"}}));
  // The reverse case: the right page and secret, but a web address in place of the asset origin.
  EXPECT_EQ(json::parse(post("start", envelope(start_secret, "server_count"), "http://a.localhost:1/")),
            json({{"err", "Command server_count not allowed by ACL"}}));
}

TEST_F(CommandsTest, WindowOperationsAndTheSwitcherFromAServerPage) {
  start(listed({{"http://a.localhost:1", "A"}}, "http://a.localhost:1"));
  auto secret = host.page("server-1").document_secret;
  // All five operations are sent with one secret, which stays valid from call to call as long as
  // the document does.
  for (const char* op : {"minimize", "toggle_maximize", "close", "start_drag", "drag_toggle_maximize"})
    EXPECT_EQ(json::parse(post("server-1", envelope(secret, op, json::object(), "window"))), json({{"ok", nullptr}}))
        << op;
  using Op = webview::WindowOp;
  // Compared as a whole list, so each name must map to its own operation and run once, in the
  // order sent.
  EXPECT_EQ(host.window_ops,
            (std::vector<Op>{Op::minimize, Op::toggle_maximize, Op::close, Op::start_drag, Op::drag_toggle_maximize}));
  EXPECT_EQ(call("show_server_switcher", {{"x", 12.5}, {"y", 3}}, "server-1"), json({{"ok", nullptr}}));
  EXPECT_EQ(host.menu_x, 12.5);
  ASSERT_TRUE(host.last_menu);
  // The switcher's first entry carries the server's origin in its id.
  EXPECT_EQ(host.last_menu->front().id, "server:http://a.localhost:1");
  // The page's CSS pixels, times its zoom, are the window's.
  app->zoom()->set(host.page("server-1").id, 2.0);
  EXPECT_EQ(call("show_server_switcher", {{"x", 12.5}, {"y", 3}}, "server-1"), json({{"ok", nullptr}}));
  // At zoom 2 the point 12.5, 3 becomes 25, 6. The first call, before the zoom was set, passed
  // 12.5 on unchanged.
  EXPECT_EQ(host.menu_x, 25);
  EXPECT_EQ(host.menu_y, 6);
}

// A web app asking for notifications as it loads is answered by the client for its server's own
// document with the switch on; everything else is left to the engine (null).
TEST_F(CommandsTest, ARequestForNotificationsIsGrantedToTheServersOwnDocumentWithItsSwitchOn) {
  const std::string origin = "http://a.localhost:1";
  start(listed({{origin, "A"}}, origin));
  make_start_page();
  EXPECT_EQ(call("notification_permission", json::object(), "server-1"), json({{"ok", "granted"}}));
  // The same page now shows another origin, so the grant no longer applies although the server's
  // switch is still on.
  commit("server-1", "http://elsewhere.localhost:2/sign-in");
  EXPECT_EQ(call("notification_permission", json::object(), "server-1"), json({{"ok", nullptr}}));
  // Back on the server's origin, at a different path, so the null expected below can come only
  // from the switch.
  commit("server-1", origin + "/home");
  // Local rights need the start page to be on the asset origin, so it is put there before the
  // switch is changed.
  commit("start", "tovanu://app/index.html");
  EXPECT_EQ(call("set_server_notifications", {{"origin", origin}, {"state", "off"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(call("notification_permission", json::object(), "server-1"), json({{"ok", nullptr}}));
  // Refused outright instead of answered with null: the question is open to server pages only.
  EXPECT_EQ(call("notification_permission"), json({{"err", "Command notification_permission not allowed by ACL"}}));
}

}  // namespace
}  // namespace tovanu::testing
