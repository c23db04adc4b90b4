// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// HTTP GETs with the client's fixed request settings, asynchronous on the main loop (libsoup, the
// network stack the pages use too: the same proxy resolver and certificate store). Each request
// gets a fresh session: no connection shared with another request, no cookies, no headers of our
// own, one time limit for the whole exchange, at most 10 redirects, the body decoded as UTF-8.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/alive.h"
#include "util/main_loop.h"
#include "util/result.h"

namespace tovanu::http {

struct Settings {
  std::chrono::milliseconds timeout{10'000};  // for the whole exchange, body included
  long max_redirects = 10;
  std::size_t max_body = 16u << 20;  // a larger body counts as unreadable
  // The JSON answers of a server's API (instance, profile) are a few kilobytes. Reading one costs
  // many times its size in memory (a JSON tree, a Markdown tree), so they get a tighter limit.
  std::size_t max_json_body = 1u << 20;

  // These settings with the limit for a JSON answer of the API.
  Settings for_json() const {
    Settings json = *this;
    json.max_body = std::min(max_body, max_json_body);
    return json;
  }
};

// Which answers are worth their body. The status is judged first; any other answer is delivered
// with its status and an empty body, without waiting for a body that may be huge or never end.
enum class BodyFor { status_200, any_2xx, any_status };

struct Request {
  std::string url;  // http or https
  // Sent as "Authorization: Bearer {token}" to the origin of `url` only, never after a redirect
  // to another origin. A token with control characters fails the request before anything is sent.
  std::optional<std::string> bearer_token = std::nullopt;
  std::optional<std::size_t> max_body = std::nullopt;  // the client's settings().max_body when unset
  BodyFor body_for = BodyFor::any_status;
};

struct Response {
  long status = 0;
  std::string final_url;  // the URL that finally answered, after redirects
  std::string body;       // UTF-8, invalid sequences replaced by U+FFFD; empty when not wanted
};

// Main thread only (the thread whose default context the main loop runs).
class Client {
 public:
  using Done = std::function<void(Result<Response>)>;

  // Requests run on `loop`, whose clock times them.
  explicit Client(MainLoop& loop, Settings settings = {});
  // Cancels every request in flight: none of their callbacks runs.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Settings& settings() const;
  MainLoop& loop() const;

  // Starts the request. `done` runs exactly once, later on the main loop (never inside get()),
  // unless cancel_all() or the client's end comes first: then it never runs and is destroyed.
  // It fails (with a text that never holds the token) when the request cannot be made or
  // answered, the time limit runs out, a redirect goes beyond the limit or to another scheme,
  // or the wanted body cannot be read or is larger than its limit. Requests overlap without limit.
  void get(Request request, Done done);

  // Ends with cancel_all() or the client's end. Work that the client's users hand to the loop on a
  // request's behalf (an answer known without asking, a body read on a worker) checks it before
  // it runs, so it keeps get()'s promise.
  Alive::Watch watch() const;

  // Ends every request in flight at once, closing its connection; no callback of theirs runs.
  void cancel_all();

  // Requests started and not yet delivered or cancelled.
  std::size_t in_flight() const;

  struct State;
  struct Exchange;

 private:
  std::shared_ptr<State> state_;
};

// Bodies up to this size are read on the main loop: reading one, even a hostile one (Markdown
// built to be costly), takes about a millisecond. Larger ones are read on a worker thread; at the
// 1 MiB limit of a JSON answer the costliest take about a second.
inline constexpr std::size_t READ_ON_MAIN_MAX = 4096;

// Hands read(body) to `done`: at once for a body of up to READ_ON_MAIN_MAX bytes, otherwise once
// a worker thread has read it, on the main loop, unless the client's requests have been cancelled
// or it has ended by then. `read` must be safe to run on another thread.
template <class T>
void read_body(Client& client, std::string body, std::function<T(const std::string&)> read,
               std::function<void(T)> done) {
  if (body.size() <= READ_ON_MAIN_MAX) return done(read(body));
  auto result = std::make_shared<std::optional<T>>();
  client.loop().run_in_worker([result, body = std::move(body), read = std::move(read)] { *result = read(body); },
                              [result, done = std::move(done), watch = client.watch()] {
                                if (watch) done(std::move(**result));
                              });
}

}  // namespace tovanu::http
