// SPDX-License-Identifier: GPL-3.0-or-later
// Origins from typed addresses and page URLs: whatever the text, parsing ends, and an origin that
// comes out is a plain ASCII http(s) origin that parses back to itself.
#include "fuzz/fuzz_check.h"
#include "instance/address.h"
#include "url/origin.h"

using namespace tovanu;
using fuzz::require;

namespace {

bool is_ascii_origin(const std::string& origin) {
  for (char c : origin)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  return origin.starts_with("http://") || origin.starts_with("https://");
}

void check_origin(const url::Origin& origin) {
  require(is_ascii_origin(origin.str()), "an origin is printable ASCII with an http(s) scheme");
  require(url::Origin::of(origin.root_url()) == origin, "an origin is its own origin");
  require(url::Origin::parse(origin.str()) == origin, "an origin parses back to itself");
  require(!origin.host().empty() && !origin.host_name().empty(), "an origin has a host");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);

  auto parsed = url::parse(text);
  auto origin = url::Origin::of(text);
  if (origin) {
    require(parsed.has_value() && parsed->origin == origin->str(), "Origin::of agrees with parse");
    check_origin(*origin);
  }

  if (auto typed = instance::origin_from_address(text)) check_origin(*typed);
  return 0;
}
