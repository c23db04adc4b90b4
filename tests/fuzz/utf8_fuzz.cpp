// SPDX-License-Identifier: GPL-3.0-or-later
// Lossy UTF-8 decoding of response bodies.
#include "fuzz/fuzz_check.h"
#include "http/utf8.h"

using namespace tovanu;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::as_text(data, size);
  const auto text = http::decode_utf8_lossy(bytes);
  require(fuzz::is_utf8(text), "the decoded body is UTF-8");
  // Without this, a decoder that returned an empty string for everything would pass the other two
  // checks.
  if (fuzz::is_utf8(bytes)) require(text == bytes, "valid UTF-8 passes unchanged");
  // Whatever stands in for bad bytes must itself decode unchanged.
  require(http::decode_utf8_lossy(text) == text, "decoding is idempotent");
  return 0;
}
