// SPDX-License-Identifier: GPL-3.0-or-later
// A server's root page, read for its build identifier.
#include "fuzz/fuzz_check.h"
#include "instance/build_check.h"

using namespace tovanu;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto page = fuzz::as_text(data, size);
  auto build = instance::read_toolbar_build(page);
  // Finding no build is a valid result.
  if (!build) return 0;
  require(!build->empty(), "a build is never empty");
  require(build->find('"') == std::string::npos, "a build ends at its closing quote");
  // The quotes go back on so that a shortened build fails: if the page holds only "abc", a result
  // of ab is searched for as "ab" and not found.
  require(page.find("\"" + *build + "\"") != std::string_view::npos, "the build is quoted in the page");
  return 0;
}
