// The client's commands through the dispatcher, against the fake host and loopback servers.
#include <gtest/gtest.h>

#include <atomic>

#include "bridge/dispatcher.h"
#include "unit/loopback_server.h"
#include "unit/pages_fixture.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;

class CommandsTest : public PageHostTest {
 protected:
  // Sends a call as a page would and waits for its answer: {"ok": ...} or {"err": "..."}.
  json call(const std::string& name, const json& args = json::object(), const std::string& page_url = START_URL) {
    std::optional<Result<std::string>> answer;
    dispatcher.handle({"start", page_url, false, name, args.dump()}, [&](Result<std::string> r) { answer = r; });
    EXPECT_TRUE(host.pump_until([&] { return answer.has_value(); }));
    if (!answer) return nullptr;
    if (!*answer) return {{"err", answer->error()}};
    return {{"ok", json::parse(**answer)}};
  }

  // The answer's text as the page receives it, where key order matters.
  std::string call_text(const std::string& name, const json& args) {
    std::optional<Result<std::string>> answer;
    dispatcher.handle({"start", START_URL, false, name, args.dump()}, [&](Result<std::string> r) { answer = r; });
    EXPECT_TRUE(host.pump_until([&] { return answer.has_value(); }));
    return answer && *answer ? **answer : "";
  }

  static void instance(LoopbackServer& server, std::atomic<int>& requests, int status = 200) {
    server.http.Get("/api/v1/instance", [&requests, status](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = status;
      res.set_content(R"({"title":"Loop","short_description":"*Hi*  there","thumbnail":"/rel.png"})", "application/json");
    });
  }

  bridge::Dispatcher dispatcher{ctx, bridge::client_permissions(), bridge::client_commands()};
};

TEST_F(CommandsTest, AddingAListedServerOpensItWithoutAskingTheServer) {
  LoopbackServer server;
  std::atomic<int> requests{0};
  instance(server, requests);
  server.start();
  use_servers({{server.origin(), "Loop", server.origin() + "/where/i/was"}});
  EXPECT_EQ(call("add_server", {{"address", "  " + server.origin() + "/any/path  "}}), json({{"ok", nullptr}}));
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(host.pages["server-1"].url, server.origin() + "/where/i/was");
  EXPECT_EQ(host.title, "Loop · " + server.origin().substr(7));
}

TEST_F(CommandsTest, AddingANewServerProbesStoresAndShowsIt) {
  LoopbackServer server;
  std::atomic<int> requests{0};
  instance(server, requests);
  server.start();
  EXPECT_EQ(call("preview_server", {{"address", server.origin()}}),
            json::parse(R"({"ok":{"origin":")" + server.origin() + R"(","title":"Loop","description":"Hi there","image":null}})"));
  EXPECT_EQ(call("add_server", {{"address", server.origin() + "/"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(requests, 2) << "a preview a moment ago does not spare the probe";
  auto list = ctx.state->list();
  ASSERT_EQ(list.servers.size(), 1u);
  EXPECT_EQ(list.servers[0], (servers::Server{server.origin(), "Loop", std::nullopt}));
  EXPECT_EQ(list.current, server.origin());
  EXPECT_FALSE(host.pages["start"].visible);
  EXPECT_TRUE(host.pages["server-1"].visible);
}

TEST_F(CommandsTest, AddFailuresNameTheTypedHostAndAddNothing) {
  LoopbackServer not_tovanu;
  std::atomic<int> requests{0};
  instance(not_tovanu, requests, 201);
  not_tovanu.start();
  LoopbackServer gone;
  gone.start();
  std::string gone_origin = gone.origin();
  gone.stop();

  EXPECT_EQ(call("add_server", {{"address", not_tovanu.origin()}}),
            json({{"err", not_tovanu.origin().substr(7) + " is not a Tovanu server."}}));
  EXPECT_EQ(call("add_server", {{"address", gone_origin}}), json({{"err", "Cannot reach " + gone_origin.substr(7) + "."}}));
  EXPECT_EQ(call("add_server", {{"address", "ftp://example.org"}}),
            json({{"err", "Enter a server address, for example tovanu.social."}}));
  EXPECT_EQ(ctx.state->count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "servers.json"));
}

TEST_F(CommandsTest, ARedirectedServerIsStoredUnderTheOriginThatAnswered) {
  LoopbackServer target;
  std::atomic<int> requests{0};
  instance(target, requests);
  target.start();
  LoopbackServer typed;
  typed.http.Get("/api/v1/instance", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(target.origin() + "/api/v1/instance");
  });
  typed.start();
  EXPECT_EQ(call("add_server", {{"address", typed.origin()}}), json({{"ok", nullptr}}));
  EXPECT_EQ(ctx.state->list().current, target.origin());
  EXPECT_EQ(host.pages["server-1"].url, target.origin() + "/");
}

TEST_F(CommandsTest, RemovingAServerClosesItsPageWithoutRecordingIt) {
  use_servers({{"http://a.localhost:1", "A", std::nullopt}, {"http://b.localhost:1", "B", std::nullopt}});
  ASSERT_EQ(call("open_server", {{"origin", "http://a.localhost:1"}}), json({{"ok", nullptr}}));
  host.pages["server-1"].url = "http://a.localhost:1/moved/on";
  ASSERT_EQ(call("open_server", {{"origin", "http://b.localhost:1"}}), json({{"ok", nullptr}}));
  host.pages["server-1"].url = "http://a.localhost:1/later";
  auto removed = call("remove_server", {{"origin", "http://a.localhost:1"}});
  EXPECT_EQ(removed, json::parse(R"({"ok":{"servers":[{"origin":"http://b.localhost:1","title":"B"}],"current":"http://b.localhost:1"}})"));
  EXPECT_FALSE(host.has_page("server-1"));
  EXPECT_EQ(label_of("http://a.localhost:1"), "");
  EXPECT_EQ(call("server_count"), json({{"ok", 1}}));
}

TEST_F(CommandsTest, ServerDetailsFoldsEveryNetworkProblemIntoItsAnswer) {
  LoopbackServer server;
  std::atomic<int> instance_requests{0}, profile_requests{0};
  std::atomic<bool> slow_instance{false};
  server.http.Get("/api/v1/instance", [&](const httplib::Request&, httplib::Response& res) {
    ++instance_requests;
    if (slow_instance) server.pause(std::chrono::milliseconds(1500));
    res.status = 201;  // only 200 counts for the instance
    res.set_content(R"({"title":"Loop"})", "application/json");
  });
  server.http.Get("/api/v1/accounts/profile", [&](const httplib::Request& req, httplib::Response& res) {
    ++profile_requests;
    res.status = req.get_header_value("Authorization") == "Bearer t0k" ? 201 : 401;  // any 2xx counts here
    res.set_content(R"({"users":[{"id":"9","username":"ada","avatar":{"files":[{"uri":"https://cdn/a.png","meta":{"width":80}}]}}]})",
                    "application/json");
  });
  server.start();
  std::string origin = server.origin();
  ctx.http.timeout = std::chrono::milliseconds(800);

  EXPECT_EQ(call("server_details", {{"origin", origin}}), json({{"err", origin + " is not in the server list."}}));
  EXPECT_EQ(instance_requests + profile_requests, 0);

  use_servers({{origin, "Loop", std::nullopt}});
  EXPECT_EQ(call_text("server_details", {{"origin", origin}}), R"({"reachable":false,"image":null,"user":null})");
  EXPECT_EQ(profile_requests, 0) << "no cookie, no profile request";

  host.cookies[origin + "/"] = {{"other", "x"}, {"auth_token", "t0k"}, {"auth_token", "second"}};
  slow_instance = true;
  EXPECT_EQ(call_text("server_details", {{"origin", origin}}),
            R"({"reachable":false,"image":null,"user":{"displayName":"","username":"ada","avatar":"https://cdn/a.png"}})");
  EXPECT_EQ(profile_requests, 1);

  host.cookie_store_fails = true;
  EXPECT_EQ(call("server_details", {{"origin", origin}})["ok"]["user"], nullptr);
  EXPECT_EQ(profile_requests, 1);
}

}  // namespace
}  // namespace tovanu::testing
