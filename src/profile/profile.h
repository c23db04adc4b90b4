// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Who is signed in on a server: the profile endpoint read with the server's own sign-in token.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "http/cookie.h"
#include "url/origin.h"

namespace tovanu::profile {

struct UploadFile {
  std::optional<std::string> uri;
  std::optional<double> width;  // meta.width; absent when meta or width is absent or null
};

struct Upload {
  std::vector<UploadFile> files;
};

struct ProfileUser {
  std::string id;
  std::string display_name;  // empty when absent
  std::string username;
  std::optional<Upload> avatar;
};

struct Profile {
  std::vector<ProfileUser> users;
  std::optional<std::string> selected_user_id;
};

// nullopt unless the text is exactly one JSON object of the profile's shape: read keys of the
// right types, required keys present, no read key given twice in its object. Other keys are
// ignored, repeats of them included.
std::optional<Profile> read_profile(std::string_view text);

// The rendition to show: among files with an absolute http(s) uri, sorted stably by width (0 when
// unknown), the first at least 64 wide, else the widest (the last of equally wide ones).
std::optional<std::string> choose_avatar(const Upload& upload);

struct SignedInUser {
  std::string display_name;
  std::string username;
  std::optional<std::string> avatar;
  bool operator==(const SignedInUser&) const = default;
};

// Keys in the order displayName, username, avatar (ordered_json keeps that order when dumped).
nlohmann::ordered_json to_json(const SignedInUser& user);

// The selected entry (selectedUserId must match an id exactly), or the first when none is
// selected; nullopt when there is no such entry.
std::optional<SignedInUser> signed_in_user(const Profile& profile);

// GET "{origin}/api/v1/accounts/profile?htmlContent=false" with "Authorization: Bearer {token}"
// and the client's settings for a JSON answer; any 2xx status (the body of others is not read).
// Every failure means nobody known is signed in: nullopt, nothing logged. The token never leaves
// this request: it is not sent after a redirect to another origin, and an empty token or one that
// cannot be a header value sends nothing. `done` runs later on the main loop (see
// http::Client::get).
void fetch_signed_in_user(http::Client& client, const url::Origin& origin, const std::string& token,
                          std::function<void(std::optional<SignedInUser>)> done);

// The value of the first cookie named exactly "auth_token"; nullopt when there is none or its
// value is empty.
std::optional<std::string> token_from_cookies(const std::vector<http::Cookie>& cookies);

// The details of one server for the servers view, keys in the order reachable, image, user.
nlohmann::ordered_json details_json(bool reachable, const std::optional<std::string>& image,
                                    const std::optional<SignedInUser>& user);

}  // namespace tovanu::profile
