// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Origins of URLs as the WHATWG URL Standard defines them, for the schemes the client deals in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace tovanu::url {

// An absolute URL as far as the client needs it.
struct ParsedUrl {
  std::string scheme;                 // lower case, without the ':'
  std::optional<std::string> origin;  // ASCII serialisation, only for http and https
  std::optional<std::string> host;    // serialised host, when the URL has one ("" for file://localhost)
  std::optional<std::uint16_t> port;  // only when given and not the scheme's default
};

// Parses an absolute URL (no base). The error is a short English message naming the problem.
Result<ParsedUrl> parse(std::string_view input);

// The origin of a web page the client deals in: an http or https scheme, a host and a port other
// than the scheme's default. Parsed once, where the text comes in (a URL the engine reports, an
// argument of a page's call, a server's record); from there on it is passed as a value and asked
// for its parts, never parsed again. Two origins are the same when their serialisations are.
class Origin {
 public:
  // The origin of an absolute http or https URL; nullopt for anything else (failure, another
  // scheme, an opaque origin).
  static std::optional<Origin> of(std::string_view url);
  // An origin given as its serialisation ("https://example.org:8443"): only text that is exactly
  // an origin's serialisation is one, so "HTTPS://Example.org", a trailing "/" or the default port
  // spelled out are not.
  static std::optional<Origin> parse(std::string_view serialisation);

  // The ASCII serialisation, e.g. "https://example.org:8443".
  const std::string& str() const { return text_; }
  // Its host and ":port" when it has one, e.g. "example.org:8443", "[::1]:8080".
  std::string host() const;
  // The host alone, serialised as in a URL: IPv6 addresses keep their brackets.
  std::string host_name() const;
  bool is_https() const { return text_.starts_with("https:"); }
  // The origin's root page, "{origin}/".
  std::string root_url() const { return text_ + "/"; }

  auto operator<=>(const Origin&) const = default;
  bool operator==(const Origin&) const = default;
  // Compares with a serialisation, for text that never has to be parsed (a stored record's key).
  friend bool operator==(const Origin& origin, std::string_view text) { return origin.text_ == text; }

 private:
  explicit Origin(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The host of an origin as a server's record holds it: the text after its first "://" (host and
// ":port"), or the whole text. A record's text is kept as it was read, and may be no origin.
std::string host_of_origin(std::string_view origin);

}  // namespace tovanu::url
