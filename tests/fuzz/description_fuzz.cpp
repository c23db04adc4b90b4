// SPDX-License-Identifier: GPL-3.0-or-later
// Markdown descriptions: any text gives plain text with single spaces and none at either end.
#include "fuzz/fuzz_check.h"
#include "instance/description.h"

using namespace tovanu;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto markdown = fuzz::as_text(data, size);
  const auto text = instance::description_text(markdown);
  require(!text.starts_with(' ') && !text.ends_with(' '), "no space at either end");
  require(text.find("  ") == std::string::npos, "spaces come one at a time");
  // Descriptions arrive as JSON strings, which are always UTF-8; such input must stay UTF-8.
  if (fuzz::is_utf8(markdown)) require(fuzz::is_utf8(text), "UTF-8 in, UTF-8 out");
  return 0;
}
