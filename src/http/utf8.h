// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Lenient UTF-8 decoding for text that comes from servers.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovanu::http {

// Returns the bytes as valid UTF-8: every maximal ill-formed subsequence (truncated sequence,
// overlong form, surrogate, code point above U+10FFFF, stray byte) becomes one U+FFFD, the way
// browsers decode.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace tovanu::http
