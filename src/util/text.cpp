// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/text.h"

namespace tovanu {
namespace {

// Where the first `count` characters of the text end, in bytes.
std::size_t end_of_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (; count > 0 && at < text.size(); --count) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    // A lead byte takes the continuation bytes its sequence announces, as far as they are there.
    std::size_t more = lead >= 0xF0 && lead <= 0xF7   ? 3
                       : lead >= 0xE0 && lead <= 0xEF ? 2
                       : lead >= 0xC2 && lead <= 0xDF ? 1
                                                      : 0;
    for (; more > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; --more) ++at;
  }
  return at;
}

}  // namespace

std::string cut_text(std::string_view text, std::size_t max_chars) {
  if (max_chars == 0) return {};
  if (end_of_characters(text, max_chars) == text.size()) return std::string(text);
  std::string cut(text.substr(0, end_of_characters(text, max_chars - 1)));
  cut += "…";
  return cut;
}

std::string cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace tovanu
