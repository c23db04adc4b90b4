#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

#include "http/client.h"
#include "unit/loopback_server.h"

namespace {

using namespace std::chrono_literals;
using tovanu::http::get;
using tovanu::http::Settings;
using tovanu::testing::LoopbackServer;

// Serves /hop/N as a redirect to /hop/N-1 and /hop/0 as the end of the chain.
void add_redirect_chain(LoopbackServer& server) {
  server.http.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("end of chain", "text/plain");
    } else {
      res.set_redirect("/hop/" + std::to_string(left - 1));
    }
  });
}

TEST(HttpGet, ReadsStatusBodyAndFinalUrl) {
  LoopbackServer server;
  server.http.Get("/teapot", [](const httplib::Request&, httplib::Response& res) {
    res.status = 418;
    res.set_content("caf\xC3\xA9 \xFF", "application/octet-stream");  // Content-Type is not consulted
  });
  server.start();

  auto response = get(server.origin() + "/teapot", Settings{});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 418);
  EXPECT_EQ(response->final_url, server.origin() + "/teapot");
  EXPECT_EQ(response->body, "caf\xC3\xA9 \xEF\xBF\xBD");
}

TEST(HttpGet, FollowsAtMostTheConfiguredNumberOfRedirects) {
  LoopbackServer server;
  add_redirect_chain(server);
  server.start();

  auto ten = get(server.origin() + "/hop/10", Settings{});
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "end of chain");
  EXPECT_EQ(ten->final_url, server.origin() + "/hop/0");

  auto eleven = get(server.origin() + "/hop/11", Settings{});
  ASSERT_FALSE(eleven);
  EXPECT_NE(eleven.error().find("redirect"), std::string::npos) << eleven.error();
}

TEST(HttpGet, SendsNoHeadersOfItsOwnAndKeepsNoCookies) {
  LoopbackServer server;
  std::mutex mutex;
  httplib::Headers seen;
  server.http.Get("/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=abc; Path=/");
    res.set_redirect("/check");
  });
  server.http.Get("/check", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen = req.headers;
    res.set_content("ok", "text/plain");
  });
  server.start();

  ASSERT_TRUE(get(server.origin() + "/set", Settings{}));
  std::lock_guard lock(mutex);
  EXPECT_FALSE(seen.count("User-Agent"));
  EXPECT_FALSE(seen.count("Cookie"));
  EXPECT_FALSE(seen.count("Authorization"));
  for (const auto& [name, value] : seen) {
    // Whatever curl adds by itself is limited to the basics of a GET.
    EXPECT_TRUE(name == "Host" || name == "Accept" || name == "REMOTE_ADDR" || name == "REMOTE_PORT" ||
                name == "LOCAL_ADDR" || name == "LOCAL_PORT")
        << name << ": " << value;
  }
}

TEST(HttpGet, BearerTokenStaysWithTheSameHostAndPort) {
  LoopbackServer other;
  std::mutex mutex;
  std::string same_port_auth = "<none>";
  std::string other_port_auth = "<none>";
  other.http.Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    other_port_auth = req.get_header_value("Authorization");
    res.set_content("other", "text/plain");
  });
  other.start();

  LoopbackServer home;
  home.http.Get("/start", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/moved"); });
  home.http.Get("/moved", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      same_port_auth = req.get_header_value("Authorization");
    }
    res.set_redirect(other.origin() + "/landing");
  });
  home.start();

  auto response = get(home.origin() + "/start", Settings{}, std::string("s3cr3t-token"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->final_url, other.origin() + "/landing");
  std::lock_guard lock(mutex);
  EXPECT_EQ(same_port_auth, "Bearer s3cr3t-token");
  EXPECT_EQ(other_port_auth, "");
}

TEST(HttpGet, BodyOverTheCapIsUnreadable) {
  LoopbackServer server;
  server.http.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
  });
  server.start();
  Settings settings;
  settings.max_body = 100'000;

  auto at_cap = get(server.origin() + "/bytes/100000", settings);
  ASSERT_TRUE(at_cap) << at_cap.error();
  EXPECT_EQ(at_cap->body.size(), 100'000u);
  EXPECT_FALSE(get(server.origin() + "/bytes/100001", settings));
}

TEST(HttpGet, TimeLimitCoversTheBody) {
  LoopbackServer server;
  server.http.Get("/slow-body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      sink.write("first part ", 11);
      server.pause(5s);
      sink.done();
      return true;
    });
  });
  server.start();
  Settings settings;
  settings.timeout = 300ms;

  const auto started = std::chrono::steady_clock::now();
  auto response = get(server.origin() + "/slow-body", settings);
  EXPECT_FALSE(response);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(HttpGet, RefusesOtherSchemesAndClosedPorts) {
  int closed_port = 0;
  {
    LoopbackServer gone;
    gone.start();
    closed_port = gone.port();
  }
  EXPECT_FALSE(get("http://127.0.0.1:" + std::to_string(closed_port) + "/", Settings{}));
  EXPECT_FALSE(get("file:///etc/hostname", Settings{}));

  LoopbackServer server;
  server.http.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/hostname");
  });
  server.start();
  EXPECT_FALSE(get(server.origin() + "/to-file", Settings{}));
}

}  // namespace
