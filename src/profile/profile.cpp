// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile/profile.h"

#include <algorithm>

#include "json/strict.h"

namespace tovanu::profile {

namespace {

using Presence = json::ObjectReader::Presence;

// An absent "files" gives an upload with no files, while nullopt is kept for a wrong shape, which
// read_user() turns into a failure of the whole user.
std::optional<Upload> read_upload(json::ObjectReader& reader) {
  Upload upload;
  const auto* files = reader.array("files", Presence::optional);
  // A null pointer alone cannot tell an absent array from a value of the wrong type, so the
  // reader's state is asked before the pointer.
  if (!reader.ok()) return std::nullopt;
  if (files == nullptr) return upload;
  for (std::size_t i = 0; i < files->size(); ++i) {
    auto file_reader = reader.nested((*files)[i], "files", i);
    UploadFile file;
    file.uri = file_reader.string("uri", Presence::nullable);
    if (const auto* meta = file_reader.object("meta", Presence::optional)) {
      auto meta_reader = file_reader.nested(*meta, "meta");
      file.width = meta_reader.number("width", Presence::nullable);
      // A failure inside "meta" is passed on to the file's reader by hand, so that the one check
      // below covers both levels.
      if (!meta_reader.ok()) file_reader.refuse();
    }
    if (!file_reader.ok()) return std::nullopt;
    upload.files.push_back(std::move(file));
  }
  return upload;
}

std::optional<ProfileUser> read_user(json::ObjectReader& reader) {
  ProfileUser user;
  // The empty strings for "id" and "username" are only placeholders: when a required key is
  // missing, the ok() check at the end discards the user.
  user.id = reader.string("id", Presence::required).value_or("");
  user.display_name = reader.string("displayName", Presence::optional).value_or("");
  user.username = reader.string("username", Presence::required).value_or("");
  // A null avatar skips this block and leaves user.avatar unset, which differs from an avatar
  // object without files: that one is set but empty.
  if (const auto* avatar = reader.object("avatar", Presence::nullable)) {
    auto avatar_reader = reader.nested(*avatar, "avatar");
    user.avatar = read_upload(avatar_reader);
    if (!user.avatar) return std::nullopt;
  }
  if (!reader.ok()) return std::nullopt;
  return user;
}

}  // namespace

// All or nothing: one malformed user rejects the whole profile, even when another user is the
// selected one. An absent "users" is accepted and leaves the list empty.
std::optional<Profile> read_profile(std::string_view text) {
  auto document = json::parse_strict(text);
  if (!document) return std::nullopt;
  json::ObjectReader reader(*document, document->value, json::Pointer{});
  Profile profile;
  if (const auto* users = reader.array("users", Presence::optional)) {
    for (std::size_t i = 0; i < users->size(); ++i) {
      auto user_reader = reader.nested((*users)[i], "users", i);
      auto user = read_user(user_reader);
      if (!user) return std::nullopt;
      profile.users.push_back(std::move(*user));
    }
  }
  profile.selected_user_id = reader.string("selectedUserId", Presence::nullable);
  if (!reader.ok()) return std::nullopt;
  return profile;
}

std::optional<std::string> choose_avatar(const Upload& upload) {
  struct Candidate {
    double width;
    const std::string* uri;
  };
  // The candidates point at the strings inside `upload`, which stays unchanged for the whole call;
  // only the chosen uri is copied, on return.
  std::vector<Candidate> candidates;
  for (const auto& file : upload.files) {
    if (file.uri && (file.uri->starts_with("https://") || file.uri->starts_with("http://"))) {
      candidates.push_back({file.width.value_or(0.0), &*file.uri});
    }
  }
  if (candidates.empty()) return std::nullopt;
  // Widths 128, none, 32 and 64 sort to 0, 32, 64, 128, and 64 is taken. With 48, 16 and 48
  // nothing reaches 64, so the last is taken: the second 48, because the stable sort keeps equal
  // widths in file order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.width < b.width; });
  auto wide_enough =
      std::find_if(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.width >= 64.0; });
  return wide_enough != candidates.end() ? *wide_enough->uri : *candidates.back().uri;
}

nlohmann::ordered_json to_json(const SignedInUser& user) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["displayName"] = user.display_name;
  out["username"] = user.username;
  // The key is written even without an avatar, as null, so a reader of the object finds the same
  // three keys each time.
  out["avatar"] = user.avatar ? nlohmann::ordered_json(*user.avatar) : nlohmann::ordered_json(nullptr);
  return out;
}

std::optional<SignedInUser> signed_in_user(const Profile& profile) {
  const ProfileUser* entry = nullptr;
  // A selected id that matches no user ends in nullopt. It does not fall back to the first user,
  // who may be somebody else than the one signed in.
  if (profile.selected_user_id) {
    auto it = std::find_if(profile.users.begin(), profile.users.end(),
                           [&](const ProfileUser& user) { return user.id == *profile.selected_user_id; });
    if (it != profile.users.end()) entry = &*it;
  } else if (!profile.users.empty()) {
    entry = &profile.users.front();
  }
  if (entry == nullptr) return std::nullopt;
  SignedInUser user;
  user.display_name = entry->display_name;
  user.username = entry->username;
  if (entry->avatar) user.avatar = choose_avatar(*entry->avatar);
  return user;
}

void fetch_signed_in_user(http::Client& client, const url::Origin& origin, const std::string& token,
                          std::function<void(std::optional<SignedInUser>)> done) {
  if (token.empty()) {
    // The answer is posted rather than given here, so the caller gets it after this function has
    // returned, as with a real request. The watch drops it when the client has gone by then.
    client.loop().post([done = std::move(done), watch = client.watch()] {
      if (watch) done(std::nullopt);
    });
    return;
  }
  http::Request request{origin.str() + "/api/v1/accounts/profile?htmlContent=false", token};
  request.max_body = client.settings().for_json().max_body;
  request.body_for = http::BodyFor::any_2xx;
  using User = std::optional<SignedInUser>;
  // The lambda is mutable because `done` is moved out of it into read_body(). Each path uses
  // `done` once: either the early nullopt or the hand-over.
  client.get(std::move(request), [&client, done = std::move(done)](Result<http::Response> response) mutable {
    if (!response || response->status < 200 || response->status > 299) return done(std::nullopt);
    http::read_body<User>(
        client, std::move(response->body),
        [](const std::string& text) -> User {
          // Text of the wrong shape and a profile without a matching user both become nullopt, so
          // the caller cannot tell them apart.
          auto profile = read_profile(text);
          if (!profile) return std::nullopt;
          return signed_in_user(*profile);
        },
        std::move(done));
  });
}

std::optional<std::string> token_from_cookies(const std::vector<http::Cookie>& cookies) {
  // The first cookie of that name decides: when its value is empty the result is nullopt, even if
  // a later cookie of the same name has a value.
  auto it = std::find_if(cookies.begin(), cookies.end(),
                         [](const http::Cookie& cookie) { return cookie.name == "auth_token"; });
  if (it == cookies.end() || it->value.empty()) return std::nullopt;
  return it->value;
}

nlohmann::ordered_json details_json(bool reachable, const std::optional<std::string>& image,
                                    const std::optional<SignedInUser>& user) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["reachable"] = reachable;
  // A missing image or user is written as null, not left out, so the object has all three keys
  // even for an unreachable server.
  out["image"] = image ? nlohmann::ordered_json(*image) : nlohmann::ordered_json(nullptr);
  out["user"] = user ? to_json(*user) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace tovanu::profile
