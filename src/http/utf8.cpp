// SPDX-License-Identifier: GPL-3.0-or-later
#include "http/utf8.h"

namespace tovanu::http {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Trailing bytes needed and the range allowed for the first of them; the narrowed ranges
    // after E0, ED, F0 and F4 exclude overlongs, surrogates and code points above U+10FFFF.
    int needed = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
      needed = 1;
    } else if (lead == 0xE0) {
      needed = 2, low = 0xA0;
    } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
      needed = 2;
    } else if (lead == 0xED) {
      needed = 2, high = 0x9F;
    } else if (lead == 0xF0) {
      needed = 3, low = 0x90;
    } else if (in(lead, 0xF1, 0xF3)) {
      needed = 3;
    } else if (lead == 0xF4) {
      needed = 3, high = 0x8F;
    } else {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    bool complete = true;
    for (int k = 0; k < needed; ++k, ++end) {
      if (end >= size || !in(static_cast<unsigned char>(bytes[end]), low, high)) {
        complete = false;
        break;
      }
      low = 0x80, high = 0xBF;
    }
    if (complete) {
      out.append(bytes.substr(i, end - i));
    } else {
      out += REPLACEMENT;  // the valid prefix and the lead byte together count as one error
    }
    i = end;
  }
  return out;
}

}  // namespace tovanu::http
