// SPDX-License-Identifier: GPL-3.0-or-later
#include "instance/address.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "url/origin.h"
#include "util/i18n.h"

namespace tovanu::instance {
namespace {

// Trims Unicode White_Space (no-break and ideographic spaces included), not only ASCII.
std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // Ill-formed UTF-8 makes c negative and stops the trimming, so broken bytes stay in the text
    // for the origin parser to judge.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  std::int32_t end = length;
  // Text that is all white space leaves start == length, so this loop never runs and the result is
  // empty.
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    // Steps back one whole character, never past start, so a multi-byte space such as U+3000 is
    // removed as a unit.
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

bool names_scheme(std::string_view address) { return address.find("://") != std::string_view::npos; }

std::optional<url::Origin> origin_from_address(std::string_view address) {
  auto text = trim_white_space(address);
  if (text.empty()) return std::nullopt;
  return url::Origin::of(names_scheme(text) ? std::string(text) : "https://" + std::string(text));
}

std::string enter_address_message() {
  return fill(_("Enter a server address, for example {server}."), {{"server", PUBLIC_SERVER_HOST}});
}

std::string no_secure_address_hint() { return _("If the server has no secure address, type http:// before it."); }

}  // namespace tovanu::instance
