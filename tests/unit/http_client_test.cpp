// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "http/client.h"
#include "unit/glib_pump.h"
#include "unit/loopback_server.h"
#include "unit/test_loop.h"

namespace {

using namespace std::chrono_literals;
using tovanu::GLibLoop;
using tovanu::Result;
using tovanu::http::BodyFor;
using tovanu::http::Client;
using tovanu::http::Request;
using tovanu::http::Response;
using tovanu::http::Settings;
using tovanu::testing::LoopbackServer;
using tovanu::testing::pump_for;
using tovanu::testing::pump_until;
using tovanu::testing::SilentServer;
using tovanu::testing::TestLoop;

// Runs one request on the main loop and waits for its answer.
Result<Response> fetch(Client& client, Request request) {
  // `wait_for` hands `client.get` a callback and returns an optional. An empty one, when no
  // callback came, turns into a failed Result, so tests can check every outcome the same way.
  auto answer =
      tovanu::testing::wait_for<Result<Response>>([&](auto done) { client.get(std::move(request), std::move(done)); });
  return answer.value_or(tovanu::fail("no answer"));
}

// Builds a loop and a client for this one call, so nothing a client remembers can pass from one
// such fetch to the next. The client is declared after the loop and so is destroyed first, while
// the loop it was given still exists.
Result<Response> fetch(const std::string& url, Settings settings = {}) {
  GLibLoop loop;
  Client client(loop, settings);
  return fetch(client, Request{url});
}

// Serves /hop/N as a redirect to /hop/N-1 and /hop/0 as the end of the chain.
void add_redirect_chain(LoopbackServer& server) {
  // /hop/10 sends ten redirects, from 10 to 9 and so on down to 0, and takes eleven requests in
  // all.
  server.http.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("end of chain", "text/plain");
    } else {
      res.set_redirect("/hop/" + std::to_string(left - 1));
    }
  });
}

// Streams `total` bytes of `fill`, or sends a first piece and then stalls when total is 0.
void serve_body(LoopbackServer& server, httplib::Response& res, std::size_t total) {
  if (total == 0) {
    // A chunked answer declares no length, so the client cannot tell from the headers that the
    // rest will not come. The provider holds the server by reference and runs after the handler
    // has returned.
    res.set_chunked_content_provider("text/plain", [&server](std::size_t, httplib::DataSink& sink) {
      sink.write("first part ", 11);
      // Much longer than the 1500 ms time limit of the test that uses this, so the limit runs out
      // while the body is still open.
      server.pause(60s);
      return false;
    });
    return;
  }
  // The provider runs after this function has returned, so it shares ownership of the block it
  // sends from. One 64 KiB block serves the whole body, whatever its size.
  auto chunk = std::make_shared<std::string>(64 * 1024, 'x');
  res.set_content_provider(total, "text/plain",
                           [chunk, total](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             // The last piece is cut to what is left. A body of 64 MiB goes out as
                             // up to 1024 full blocks, and `offset` moves on by what has been
                             // written.
                             return sink.write(chunk->data(), std::min(chunk->size(), total - offset));
                           });
}

// An error status is still an answer: 418 comes back as a successful Result with its body. Only
// the body's bytes are changed, where they are not valid UTF-8.
TEST(HttpClient, ReadsStatusBodyAndFinalUrl) {
  LoopbackServer server;
  server.http.Get("/teapot", [](const httplib::Request&, httplib::Response& res) {
    res.status = 418;
    res.set_content("caf\xC3\xA9 \xFF", "application/octet-stream");  // Content-Type is not consulted
  });

  server.http.Get("/long", [](const httplib::Request&, httplib::Response& res) {
    std::string body;
    for (int i = 0; i < 20000; ++i) body += "\xC3\xA9\xFF";  // decoded on a worker thread: over 4 KiB
    res.set_content(body, "text/plain");
  });
  server.start();

  auto response = fetch(server.origin() + "/teapot");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 418);
  EXPECT_EQ(response->final_url, server.origin() + "/teapot");
  // C3 A9 is a valid "é" and stays. FF can never occur in UTF-8 and becomes U+FFFD, the three
  // bytes EF BF BD.
  EXPECT_EQ(response->body, "caf\xC3\xA9 \xEF\xBF\xBD");

  auto long_body = fetch(server.origin() + "/long");
  ASSERT_TRUE(long_body) << long_body.error();
  // The 60,000 bytes sent become 100,000, as each group of three grows to five. With a valid pair
  // next to a bad byte throughout, a sequence cut in two anywhere in the body would show in the
  // comparison.
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "\xC3\xA9\xEF\xBF\xBD";
  EXPECT_EQ(long_body->body, expected);
}

// The default settings allow ten redirects. The two chains sit on either side of that limit:
// /hop/10 reaches its end, /hop/11 needs one more and fails.
TEST(HttpClient, FollowsAtMostTheConfiguredNumberOfRedirects) {
  LoopbackServer server;
  add_redirect_chain(server);
  server.start();

  auto ten = fetch(server.origin() + "/hop/10");
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "end of chain");
  EXPECT_EQ(ten->final_url, server.origin() + "/hop/0");

  auto eleven = fetch(server.origin() + "/hop/11");
  ASSERT_FALSE(eleven);
  // The text is checked so that some other failure, such as a refused connection, does not pass
  // for the limit.
  EXPECT_NE(eleven.error().find("redirect"), std::string::npos) << eleven.error();
}

TEST(HttpClient, SendsNoHeadersOfItsOwnAndKeepsNoCookies) {
  LoopbackServer server;
  // Handlers run on the server's threads while the test reads `seen` on its own, so both sides
  // take the lock.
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

  // Both within one request (across its redirect) and from one request to the next.
  ASSERT_TRUE(fetch(server.origin() + "/set"));
  // One client makes both requests, so a cookie it kept from /set would be sent along to /check.
  GLibLoop loop;
  Client client(loop);
  ASSERT_TRUE(fetch(client, Request{server.origin() + "/set"}));
  ASSERT_TRUE(fetch(client, Request{server.origin() + "/check"}));
  std::lock_guard lock(mutex);
  EXPECT_FALSE(seen.count("User-Agent"));
  EXPECT_FALSE(seen.count("Cookie"));
  EXPECT_FALSE(seen.count("Authorization"));
  EXPECT_FALSE(seen.count("Accept-Encoding"));
  // Goes beyond the four names above: a header that is not on this list fails the test and is
  // printed with its value.
  for (const auto& [name, value] : seen) {
    // What libsoup adds by itself is the basics of HTTP/1.1 (the REMOTE_/LOCAL_ ones are
    // cpp-httplib's notes, not headers).
    EXPECT_TRUE(name == "Host" || name == "Connection" || name == "REMOTE_ADDR" || name == "REMOTE_PORT" ||
                name == "LOCAL_ADDR" || name == "LOCAL_PORT")
        << name << ": " << value;
  }
}

// The request goes from /start to /moved on the same server, then to /landing on another. The two
// servers differ in port, which is enough to make them different origins, so the token must
// survive the first redirect and be dropped at the second.
TEST(HttpClient, BearerTokenGoesOnlyToTheOriginAsked) {
  LoopbackServer other;
  std::mutex mutex;
  // Tells a handler that never ran from one that saw no header: `get_header_value` gives an empty
  // string when the header is absent. The empty string expected at the end therefore also proves
  // that /landing was reached.
  std::string same_origin_auth = "<none>";
  std::string other_origin_auth = "<none>";
  other.http.Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    other_origin_auth = req.get_header_value("Authorization");
    res.set_content("other", "text/plain");
  });
  other.start();

  // Declared after `other`, and so destroyed before it, because the /moved handler refers to
  // `other` for its redirect.
  LoopbackServer home;
  home.http.Get("/start", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/moved"); });
  home.http.Get("/moved", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      same_origin_auth = req.get_header_value("Authorization");
    }
    res.set_redirect(other.origin() + "/landing");
  });
  home.start();

  GLibLoop loop;

  Client client(loop);
  auto response = fetch(client, Request{home.origin() + "/start", "s3cr3t-token"});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->final_url, other.origin() + "/landing");
  std::lock_guard lock(mutex);
  EXPECT_EQ(same_origin_auth, "Bearer s3cr3t-token");
  EXPECT_EQ(other_origin_auth, "");
}

TEST(HttpClient, TokenThatCannotBeAHeaderValueSendsNothing) {
  LoopbackServer server;
  std::atomic<int> requests{0};
  // Matches every path, so any GET that got out would be counted, whatever a broken header had
  // done to it.
  server.http.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("ok", "text/plain");
  });
  server.start();

  GLibLoop loop;

  Client client(loop);
  // A line break would begin a header of its own, and the others are control characters too. The
  // length is given for "a\0b" because a string built from a plain literal would stop at the NUL.
  // "tab\there" is "tab", a tab character and "here".
  const std::string tokens[] = {"abc\r\nX-Injected: 1", std::string("a\0b", 3), "tab\there", "del\x7F"};
  for (const auto& token : tokens) {
    auto response = fetch(client, Request{server.origin() + "/", token});
    ASSERT_FALSE(response);
    // The token is a secret, so the message may say what is wrong with it but must not repeat it.
    EXPECT_EQ(response.error().find(token), std::string::npos) << "the error names the token";
  }
  // A failed Result alone could also come from a request that was sent and then went wrong. The
  // count shows that none arrived.
  EXPECT_EQ(requests.load(), 0);
}

TEST(HttpClient, BodyOverItsLimitIsUnreadable) {
  LoopbackServer server;
  // `set_content` declares the length in a header, while the chunked route below declares none.
  // There the limit can only be found by counting what arrives.
  server.http.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
  });
  server.http.Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const auto size = std::stoul(req.matches[1]);
    res.set_chunked_content_provider("text/plain", [size](std::size_t offset, httplib::DataSink& sink) {
      // The offset is what has been sent so far. For 100,000 bytes that is fourteen pieces of 7000
      // and one of 2000, and the next call ends the body.
      if (offset == size) {
        sink.done();
        return true;
      }
      const std::string piece(std::min<std::size_t>(size - offset, 7000), 'x');
      return sink.write(piece.data(), piece.size());
    });
  });
  server.start();

  GLibLoop loop;

  Client client(loop, Settings{.max_body = 100'000});
  for (const std::string path : {"/bytes/", "/chunked/"}) {
    SCOPED_TRACE(path);
    auto at_limit = fetch(client, Request{server.origin() + path + "100000"});
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->body.size(), 100'000u);
    // One byte over the limit fails the whole request; the caller does not get a shortened body.
    EXPECT_FALSE(fetch(client, Request{server.origin() + path + "100001"}));
    // A request's own limit takes the place of the client's.
    EXPECT_FALSE(fetch(client, Request{server.origin() + path + "1001", std::nullopt, 1000}));
    EXPECT_TRUE(fetch(client, Request{server.origin() + path + "1000", std::nullopt, 1000}));
  }
}

// The status decides whether the body is read at all: an answer that is not wanted comes at once,
// even with a body that is huge or never ends.
TEST(HttpClient, StatusIsJudgedBeforeTheBody) {
  LoopbackServer server;
  // The path picks the answer: /404/huge is status 404 with a body of 64 MiB, and /201/stalled
  // would be a 201 whose body stops after its first piece.
  server.http.Get(R"(/(\d+)/(stalled|huge|small))", [&server](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    const std::string kind = req.matches[2];
    if (kind == "small") return res.set_content("small", "text/plain");
    serve_body(server, res, kind == "huge" ? 64u << 20 : 0);
  });
  server.start();

  // An empty `body` and none mean different things: "" expects a successful answer whose body was
  // left unread, none expects an error.
  struct Case {
    std::string path;
    BodyFor body_for;
    std::optional<std::string> body;  // none: the request fails (the body is read and is too large or stalls)
  };
  // /201/small appears twice to show the choice at work: with `status_200` its body is skipped,
  // with `any_2xx` it is read. The two /200 rows are the ones where a bad body is wanted, and so
  // they fail.
  const Case cases[] = {
      {"/404/stalled", BodyFor::status_200, ""},        {"/404/huge", BodyFor::status_200, ""},
      {"/500/stalled", BodyFor::any_2xx, ""},           {"/201/huge", BodyFor::status_200, ""},
      {"/201/small", BodyFor::status_200, ""},          {"/201/small", BodyFor::any_2xx, "small"},
      {"/404/small", BodyFor::any_status, "small"},     {"/200/huge", BodyFor::status_200, std::nullopt},
      {"/200/stalled", BodyFor::any_2xx, std::nullopt},
  };
  Settings settings;
  settings.timeout = 1500ms;
  GLibLoop loop;
  Client client(loop, settings);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto started = std::chrono::steady_clock::now();
    auto response = fetch(client, Request{server.origin() + c.path, std::nullopt, std::nullopt, c.body_for});
    ASSERT_EQ(response.has_value(), c.body.has_value()) << (response ? response->body : response.error());
    if (response) {
      // Characters 1 to 3 of the path are the status: "/404/huge" gives 404.
      EXPECT_EQ(response->status, std::stoi(c.path.substr(1, 3)));
      EXPECT_EQ(response->body, *c.body);
      // Well before the time limit, which a wait for the body would have reached.
      EXPECT_LT(std::chrono::steady_clock::now() - started, settings.timeout);
    }
  }
}

// Each of the three servers keeps the client busy in its own way: a body that trickles, redirects
// without end, and silence. A limit that began again at each read or each hop would not stop the
// first two in time.
TEST(HttpClient, TimeLimitCoversTheWholeExchange) {
  LoopbackServer server;
  server.http.Get("/slow-body", [&](const httplib::Request&, httplib::Response& res) {
    // A piece every 100 ms: no single read waits long, the whole body takes 50 s.
    res.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 500) {
        sink.done();
        return true;
      }
      server.pause(100ms);
      return sink.write(".", 1);
    });
  });
  server.http.Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    // At 100 ms a hop, about six hops fit into the 600 ms limit.
    server.pause(100ms);
    res.set_redirect("/hop/" + std::to_string(std::stoi(req.matches[1]) + 1));
  });
  server.start();
  SilentServer silent;

  Settings settings;
  settings.timeout = 600ms;
  // Set high so that the redirect limit cannot be what ends the chain: a thousand hops would take
  // 100 s.
  settings.max_redirects = 1000;
  GLibLoop loop;
  Client client(loop, settings);
  const std::string urls[] = {server.origin() + "/slow-body", server.origin() + "/hop/0", silent.origin() + "/"};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    const auto started = std::chrono::steady_clock::now();
    auto response = fetch(client, Request{url});
    EXPECT_FALSE(response);
    // The lower bound shows that the request failed by its time limit and not at once. It leaves
    // 50 ms for timers that are slightly early.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 550ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

TEST(HttpClient, RefusesOtherSchemesAndClosedPorts) {
  // Takes the port of a server that has just ended, so that nothing should be listening there.
  int closed_port = 0;
  {
    LoopbackServer gone;
    gone.start();
    closed_port = gone.port();
  }
  EXPECT_FALSE(fetch("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  EXPECT_FALSE(fetch("file:///etc/hostname"));
  EXPECT_FALSE(fetch("not a url"));
  EXPECT_FALSE(fetch("http:///no-host"));

  LoopbackServer server;
  // The scheme must be checked at every redirect, not just for the URL the caller gave.
  server.http.Get("/to-file",
                  [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
  server.start();
  EXPECT_FALSE(fetch(server.origin() + "/to-file"));
}

// Ending the client, or cancelling, ends its requests at once: their connections close and no
// callback runs, not even when the time limit would have passed.
TEST(HttpClient, CancelledRequestsCloseTheirConnectionAndNeverAnswer) {
  Settings settings;
  settings.timeout = 1s;
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "client destroyed" : "cancel_all");
    SilentServer server;
    GLibLoop loop;
    auto client = std::make_unique<Client>(loop, settings);
    int answers = 0;
    for (int i = 0; i < 3; ++i) client->get(Request{server.origin() + "/"}, [&](auto) { ++answers; });
    // Waits until all three requests have reached the server, so that there are open connections
    // to close.
    ASSERT_TRUE(pump_until([&] { return server.requests() == 3; }));
    // Work handed to the loop on the requests' behalf goes with them too.
    client->loop().post([&answers, watch = client->watch()] {
      // The posted work runs only when the loop is pumped again, after the cancelling below. By
      // then `watch` must be false, even if the client itself is gone.
      if (watch) ++answers;
    });
    EXPECT_EQ(client->in_flight(), 3u);

    if (destroy) {
      client.reset();
    } else {
      client->cancel_all();
      EXPECT_EQ(client->in_flight(), 0u);
    }
    EXPECT_TRUE(pump_until([&] { return server.closed() == 3; }, 5s)) << server.closed() << " closed";
    // Goes on for half a second past the time limit, so a timer left behind would fire and be
    // counted.
    pump_for(settings.timeout + 500ms);
    EXPECT_EQ(answers, 0);
  }
}

// A callback may end the client that called it, or start new requests on it.
TEST(HttpClient, CallbacksMayEndOrReuseTheClient) {
  LoopbackServer server;
  server.http.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  SilentServer silent;

  GLibLoop loop;
  // Held by pointer so that a callback can destroy it with `reset`.
  auto client = std::make_unique<Client>(loop);
  int silent_answers = 0;
  client->get(Request{silent.origin() + "/"}, [&](auto) { ++silent_answers; });
  std::optional<Result<Response>> second;
  bool ended = false;
  client->get(Request{server.origin() + "/"}, [&](Result<Response> first) {
    ASSERT_TRUE(first) << first.error();
    client->get(Request{server.origin() + "/"}, [&](Result<Response> result) {
      second = std::move(result);
      client.reset();  // from inside its own callback, with the silent request still pending
      // Written through the callback's own captures after the client is gone, so the running
      // callback must outlive the client that called it.
      ended = true;
    });
  });
  ASSERT_TRUE(pump_until([&] { return ended; }));
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->body, "ok");
  // The silent request ends with the client: its connection closes although its callback never
  // runs.
  EXPECT_TRUE(pump_until([&] { return silent.closed() == 1; }, 5s));
  EXPECT_EQ(silent_answers, 0);
}

// The time limit is the loop's: a test moves it by hand, without waiting ten seconds.
TEST(HttpClient, TheTimeLimitFollowsTheLoopsClock) {
  TestLoop loop;
  SilentServer silent;
  Client client(loop);
  std::optional<Result<Response>> answer;
  client.get({silent.origin() + "/"}, [&](Result<Response> result) { answer = std::move(result); });
  ASSERT_TRUE(pump_until([&] { return silent.requests() == 1; }));
  // One millisecond short of the default limit of 10,000 ms. The real 50 ms that follow give an
  // early answer the chance to show itself.
  loop.advance(9999ms);
  pump_for(50ms);
  EXPECT_FALSE(answer) << "answered before its time";
  loop.advance(1ms);
  // Nothing is pumped in between: the answer must already be there when `advance` returns.
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), "the request took longer than 10000 ms");
  EXPECT_EQ(client.in_flight(), 0u);
}

// A body read on a worker for a request reaches its caller on the main thread, and not at all
// once the client's requests have been cancelled.
TEST(HttpClient, ABodyReadOnAWorkerKeepsTheRequestsPromise) {
  GLibLoop loop;
  Client client(loop);
  const auto main_thread = std::this_thread::get_id();
  // One byte over the size still read on the main thread, which sends this body to a worker.
  const std::string body(tovanu::http::READ_ON_MAIN_MAX + 1, 'x');
  auto read_on = std::make_shared<std::thread::id>();
  std::optional<std::pair<std::size_t, std::thread::id>> done;
  auto read = [read_on](const std::string& text) {
    *read_on = std::this_thread::get_id();
    return text.size();
  };
  tovanu::http::read_body<std::size_t>(client, body, read, [&](std::size_t size) {
    done = {size, std::this_thread::get_id()};
  });
  // Even if the worker is quick, the result must wait for the loop and not arrive inside the call.
  EXPECT_FALSE(done);
  ASSERT_TRUE(pump_until([&] { return done.has_value(); }));
  EXPECT_EQ(done->first, body.size());
  EXPECT_EQ(done->second, main_thread);
  // Read only after `done` is set, when the worker has finished writing it.
  EXPECT_NE(*read_on, main_thread);

  bool followed = false;
  // Here no result comes back to say that the worker is finished, so the flag is polled while the
  // worker may write it, and must be atomic. Shared ownership keeps it valid if the worker runs
  // late.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  tovanu::http::read_body<std::size_t>(
      client, body,
      [ran](const std::string& text) {
        *ran = true;
        return text.size();
      },
      [&](std::size_t) { followed = true; });
  client.cancel_all();
  // The outcome is not checked, because a cancelled read may run or not. Only the callback is
  // forbidden, and the pause after this gives a late one time to arrive.
  pump_until([&] { return ran->load(); }, 5s);
  pump_for(100ms);
  EXPECT_FALSE(followed);
}

}  // namespace
