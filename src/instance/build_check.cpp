// SPDX-License-Identifier: GPL-3.0-or-later
#include "instance/build_check.h"

namespace tovanu::instance {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Searches the raw text instead of parsing it, since the page around the key need not be JSON:
// `"toolbarBuild" : "a1b2"` gives a1b2. Only the first occurrence of the quoted key is tried; if
// no colon and string follow it, the result is none, even when a later one would match.
std::optional<std::string> read_toolbar_build(std::string_view text) {
  constexpr std::string_view key = "\"toolbarBuild\"";
  auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  auto pos = at + key.size();
  // Can leave pos at the end of the text, so the checks after each call compare it with the size
  // before indexing.
  auto skip_space = [&] {
    while (pos < text.size() && is_space(text[pos])) ++pos;
  };
  skip_space();
  if (pos >= text.size() || text[pos] != ':') return std::nullopt;
  ++pos;
  skip_space();
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  ++pos;
  auto end = text.find('"', pos);
  if (end == std::string_view::npos || end == pos) return std::nullopt;
  return std::string(text.substr(pos, end - pos));
}

void fetch_page_build(http::Client& client, const url::Origin& origin,
                      std::function<void(std::optional<std::string>)> done) {
  http::Request request{origin.root_url()};
  request.body_for = http::BodyFor::any_2xx;
  using Build = std::optional<std::string>;
  client.get(std::move(request), [&client, done = std::move(done)](Result<http::Response> response) mutable {
    // The failed request has to be ruled out first, because the status can be read only from a
    // response that exists.
    if (!response || response->status < 200 || response->status > 299) return done(std::nullopt);
    // A page may be 16 MiB: looked through off the main loop when large.
    http::read_body<Build>(
        client, std::move(response->body), [](const std::string& text) { return read_toolbar_build(text); },
        std::move(done));
  });
}

}  // namespace tovanu::instance
