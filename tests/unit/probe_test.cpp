// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "instance/address.h"
#include "instance/probe.h"
#include "unit/glib_pump.h"
#include "unit/loopback_server.h"
#include "unit/test_origin.h"

namespace {

using namespace std::chrono_literals;
using tovanu::as_origin;
using tovanu::GLibLoop;
using tovanu::Result;
using tovanu::http::Client;
using tovanu::http::Settings;
using tovanu::instance::absolute_web_url;
using tovanu::instance::Describe;
using tovanu::instance::InstancePreview;
using tovanu::instance::message;
using tovanu::instance::ProbeFailure;
using tovanu::instance::read_instance_body;
using tovanu::testing::LoopbackServer;
using tovanu::testing::pump_until;
using tovanu::testing::SilentServer;
using tovanu::testing::wait_for;
using Kind = ProbeFailure::Kind;
using Probe = std::expected<InstancePreview, ProbeFailure>;
using Preview = Result<nlohmann::ordered_json>;

// Checks how a server is probed through its instance endpoint and how the outcome becomes a
// preview, a failure kind or a text to show. The first tests call the pure helpers directly. The
// later ones run real HTTP servers on loopback, where handlers are registered before start() and
// the origin or port is read after it. Most of these go through two blocking wrappers, which give
// each call a main loop and client of its own; the test of ten simultaneous probes shares one
// client and pumps the loop itself.
TEST(InstanceBody, IsReadStrictly) {
  struct Case {
    const char* name;
    const char* text;
    bool valid;
  };
  // Known keys are held to their types and may appear once, so "thumbnail" given twice is refused
  // even though both values are "a". Unknown keys may repeat, and a "title" inside an ignored
  // object does not count as a second title.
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
  // A null optional key reads the same as a missing one, and the title keeps its outer spaces:
  // trimming is not the reader's job.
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
  InstancePreview preview{as_origin("https://example.org"), "Home", "", std::nullopt};
  // The dumped text is compared because comparing parsed objects could miss a change in key order.
  // A missing image is written as null, so the key is still there.
  EXPECT_EQ(to_json(preview).dump(),
            R"({"origin":"https://example.org","title":"Home","description":"","image":null})");
  preview.image = "https://example.org/c.png";
  EXPECT_EQ(to_json(preview)["image"], "https://example.org/c.png");
}

TEST(ProbeFailure, MessagesNameTheHostOfTheProbedOrigin) {
  EXPECT_EQ(message({Kind::unreachable}, as_origin("https://example.org")), "Cannot reach example.org.");
  // A port that is part of the origin belongs to the host shown, and the punycode name below is
  // shown as it stands, not decoded.
  EXPECT_EQ(message({Kind::not_server}, as_origin("http://127.0.0.1:8080")), "127.0.0.1:8080 is not a Tovanu server.");
  EXPECT_EQ(message({Kind::not_server}, as_origin("https://xn--bcher-kva.example")),
            "xn--bcher-kva.example is not a Tovanu server.");
}

// One probe on a client of its own, waited for on the main loop.
Probe probe_instance(const std::string& origin, Settings settings = {}, Describe describe = Describe::yes) {
  GLibLoop loop;
  // Declared after the loop, so that it is destroyed before the loop it was given.
  Client client(loop, settings);
  // The qualified name reaches the callback function under test, not this wrapper of the same
  // name.
  auto answer =
      wait_for<Probe>([&](auto done) { tovanu::instance::probe_instance(client, as_origin(origin), describe, done); });
  // When the wait ends without an answer, the result counts as unreachable, so tests that expect a
  // preview or not_server fail on it.
  return answer.value_or(std::unexpected(ProbeFailure{Kind::unreachable}));
}

// Blocks until one preview_server call has answered. The address goes in just as a user might type
// it, with spaces, a path or no scheme, whereas probe_instance needs a proper origin. The error
// "no answer" equals none of the texts the tests expect, so a callback that never came cannot pass
// for a real message.
Preview preview_server(const std::string& address, Settings settings = {}) {
  GLibLoop loop;
  Client client(loop, settings);
  auto answer = wait_for<Preview>([&](auto done) { tovanu::instance::preview_server(client, address, done); });
  return answer.value_or(tovanu::fail("no answer"));
}

// Serves the instance endpoint with a fixed status and body.
void serve_instance(LoopbackServer& server, int status, std::string body) {
  // Status and body are captured by copy because the handler runs long after this function has
  // returned.
  server.http.Get("/api/v1/instance", [status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  });
}

// In the raw string the \n pairs are JSON escapes, so the parsed description has emphasis marks
// and a paragraph break. The preview has to flatten it to "A small server".
constexpr const char* VALID_BODY =
    R"({"title": "Loopback", "short_description": "A *small*\n\nserver", "thumbnail": "http://cdn.example/c.png"})";

TEST(ProbeInstance, ValidAnswerGivesThePreview) {
  LoopbackServer server;
  serve_instance(server, 200, VALID_BODY);
  server.start();

  auto preview = probe_instance(server.origin());
  ASSERT_TRUE(preview);
  EXPECT_EQ(*preview,
            (InstancePreview{as_origin(server.origin()), "Loopback", "A small server", "http://cdn.example/c.png"}));
  // Describe::no only empties the description; title and image are filled in as before.
  auto undescribed = probe_instance(server.origin(), Settings{}, Describe::no);
  ASSERT_TRUE(undescribed);
  EXPECT_EQ(*undescribed, (InstancePreview{as_origin(server.origin()), "Loopback", "", "http://cdn.example/c.png"}));
}

TEST(ProbeInstance, OnlyStatus200WithAnInstanceBodyIsATovanuServer) {
  struct Case {
    int status;
    std::string body;
  };
  // The 201, 404 and 500 cases carry a valid body, so only the status can rule them out. The cases
  // with status 200 have an unusable body, so there only the body can.
  const Case cases[] = {
      {201, VALID_BODY},        {204, ""}, {404, VALID_BODY}, {500, VALID_BODY}, {200, "<html>Welcome</html>"},
      {200, R"({"title": 1})"}, {200, ""},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    serve_instance(server, c.status, c.body);
    server.start();
    auto preview = probe_instance(server.origin());
    // ASSERT ends the test here if a preview came back, since error() below may only be read when
    // there is no value.
    ASSERT_FALSE(preview) << c.status << " " << c.body;
    EXPECT_EQ(preview.error().kind, Kind::not_server) << c.status << " " << c.body;
  }
}

// The status is judged before the body: an answer other than 200 is "not a Tovanu server" at once,
// whatever its body, and never "Cannot reach" for a body too large or too slow to read.
TEST(ProbeInstance, NotFoundWithAHugeOrStalledBodyIsNotAServerAtOnce) {
  LoopbackServer huge;
  huge.http.Get("/api/v1/instance", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    // The content provider is called after this handler has returned, so the chunk is shared with
    // it by pointer. The announced 64 MiB take 1024 writes of 64 KiB, and the std::min below keeps
    // a write from passing the announced length.
    auto chunk = std::make_shared<std::string>(64 * 1024, 'x');
    const std::size_t total = 64u << 20;
    res.set_content_provider(total, "text/html",
                             [chunk, total](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return sink.write(chunk->data(), std::min(chunk->size(), total - offset));
                             });
  });
  huge.start();
  LoopbackServer stalled;
  stalled.http.Get("/api/v1/instance", [&stalled](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    // Six bytes go out and then nothing more for up to a minute. Returning false cancels the
    // response, so the body never ends properly and a client waiting for its end would hang until
    // its own limit.
    res.set_chunked_content_provider("text/html", [&stalled](std::size_t, httplib::DataSink& sink) {
      sink.write("<html>", 6);
      stalled.pause(60s);
      return false;
    });
  });
  stalled.start();

  for (auto* s : {&huge, &stalled}) {
    const auto started = std::chrono::steady_clock::now();
    const std::string host = "127.0.0.1:" + std::to_string(s->port());
    auto answer = preview_server(s->origin());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), host + " is not a Tovanu server.");
    // Far within the 10-second limit that waiting for the body would have run into.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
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
  // Far below the 5 seconds the handler pauses, so the limit runs out before the otherwise valid
  // answer is sent.
  short_limit.timeout = 300ms;
  auto late = probe_instance(slow.origin(), short_limit);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, Kind::unreachable);

  LoopbackServer huge;
  // The body is 2013 bytes of valid JSON with status 200, so the cap of 1000 bytes is the only
  // reason to refuse it. An unread body says nothing about what the server is, hence unreachable
  // and not not_server.
  serve_instance(huge, 200, R"({"title": ")" + std::string(2000, 'x') + R"("})");
  huge.start();
  Settings small_cap;
  small_cap.max_body = 1000;
  auto too_big = probe_instance(huge.origin(), small_cap);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind, Kind::unreachable);

  std::string closed_origin;
  {
    // The server lives only in this block. Its origin is copied out first, and afterwards names a
    // port on which nobody listens.
    LoopbackServer gone;
    gone.start();
    closed_origin = gone.origin();
  }
  auto refused = probe_instance(closed_origin);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::unreachable);
}

// Ten servers that accept connections and never answer, probed at the same time as the servers
// view does: all ten requests are out at once, none waits for another, and all ten answers come
// together when the time limit runs out.
TEST(ProbeInstance, TenUnreachableServersAreProbedTogether) {
  std::vector<std::unique_ptr<SilentServer>> servers;
  for (int i = 0; i < 10; ++i) servers.push_back(std::make_unique<SilentServer>());
  Settings settings;
  settings.timeout = 3s;
  GLibLoop loop;
  Client client(loop, settings);

  // Both vectors get their full size up front because the callbacks write by index, in whatever
  // order the answers arrive.
  std::vector<std::optional<Probe>> answers(servers.size());
  std::vector<std::chrono::steady_clock::time_point> answered(servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i) {
    // The index is copied because the callbacks run after this for loop has ended; the vectors are
    // taken by reference and outlive the pumping below.
    tovanu::instance::probe_instance(client, as_origin(servers[i]->origin()), Describe::no, [&, i](Probe result) {
      answers[i] = std::move(result);
      answered[i] = std::chrono::steady_clock::now();
    });
  }
  // The loop has not been pumped by this test yet, so the calls themselves must have put all ten
  // requests in flight.
  EXPECT_EQ(client.in_flight(), 10u);
  const auto arrived = [&] {
    int count = 0;
    for (const auto& server : servers) count += server->requests();
    return count;
  };
  const auto answer_count = [&] { return std::ranges::count_if(answers, [](const auto& a) { return a.has_value(); }); };
  // Also stops at the first answer, so that a client working in turn is caught early: its first
  // probe would time out after 3 s with fewer than ten requests arrived, and the two checks below
  // would fail.
  ASSERT_TRUE(pump_until([&] { return arrived() == 10 || answer_count() > 0; }, 20s));
  EXPECT_EQ(arrived(), 10);
  EXPECT_EQ(answer_count(), 0) << "an answer came before all ten requests were out";

  ASSERT_TRUE(pump_until([&] { return answer_count() == 10; }, 20s));
  for (const auto& answer : answers) EXPECT_EQ(answer->error().kind, Kind::unreachable);
  const auto [first, last] = std::ranges::minmax(answered);
  // Probes run one after another would answer about 3 s apart, some 27 s from first to last. Even
  // two batches would differ by 3 s, well over the one second allowed.
  EXPECT_LT(last - first, 1s) << "the answers did not come together";
  EXPECT_EQ(client.in_flight(), 0u);
}

// The instance endpoint answers after `hops` redirects.
void serve_after_redirects(LoopbackServer& server, int hops) {
  // With hops = 10 the endpoint redirects to /hop/9, which leads down one by one to /hop/0, where
  // the body is served: 1 + 9 = 10 redirects. hops must be at least 1, because /hop/-1 would not
  // match the digits-only route.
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
  auto ten = probe_instance(ten_hops.origin());
  ASSERT_TRUE(ten);
  // All hops stay on one server, so the origin is unchanged.
  EXPECT_EQ(ten->origin, ten_hops.origin());

  LoopbackServer eleven_hops;
  serve_after_redirects(eleven_hops, 11);
  eleven_hops.start();
  auto eleven = probe_instance(eleven_hops.origin());
  ASSERT_FALSE(eleven);
  // The chain does end in a valid body, but one redirect beyond the limit gives up before reading
  // it.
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

  auto preview = probe_instance(home.origin());
  ASSERT_TRUE(preview);
  // The preview carries the origin that finally answered, not the one asked.
  EXPECT_EQ(preview->origin, target.origin());

  // Surrounding spaces, path and query are dropped from the typed address: this server only has a
  // handler for the instance endpoint, so asking for /some/page would not reach the redirect.
  auto answer = preview_server("  " + home.origin() + "/some/page?x=1  ");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["origin"], target.origin());
}

TEST(PreviewServer, AnswersWithThePreviewOrTheTextToShow) {
  LoopbackServer server;
  // An empty title is still a valid instance body, and it is passed on empty instead of being
  // replaced by the host.
  serve_instance(server, 200, R"({"title": ""})");
  server.start();
  auto preview = preview_server(server.origin() + "/");
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->dump(), R"({"origin":")" + server.origin() + R"(","title":"","description":"","image":null})");

  // Also an address that is no origin is answered later, on the loop.
  const std::string enter = tovanu::instance::enter_address_message();
  EXPECT_EQ(preview_server("   "), std::unexpected(enter));
  EXPECT_EQ(preview_server("ftp://example.org"), std::unexpected(enter));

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
  EXPECT_EQ(preview_server(home.origin()), std::unexpected(home_host + " is not a Tovanu server."));

  Settings short_limit;
  short_limit.timeout = 300ms;
  LoopbackServer slow;
  slow.http.Get("/api/v1/instance", [&](const httplib::Request&, httplib::Response&) { slow.pause(5s); });
  slow.start();
  const std::string slow_host = "127.0.0.1:" + std::to_string(slow.port());
  EXPECT_EQ(preview_server(slow.origin(), short_limit), std::unexpected("Cannot reach " + slow_host + "."));
}

// A bare host is tried on https only. When that cannot be reached the text says how to ask for
// plain http; a typed scheme, or a server that answered, gets the plain text.
TEST(PreviewServer, SuggestsHttpOnlyWhenABareHostCannotBeReached) {
  LoopbackServer plain;  // a Tovanu server on plain http only: https to it fails in the handshake
  serve_instance(plain, 200, VALID_BODY);
  plain.start();
  LoopbackServer not_tovanu;
  serve_instance(not_tovanu, 404, "");
  not_tovanu.start();
  LoopbackServer gone;
  gone.start();
  // The port is read while the server runs; once it is stopped, connections to that address are
  // refused.
  const std::string gone_host = "127.0.0.1:" + std::to_string(gone.port());
  gone.stop();
  const std::string plain_host = "127.0.0.1:" + std::to_string(plain.port());
  const std::string hint = " " + tovanu::instance::no_secure_address_hint();
  EXPECT_EQ(hint, " If the server has no secure address, type http:// before it.");

  struct Case {
    std::string address;
    std::string text;  // empty: a preview
  };
  const Case cases[] = {
      {gone_host, "Cannot reach " + gone_host + "." + hint},
      {"  " + plain_host + "/  ", "Cannot reach " + plain_host + "." + hint},
      {"https://" + plain_host, "Cannot reach " + plain_host + "."},
      {"http://" + gone_host, "Cannot reach " + gone_host + "."},
      {"HTTP://" + plain_host, ""},
      {not_tovanu.origin(), not_tovanu.origin().substr(7) + " is not a Tovanu server."},
  };
  for (const auto& c : cases) {
    auto answer = preview_server(c.address);
    if (c.text.empty()) {
      EXPECT_TRUE(answer) << c.address << ": " << answer.error();
    } else {
      EXPECT_EQ(answer, std::unexpected(c.text)) << c.address;
    }
  }
}

}  // namespace
