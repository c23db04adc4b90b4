// SPDX-License-Identifier: GPL-3.0-or-later
// Servers that misbehave on purpose: bodies that never end, are huge, loop, nest without end or
// are not UTF-8. Every request still answers within its time limit with its usual meaning, and
// the memory of the process stays bounded.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "http/client.h"
#include "instance/build_check.h"
#include "instance/probe.h"
#include "profile/profile.h"
#include "unit/glib_pump.h"
#include "unit/loopback_server.h"
#include "unit/test_origin.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using tovanu::testing::wait_for;

constexpr std::size_t MiB = 1u << 20;

// The highest resident set size of this process so far. ctest runs each test in a process of its
// own, so the growth over one test is what that test cost at its peak.
std::size_t peak_rss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// A handler that streams `total` bytes (or without end when total is 0) in chunks from one
// buffer, so the server never holds the body, and stops as soon as the client goes away.
void stream(httplib::Response& res, std::string chunk, std::size_t total, std::chrono::milliseconds pause = 0ms) {
  auto body = std::make_shared<std::string>(std::move(chunk));
  auto deadline = std::chrono::steady_clock::now() + 60s;  // never outlive the test
  auto provide = [body, total, pause, deadline](std::size_t offset, httplib::DataSink& sink) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (pause > 0ms) std::this_thread::sleep_for(pause);
    std::size_t n = body->size();
    if (total != 0) n = std::min(n, total - offset);
    return sink.write(body->data(), n);
  };
  if (total != 0) {
    res.set_content_provider(
        total, "application/json",
        [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
  } else {
    res.set_chunked_content_provider("application/json", provide);
  }
}

// A profile of `count` accounts, written as the client reads it, streamed piece by piece.
void stream_profile(httplib::Response& res, std::size_t count) {
  auto next = std::make_shared<std::size_t>(0);
  res.set_chunked_content_provider("application/json", [count, next](std::size_t, httplib::DataSink& sink) {
    std::string piece;
    if (*next == 0) piece = R"({"selectedUserId":")" + std::to_string(count - 1) + R"(","users":[)";
    for (std::size_t end = std::min(count, *next + 10000); *next < end; ++*next) {
      if (*next > 0) piece += ',';
      piece += R"({"id":")" + std::to_string(*next) + R"(","username":"u)" + std::to_string(*next) + R"("})";
    }
    if (*next == count) {
      piece += "]}";
      if (!sink.write(piece.data(), piece.size())) return false;
      sink.done();
      return true;
    }
    return sink.write(piece.data(), piece.size());
  });
}

// Measures how long the main loop went without turning while it lives: a 10 ms timer notes the
// longest gap between its ticks.
class MainLoopWatch {
 public:
  MainLoopWatch() : last_(std::chrono::steady_clock::now()) {
    source_ = g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<MainLoopWatch*>(data);
          const auto now = std::chrono::steady_clock::now();
          self->longest_ = std::max(self->longest_, now - self->last_);
          self->last_ = now;
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~MainLoopWatch() { g_source_remove(source_); }
  MainLoopWatch(const MainLoopWatch&) = delete;
  MainLoopWatch& operator=(const MainLoopWatch&) = delete;

  std::chrono::steady_clock::duration longest_stall() const { return longest_; }

 private:
  guint source_ = 0;
  std::chrono::steady_clock::time_point last_;
  std::chrono::steady_clock::duration longest_{};
};

// The three requests made of every listed server: the instance probe (as a preview and as the
// reachability of the servers view), the profile request and the build check.
class HostileServerTest : public ::testing::Test {
 protected:
  HostileServerTest() { settings.timeout = 1500ms; }

  // Starts `server` answering every GET with `handler`.
  void serve(httplib::Server::Handler handler) {
    server = std::make_unique<LoopbackServer>();
    server->http.Get(".*", std::move(handler));
    server->start();
  }

  std::string origin() const { return server->origin(); }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(server->port()); }

  // Starts one call on a fresh client with `settings` and waits for its answer on the main loop.
  // The answer must come, and within the limit the request settings allow (generously: this
  // catches hangs, not slowness).
  template <class T, class Start>
  std::optional<T> call(const char* what, Start start) {
    GLibLoop loop;
    http::Client client(loop, settings);
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(settings.timeout * 2 + 20s);
    const auto started = std::chrono::steady_clock::now();
    auto answer = wait_for<T>([&](auto done) { start(client, done); }, limit);
    EXPECT_TRUE(answer) << what << " did not answer";
    EXPECT_LT(std::chrono::steady_clock::now() - started, limit) << what;
    return answer;
  }

  Result<nlohmann::ordered_json> preview() {
    return call<Result<nlohmann::ordered_json>>(
               "preview", [&](auto& client, auto done) { instance::preview_server(client, origin(), done); })
        .value_or(fail("no answer"));
  }

  bool reachable() {
    using Probe = std::expected<instance::InstancePreview, instance::ProbeFailure>;
    auto probe = call<Probe>("probe", [&](auto& client, auto done) {
      instance::probe_instance(client, as_origin(origin()), instance::Describe::no, done);
    });
    return probe && probe->has_value();
  }

  json user() {
    auto found = call<std::optional<profile::SignedInUser>>("profile", [&](auto& client, auto done) {
      profile::fetch_signed_in_user(client, as_origin(origin()), "secret", done);
    });
    return found && *found ? json::parse(profile::to_json(**found).dump()) : json(nullptr);
  }

  std::optional<std::string> build() {
    return call<std::optional<std::string>>(
               "build check",
               [&](auto& client, auto done) { instance::fetch_page_build(client, as_origin(origin()), done); })
        .value_or(std::nullopt);
  }

  http::Settings settings;
  std::unique_ptr<LoopbackServer> server;
};

// A body that never completes, a redirect loop, a gigabyte (with and without a length) and a
// server that never answers: the server cannot be reached, nobody is signed in, no build is read.
TEST_F(HostileServerTest, EndlessOrHugeAnswersMeanTheServerCannotBeReached) {
  struct Case {
    const char* name;
    std::function<void(const httplib::Request&, httplib::Response&)> handler;
  };
  std::atomic<int> redirects{0};
  const Case cases[] = {
      {"trickle", [](const httplib::Request&, httplib::Response& res) { stream(res, "[", 0, 20ms); }},
      {"redirect loop",
       [&](const httplib::Request& req, httplib::Response& res) {
         res.set_redirect(req.path + "?n=" + std::to_string(++redirects));
       }},
      {"gigabyte",
       [](const httplib::Request&, httplib::Response& res) { stream(res, std::string(64 * 1024, ' '), 1u << 30); }},
      {"endless", [](const httplib::Request&, httplib::Response& res) { stream(res, std::string(64 * 1024, '['), 0); }},
      {"silent",
       [this](const httplib::Request&, httplib::Response& res) {
         server->pause(30s);
         res.set_content("{}", "application/json");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.handler);
    const auto before = peak_rss();

    auto found = preview();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "Cannot reach " + host_port() + ".");
    EXPECT_FALSE(reachable());
    EXPECT_EQ(user(), json(nullptr));
    EXPECT_EQ(build(), std::nullopt);

    // The client stops reading at its body limit; reading the gigabyte would show here. (Four
    // requests end at 1 or 16 MiB each; AddressSanitizer keeps up to 256 MiB of freed memory.)
    EXPECT_LT(peak_rss() - before, 512 * MiB);
  }
  EXPECT_LE(redirects.load(), 4 * 11) << "each request follows at most 10 redirects";
}

// Bodies that are not what they claim: the texts still come out right and as valid UTF-8.
TEST_F(HostileServerTest, BrokenBodiesAreNotServersOrNoUserButNeverFailTheCommand) {
  const std::string deep(100000, '[');
  // Hundreds of levels, and a key given thousands of times at the bottom.
  std::string repeats_deep_down;
  for (int i = 0; i < 500; ++i) repeats_deep_down += R"({"k":)";
  repeats_deep_down += "{";
  for (int i = 0; i < 100000; ++i) repeats_deep_down += i ? R"(,"a":1)" : R"("a":1)";
  repeats_deep_down += std::string(501, '}');
  struct Case {
    const char* name;
    std::string instance;  // body of the instance endpoint
    std::string profile;   // body of the profile endpoint
    std::string page;      // the root page
    json preview;          // null: "is not a Tovanu server."
    json user;
    std::optional<std::string> build;
  };
  const Case cases[] = {
      {"invalid UTF-8",
       "{\"title\":\"T\xff\xfe\",\"short_description\":\"d\xc0\xaf *e*\",\"thumbnail\":\"https://c/\xed\xa0\x80\"}",
       "{\"users\":[{\"id\":\"1\",\"username\":\"u\xe2\x82\",\"displayName\":\"\x80\"}]}",
       "{\"toolbarBuild\":\"b\xf8\"}",
       {{"title", "T\uFFFD\uFFFD"}, {"description", "d\uFFFD\uFFFD e"}, {"image", "https://c/\uFFFD\uFFFD\uFFFD"}},
       {{"displayName", "\uFFFD"}, {"username", "u\uFFFD"}, {"avatar", nullptr}},
       "b\uFFFD"},
      {"unterminated nesting", deep, deep, deep, nullptr, nullptr, std::nullopt},
      {"nesting in ignored keys",
       R"({"title":"deep","x":)" + std::string(500, '[') + std::string(500, ']') + "}",
       R"({"users":[{"id":"1","username":"u","x":)" + std::string(500, '[') + std::string(500, ']') + "}]}",
       R"("toolbarBuild": "7" )" + deep,
       {{"title", "deep"}, {"description", ""}, {"image", nullptr}},
       {{"displayName", ""}, {"username", "u"}, {"avatar", nullptr}},
       "7"},
      {"nesting past any real body", R"({"title":"deep","x":)" + deep + std::string(100000, ']') + "}",
       R"({"users":[{"id":"1","username":"u","x":)" + deep + std::string(100000, ']') + "}]}", "", nullptr, nullptr,
       std::nullopt},
      {"repeated keys deep down",
       R"({"title":"t","x":)" + repeats_deep_down + "}",
       R"({"users":[{"id":"1","username":"u"}],"x":)" + repeats_deep_down + "}",
       "",
       {{"title", "t"}, {"description", ""}, {"image", nullptr}},
       {{"displayName", ""}, {"username", "u"}, {"avatar", nullptr}},
       std::nullopt},
      {"nothing", "", "", "", nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve([&c](const httplib::Request& req, httplib::Response& res) {
      const std::string& body = req.path == "/api/v1/instance"           ? c.instance
                                : req.path == "/api/v1/accounts/profile" ? c.profile
                                                                         : c.page;
      res.set_content(body, "application/json");
    });

    auto found = preview();
    if (c.preview.is_null()) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), host_port() + " is not a Tovanu server.");
    } else {
      ASSERT_TRUE(found) << found.error();
      json expected = c.preview;
      expected["origin"] = origin();
      EXPECT_EQ(json::parse(found->dump()), expected);
    }
    EXPECT_EQ(reachable(), !c.preview.is_null());
    EXPECT_EQ(user(), c.user);
    EXPECT_EQ(build(), c.build);
  }
}

// The answers that cost the most memory to read: Markdown whose tree is a hundred times its size,
// and JSON made of empty objects. Just within the limit they are read; just past it they are not.
TEST_F(HostileServerTest, CostlyInstanceAnswersAreReadOnlyWithinTheirLimit) {
  auto body_of = [&](const std::string& unit, std::size_t size, bool markdown) {
    const std::string head = markdown ? R"({"title":"t","short_description":")" : R"({"title":"t","x":[)";
    const std::string tail = markdown ? R"("})" : "0]}";
    std::string body = head;
    while (body.size() + unit.size() + tail.size() <= size) body += unit;
    body.append(size - body.size() - tail.size(), ' ');  // exactly `size` bytes
    return body + tail;
  };
  struct Case {
    const char* name;
    std::string body;
    bool read;
  };
  const std::size_t limit = settings.max_json_body;
  const Case cases[] = {
      {"emphasis", body_of("*a ", limit, true), true},
      {"list items", body_of("- a\\n", limit, true), true},
      {"empty objects", body_of("{},", limit, false), true},
      {"emphasis past the limit", body_of("*a ", limit + 1, true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.body.size(), c.read ? limit : limit + 1);
    serve([&c](const httplib::Request&, httplib::Response& res) { res.set_content(c.body, "application/json"); });
    const auto before = peak_rss();
    MainLoopWatch watch;
    auto found = preview();
    // Reading the answer takes over half a second here (far more under a sanitizer), but not on
    // the main loop.
    EXPECT_LT(watch.longest_stall(), 250ms);
    if (c.read) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ((*found)["title"], "t");
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), "Cannot reach " + host_port() + ".");
    }
    EXPECT_EQ(reachable(), c.read);
    // About 130 MiB for the Markdown at the limit, twice that under AddressSanitizer with its
    // quarantine; a limit of 16 MiB would take two gigabytes here.
    EXPECT_LT(peak_rss() - before, 768 * MiB);
  }
}

// A profile with a million accounts (with room for it in the body limit) is read in one pass:
// the selected account, the last one, is found, and memory stays in proportion to the body.
TEST_F(HostileServerTest, AMillionAccountsAreReadInOnePass) {
  constexpr std::size_t accounts = 1'000'000;
  serve([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/v1/accounts/profile") return stream_profile(res, accounts);
    res.status = 404;
  });

  // Within the usual limit the body is too large to read: nobody known is signed in.
  EXPECT_EQ(user(), json(nullptr));

  settings.max_body = settings.max_json_body = 64 * MiB;
  // 64 MiB to stream and parse: room for sanitizer builds on a busy machine.
  settings.timeout = 60s;
  const auto before = peak_rss();
  EXPECT_EQ(user(), json::parse(R"({"displayName":"","username":"u999999","avatar":null})"));
  EXPECT_FALSE(reachable());
  EXPECT_LT(peak_rss() - before, 1536 * MiB);
}

}  // namespace
}  // namespace tovanu::testing
