// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Origins a test writes as text, and how a failed expectation prints them.
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "url/origin.h"

namespace tovanu {

// The origin serialised as `text`; text that is not one is the test's own mistake and throws.
inline url::Origin as_origin(std::string_view text) {
  auto origin = url::Origin::parse(text);
  if (!origin) throw std::invalid_argument("not an origin: " + std::string(text));
  return *origin;
}

namespace url {
inline void PrintTo(const Origin& origin, std::ostream* out) { *out << origin.str(); }
}  // namespace url

}  // namespace tovanu
