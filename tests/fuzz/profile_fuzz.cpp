// SPDX-License-Identifier: GPL-3.0-or-later
// Profile endpoint bodies: reading ends, and the user chosen from an accepted body serialises.
#include "fuzz/fuzz_check.h"
#include "profile/profile.h"

using namespace tovanu;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto profile = profile::read_profile(fuzz::as_text(data, size));
  if (!profile) return 0;

  for (const auto& user : profile->users) {
    // Having no avatar, or none that choose_avatar accepts, is no failure; only an address it
    // returns is checked.
    if (!user.avatar) continue;
    if (auto uri = profile::choose_avatar(*user.avatar))
      require(uri->starts_with("https://") || uri->starts_with("http://"), "an avatar is an absolute http(s) URL");
  }
  auto user = profile::signed_in_user(*profile);
  if (profile->users.empty()) require(!user, "nobody is signed in without accounts");
  // By default dump() throws on invalid UTF-8, so a bad byte carried over from the body stops the
  // run here, before the check below.
  auto text = profile::details_json(true, std::nullopt, user).dump();
  require(fuzz::is_utf8(text), "the details are UTF-8");
  return 0;
}
