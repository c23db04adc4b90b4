#pragma once
// One HTTP GET with the client's fixed request settings: a fresh handle per request, no cookies,
// no headers of our own, one time limit for the whole exchange, at most 10 redirects, system
// certificates and proxy variables, the body decoded as UTF-8.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "util/result.h"

namespace tovanu::http {

struct Settings {
  std::chrono::milliseconds timeout{10'000};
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

struct Response {
  long status = 0;
  std::string final_url;  // the URL that finally answered, after redirects
  std::string body;       // UTF-8; invalid sequences replaced by U+FFFD
};

// Fails (with curl's message) when the request cannot be made or answered, or the body cannot be
// read (a body over settings.max_body counts as unreadable). With a bearer token the request carries
// "Authorization: Bearer {token}"; curl leaves it off after a redirect to another host, port or
// scheme. A token with control characters is refused before anything is sent. Error texts never
// hold the token. Blocks for up to settings.timeout; call it off the main thread.
Result<Response> get(const std::string& url, const Settings& settings,
                     const std::optional<std::string>& bearer_token = std::nullopt);

}  // namespace tovanu::http
