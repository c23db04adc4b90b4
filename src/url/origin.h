// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Origins of URLs as the WHATWG URL Standard defines them, for the schemes the client deals in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The ASCII serialisation of the origin of an absolute http or https URL, e.g. "https://example.org:8443";
// nullopt for anything else (failure, other scheme, opaque origin).
std::optional<std::string> origin_of(std::string_view input);

// The host of an origin: the text after its first "://" (host and ":port"), or the whole text.
std::string host_of_origin(std::string_view origin);

}  // namespace tovanu::url
