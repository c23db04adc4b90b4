#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "instance/address.h"
#include "instance/probe.h"
#include "unit/loopback_server.h"

namespace {

using namespace std::chrono_literals;
using tovanu::http::Settings;
using tovanu::instance::absolute_web_url;
using tovanu::instance::InstancePreview;
using tovanu::instance::message;
using tovanu::instance::preview_server;
using tovanu::instance::probe_instance;
using tovanu::instance::ProbeFailure;
using tovanu::instance::read_instance_body;
using tovanu::testing::LoopbackServer;
using Kind = ProbeFailure::Kind;

TEST(InstanceBody, IsReadStrictly) {
  struct Case {
    const char* name;
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"all keys", R"({"title": "Home", "short_description": "Hi", "thumbnail": "https://x/c.png"})", true},
      {"only an empty title", R"({"title": ""})", true},
      {"optional keys null", R"({"title": "T", "short_description": null, "thumbnail": null})", true},
      {"other keys ignored", R"({"title": "T", "version": 3, "rules": [{"a": 1}]})", true},
      {"repeated ignored key", R"({"title": "T", "version": 1, "version": 2})", true},
      {"repeat inside an ignored object", R"({"title": "T", "extra": {"title": 1, "title": 2}})", true},
      {"title missing", R"({"short_description": "Hi"})", false},
      {"title null", R"({"title": null})", false},
      {"title a number", R"({"title": 7})", false},
      {"description a number", R"({"title": "T", "short_description": 1})", false},
      {"thumbnail an object", R"({"title": "T", "thumbnail": {"url": "https://x"}})", false},
      {"title twice", R"({"title": "A", "title": "B"})", false},
      {"description twice", R"({"title": "T", "short_description": null, "short_description": "x"})", false},
      {"thumbnail twice", R"({"title": "T", "thumbnail": "a", "thumbnail": "a"})", false},
      {"trailing text", R"({"title": "T"} more)", false},
      {"two values", R"({"title": "T"} {"title": "T"})", false},
      {"an array", R"([{"title": "T"}])", false},
      {"a string", R"("title")", false},
      {"not JSON", "<html>Welcome</html>", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_instance_body(c.text).has_value(), c.valid) << c.name;
  }
  auto body = read_instance_body(R"({"title": "  Spaced  ", "thumbnail": null})");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->title, "  Spaced  ");
  EXPECT_FALSE(body->short_description);
  EXPECT_FALSE(body->thumbnail);
}

TEST(InstancePreview, ImageIsAnAbsoluteHttpUrlSpelledInLowerCase) {
  EXPECT_EQ(absolute_web_url("http://cdn.example/c.png"), "http://cdn.example/c.png");
  EXPECT_EQ(absolute_web_url("https://cdn.example/c.png"), "https://cdn.example/c.png");
  EXPECT_EQ(absolute_web_url("/files/cover.png"), std::nullopt);
  EXPECT_EQ(absolute_web_url("HTTPS://cdn.example/c.png"), std::nullopt);
  EXPECT_EQ(absolute_web_url("ftp://cdn.example/c.png"), std::nullopt);
  EXPECT_EQ(absolute_web_url("//cdn.example/c.png"), std::nullopt);
  EXPECT_EQ(absolute_web_url(std::nullopt), std::nullopt);
}

TEST(InstancePreview, JsonKeepsItsKeyOrder) {
  InstancePreview preview{"https://example.org", "Home", "", std::nullopt};
  EXPECT_EQ(to_json(preview).dump(), R"({"origin":"https://example.org","title":"Home","description":"","image":null})");
  preview.image = "https://example.org/c.png";
  EXPECT_EQ(to_json(preview)["image"], "https://example.org/c.png");
}

TEST(ProbeFailure, MessagesNameTheHostOfTheProbedOrigin) {
  EXPECT_EQ(message({Kind::unreachable}, "https://example.org"), "Cannot reach example.org.");
  EXPECT_EQ(message({Kind::not_server}, "http://127.0.0.1:8080"), "127.0.0.1:8080 is not a Tovanu server.");
  EXPECT_EQ(message({Kind::not_server}, "https://xn--bcher-kva.example"), "xn--bcher-kva.example is not a Tovanu server.");
}

// Serves the instance endpoint with a fixed status and body.
void serve_instance(LoopbackServer& server, int status, std::string body) {
  server.http.Get("/api/v1/instance", [status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  });
}

constexpr const char* VALID_BODY =
    R"({"title": "Loopback", "short_description": "A *small*\n\nserver", "thumbnail": "http://cdn.example/c.png"})";

TEST(ProbeInstance, ValidAnswerGivesThePreview) {
  LoopbackServer server;
  serve_instance(server, 200, VALID_BODY);
  server.start();

  auto preview = probe_instance(server.origin(), Settings{});
  ASSERT_TRUE(preview);
  EXPECT_EQ(*preview, (InstancePreview{server.origin(), "Loopback", "A small server", "http://cdn.example/c.png"}));
}

TEST(ProbeInstance, OnlyStatus200WithAnInstanceBodyIsATovanuServer) {
  struct Case {
    int status;
    std::string body;
  };
  const Case cases[] = {
      {201, VALID_BODY}, {204, ""}, {404, VALID_BODY}, {500, VALID_BODY},
      {200, "<html>Welcome</html>"}, {200, R"({"title": 1})"}, {200, ""},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    serve_instance(server, c.status, c.body);
    server.start();
    auto preview = probe_instance(server.origin(), Settings{});
    ASSERT_FALSE(preview) << c.status << " " << c.body;
    EXPECT_EQ(preview.error().kind, Kind::not_server) << c.status << " " << c.body;
  }
}

TEST(ProbeInstance, NoUsableAnswerIsUnreachable) {
  LoopbackServer slow;
  slow.http.Get("/api/v1/instance", [&](const httplib::Request&, httplib::Response& res) {
    slow.pause(5s);
    res.set_content(VALID_BODY, "application/json");
  });
  slow.start();
  Settings short_limit;
  short_limit.timeout = 300ms;
  auto late = probe_instance(slow.origin(), short_limit);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, Kind::unreachable);

  LoopbackServer huge;
  serve_instance(huge, 200, R"({"title": ")" + std::string(2000, 'x') + R"("})");
  huge.start();
  Settings small_cap;
  small_cap.max_body = 1000;
  auto too_big = probe_instance(huge.origin(), small_cap);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind, Kind::unreachable);

  std::string closed_origin;
  {
    LoopbackServer gone;
    gone.start();
    closed_origin = gone.origin();
  }
  auto refused = probe_instance(closed_origin, Settings{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::unreachable);
}

// The instance endpoint answers after `hops` redirects.
void serve_after_redirects(LoopbackServer& server, int hops) {
  server.http.Get("/api/v1/instance", [hops](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/hop/" + std::to_string(hops - 1));
  });
  server.http.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content(VALID_BODY, "application/json");
    } else {
      res.set_redirect("/hop/" + std::to_string(left - 1));
    }
  });
}

TEST(ProbeInstance, FollowsTenRedirectsButNotEleven) {
  LoopbackServer ten_hops;
  serve_after_redirects(ten_hops, 10);
  ten_hops.start();
  auto ten = probe_instance(ten_hops.origin(), Settings{});
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->origin, ten_hops.origin());

  LoopbackServer eleven_hops;
  serve_after_redirects(eleven_hops, 11);
  eleven_hops.start();
  auto eleven = probe_instance(eleven_hops.origin(), Settings{});
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, Kind::unreachable);
}

TEST(ProbeInstance, RedirectToAnotherPortGivesTheNewOrigin) {
  LoopbackServer target;
  serve_instance(target, 200, VALID_BODY);
  target.start();

  LoopbackServer home;
  home.http.Get("/api/v1/instance", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(target.origin() + "/api/v1/instance");
  });
  home.start();

  auto preview = probe_instance(home.origin(), Settings{});
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->origin, target.origin());

  auto answer = preview_server("  " + home.origin() + "/some/page?x=1  ", Settings{});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["origin"], target.origin());
}

TEST(PreviewServer, AnswersWithThePreviewOrTheTextToShow) {
  LoopbackServer server;
  serve_instance(server, 200, R"({"title": ""})");
  server.start();
  auto preview = preview_server(server.origin() + "/", Settings{});
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->dump(), R"({"origin":")" + server.origin() + R"(","title":"","description":"","image":null})");

  const std::string enter = tovanu::instance::enter_address_message();
  EXPECT_EQ(preview_server("   ", Settings{}), std::unexpected(enter));
  EXPECT_EQ(preview_server("ftp://example.org", Settings{}), std::unexpected(enter));

  // Errors name the host that was typed, even when a redirect led elsewhere.
  LoopbackServer elsewhere;
  serve_instance(elsewhere, 404, "");
  elsewhere.start();
  LoopbackServer home;
  home.http.Get("/api/v1/instance", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere.origin() + "/api/v1/instance");
  });
  home.start();
  const std::string home_host = "127.0.0.1:" + std::to_string(home.port());
  EXPECT_EQ(preview_server(home.origin(), Settings{}), std::unexpected(home_host + " is not a Tovanu server."));

  Settings short_limit;
  short_limit.timeout = 300ms;
  LoopbackServer slow;
  slow.http.Get("/api/v1/instance", [&](const httplib::Request&, httplib::Response&) { slow.pause(5s); });
  slow.start();
  const std::string slow_host = "127.0.0.1:" + std::to_string(slow.port());
  EXPECT_EQ(preview_server(slow.origin(), short_limit), std::unexpected("Cannot reach " + slow_host + "."));
}

}  // namespace
