// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "profile/profile.h"
#include "unit/glib_pump.h"
#include "unit/loopback_server.h"
#include "unit/test_origin.h"

namespace {

using tovanu::as_origin;
using tovanu::GLibLoop;
using tovanu::http::Client;
using tovanu::http::Cookie;
using tovanu::profile::choose_avatar;
using tovanu::profile::details_json;
using tovanu::profile::read_profile;
using tovanu::profile::signed_in_user;
using tovanu::profile::SignedInUser;
using tovanu::profile::token_from_cookies;
using tovanu::profile::Upload;
using tovanu::profile::UploadFile;
using tovanu::testing::LoopbackServer;
using tovanu::testing::wait_for;
using User = std::optional<SignedInUser>;

// Checks how a profile answer becomes the signed-in user. Tables of inputs cover the pure steps
// one by one: reading the body strictly, picking the selected entry, choosing its avatar and
// finding the token among the cookies. The last tests send real requests to a loopback
// ProfileServer, which records what reached it. Its handler runs on a server thread, so the tests
// take its mutex before they read the recorded fields.
TEST(ProfileBody, IsReadStrictly) {
  struct Case {
    const char* name;
    const char* text;
    bool valid;
  };
  // Null is accepted for selectedUserId, avatar, uri and width, but not for users, displayName,
  // files or meta, although each of those may be left out. A known key given twice is refused at
  // every depth, even with equal values, while unknown keys may repeat. One case repeats a key in
  // the second user, so the check cannot stop at the first entry.
  const Case cases[] = {
      {"full", R"({"selectedUserId": "u1", "users": [{"id": "u1", "displayName": "Ann", "username": "ann",
          "avatar": {"files": [{"uri": "https://x/a.png", "meta": {"width": 64}}]}}]})",
       true},
      {"empty object", "{}", true},
      {"selection null", R"({"selectedUserId": null, "users": []})", true},
      {"optional parts absent or null", R"({"users": [{"id": "a", "username": "b", "avatar": null},
          {"id": "c", "username": "d", "avatar": {}}, {"id": "e", "username": "f", "avatar": {"files": [{}]}},
          {"id": "g", "username": "h", "avatar": {"files": [{"uri": null, "meta": {"width": null}}]}}]})",
       true},
      {"ignored keys at every level", R"({"x": 1, "users": [{"id": "a", "username": "b", "role": "admin",
          "avatar": {"kind": 1, "files": [{"uri": "https://x", "mime": "png", "meta": {"height": 3}}]}}]})",
       true},
      {"repeated ignored keys at every level",
       R"({"x": 1, "x": 2, "users": [{"id": "a", "username": "b", "q": 1, "q": 1,
          "avatar": {"k": 1, "k": 2, "files": [{"m": 1, "m": 1, "meta": {"h": 1, "h": 2}}]}}]})",
       true},
      {"users null", R"({"users": null})", false},
      {"users an object", R"({"users": {}})", false},
      {"selection a number", R"({"selectedUserId": 1})", false},
      {"id missing", R"({"users": [{"username": "b"}]})", false},
      {"username missing", R"({"users": [{"id": "a"}]})", false},
      {"id a number", R"({"users": [{"id": 1, "username": "b"}]})", false},
      {"displayName null", R"({"users": [{"id": "a", "username": "b", "displayName": null}]})", false},
      {"user not an object", R"({"users": ["ann"]})", false},
      {"avatar a string", R"({"users": [{"id": "a", "username": "b", "avatar": "https://x"}]})", false},
      {"files null", R"({"users": [{"id": "a", "username": "b", "avatar": {"files": null}}]})", false},
      {"uri a number", R"({"users": [{"id": "a", "username": "b", "avatar": {"files": [{"uri": 1}]}}]})", false},
      {"meta null", R"({"users": [{"id": "a", "username": "b", "avatar": {"files": [{"meta": null}]}}]})", false},
      {"width a string",
       R"({"users": [{"id": "a", "username": "b", "avatar": {"files": [{"meta": {"width": "64"}}]}}]})", false},
      {"selection twice", R"({"selectedUserId": "a", "selectedUserId": "a"})", false},
      {"users twice", R"({"users": [], "users": []})", false},
      {"id twice", R"({"users": [{"id": "a", "id": "b", "username": "c"}]})", false},
      {"username twice in a later entry", R"({"users": [{"id": "a", "username": "b"},
          {"id": "c", "username": "d", "username": "e"}]})",
       false},
      {"files twice", R"({"users": [{"id": "a", "username": "b", "avatar": {"files": [], "files": []}}]})", false},
      {"uri twice", R"({"users": [{"id": "a", "username": "b", "avatar": {"files": [{"uri": null, "uri": null}]}}]})",
       false},
      {"width twice",
       R"({"users": [{"id": "a", "username": "b", "avatar": {"files": [{"meta": {"width": 1, "width": 1}}]}}]})",
       false},
      {"trailing text", "{} {}", false},
      {"not an object", "[]", false},
      {"not JSON", "Unauthorized", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_profile(c.text).has_value(), c.valid) << c.name;
  }
}

// Only files with an absolute, lower-case http or https address take part. Among those at least 64
// wide the narrowest wins, so 32, 128, 64 gives 64; if none is that wide, the widest wins, so 32,
// 48 gives 48.
TEST(ChooseAvatar, SmallestAtLeast64ElseTheWidest) {
  const auto file = [](std::optional<std::string> uri, std::optional<double> width) {
    return UploadFile{std::move(uri), width};
  };
  struct Case {
    const char* name;
    std::vector<UploadFile> files;
    std::optional<std::string> chosen;
  };
  // A missing width counts as 0, which loses to 10 but beats -1. Ties are settled differently on
  // each side of 64: two files of 128 give the first, two of 32 the last. The 512 wide relative
  // file would matter if widths were compared before unusable addresses are dropped. A width of
  // 63.9 is not rounded up; it wins over 20 only as the widest.
  const Case cases[] = {
      {"32, 128, 64", {file("https://x/32", 32), file("https://x/128", 128), file("https://x/64", 64)}, "https://x/64"},
      {"32, 48", {file("https://x/32", 32), file("https://x/48", 48)}, "https://x/48"},
      {"no width counts as 0", {file("https://x/none", std::nullopt), file("https://x/10", 10)}, "https://x/10"},
      {"only widthless", {file("http://x/a", std::nullopt), file("http://x/b", std::nullopt)}, "http://x/b"},
      {"relative and absent skipped",
       {file("/files/big.png", 512), file(std::nullopt, 256), file("https://x/16", 16)},
       "https://x/16"},
      {"only relative or absent", {file("/files/big.png", 512), file(std::nullopt, 256)}, std::nullopt},
      {"no files", {}, std::nullopt},
      {"upper-case scheme skipped", {file("HTTPS://x/a", 100), file("data:image/png;base64,AA", 100)}, std::nullopt},
      {"negative widths before positive", {file("https://x/5", 5), file("https://x/-10", -10)}, "https://x/5"},
      {"negative below zero", {file("https://x/0", std::nullopt), file("https://x/-1", -1)}, "https://x/0"},
      {"just under 64", {file("https://x/63.9", 63.9), file("https://x/20", 20)}, "https://x/63.9"},
      {"equal widths keep file order",
       {file("https://x/first", 128), file("https://x/second", 128)},
       "https://x/first"},
      {"equally widest: last in file order",
       {file("https://x/first", 32), file("https://x/second", 32), file("https://x/small", 8)},
       "https://x/second"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_avatar(Upload{c.files}), c.chosen) << c.name;
  }
}

TEST(SignedInUser, IsTheSelectedOrFirstEntry) {
  struct Case {
    const char* name;
    const char* body;
    std::optional<SignedInUser> user;
  };
  // A selection that matches no id gives no user; falling back to the first entry is only for a
  // missing or null selection. Ids are compared with case, so "B" does not find "b". A missing
  // displayName stays empty and is not filled from the username.
  const Case cases[] = {
      {"selected second", R"({"selectedUserId": "b", "users": [{"id": "a", "username": "one", "displayName": "One"},
          {"id": "b", "username": "two", "displayName": "Two"}]})",
       SignedInUser{"Two", "two", std::nullopt}},
      {"selected id matched exactly", R"({"selectedUserId": "B", "users": [{"id": "b", "username": "two"}]})",
       std::nullopt},
      {"no selection: the first", R"({"users": [{"id": "a", "username": "one"}, {"id": "b", "username": "two"}]})",
       SignedInUser{"", "one", std::nullopt}},
      {"null selection: the first", R"({"selectedUserId": null, "users": [{"id": "a", "username": "one"}]})",
       SignedInUser{"", "one", std::nullopt}},
      {"no users", R"({"selectedUserId": null})", std::nullopt},
      {"with avatar", R"({"users": [{"id": "a", "username": "one", "avatar": {"files": [
          {"uri": "https://x/s.png", "meta": {"width": 32}}, {"uri": "https://x/m.png", "meta": {"width": 96}}]}}]})",
       SignedInUser{"", "one", "https://x/m.png"}},
      {"avatar without usable files",
       R"({"users": [{"id": "a", "username": "one", "avatar": {"files": [{"uri": "/a.png"}]}}]})",
       SignedInUser{"", "one", std::nullopt}},
  };
  for (const auto& c : cases) {
    auto profile = read_profile(c.body);
    // Keeps a body that cannot be read apart from a readable one without a user, which is what
    // std::nullopt stands for in the table.
    ASSERT_TRUE(profile) << c.name;
    EXPECT_EQ(signed_in_user(*profile), c.user) << c.name;
  }
}

TEST(SignedInUser, JsonFormsKeepTheirKeyOrder) {
  const SignedInUser user{"Ann", "ann", std::nullopt};
  EXPECT_EQ(to_json(user).dump(), R"({"displayName":"Ann","username":"ann","avatar":null})");
  EXPECT_EQ(
      details_json(true, "https://x/c.png", SignedInUser{"", "ann", "https://x/a.png"}).dump(),
      R"({"reachable":true,"image":"https://x/c.png","user":{"displayName":"","username":"ann","avatar":"https://x/a.png"}})");
  // Absent values are written as null and their keys stay, so the object has the same three keys
  // in each case.
  EXPECT_EQ(details_json(false, std::nullopt, std::nullopt).dump(), R"({"reachable":false,"image":null,"user":null})");
}

TEST(SessionToken, IsTheFirstAuthTokenCookie) {
  // Only name and value vary between the cookies; the other two fields are the same throughout.
  const auto cookie = [](std::string name, std::string value) {
    return Cookie{std::move(name), std::move(value), "example.org", true};
  };
  EXPECT_EQ(token_from_cookies({cookie("theme", "dark"), cookie("auth_token", "abc"), cookie("auth_token", "later")}),
            "abc");
  // The first auth_token decides even when it is empty: the result is no token, and the later
  // cookie is not used instead.
  EXPECT_EQ(token_from_cookies({cookie("auth_token", ""), cookie("auth_token", "later")}), std::nullopt);
  // The name has to match exactly, so other case, an added character or a leading space makes it a
  // different cookie.
  EXPECT_EQ(
      token_from_cookies({cookie("Auth_Token", "abc"), cookie("auth_token2", "abc"), cookie(" auth_token", "abc")}),
      std::nullopt);
  EXPECT_EQ(token_from_cookies({}), std::nullopt);
}

// One profile request on a client of its own, waited for on the main loop.
User fetch_signed_in_user(const std::string& origin, const std::string& token) {
  GLibLoop loop;
  // Declared after the loop, so that it is destroyed first.
  Client client(loop);
  auto answer =
      wait_for<User>([&](auto done) { tovanu::profile::fetch_signed_in_user(client, as_origin(origin), token, done); });
  // std::nullopt is a real result here, meaning nobody is signed in. A wait without an answer
  // therefore gives a made-up user that no test expects, so it cannot pass for either outcome.
  return answer.value_or(SignedInUser{"no answer", "", std::nullopt});
}

constexpr const char* PROFILE_BODY =
    R"({"selectedUserId": "u1", "users": [{"id": "u1", "displayName": "Ann", "username": "ann"}]})";

// A profile endpoint that records what it was sent and answers with a fixed status and body.
struct ProfileServer {
  // Registers the handler and starts the server at once, so tests can use the origin straight
  // after construction. The handler keeps this pointer, so the object has to stay where it is; its
  // mutex rules out copying and moving anyway.
  explicit ProfileServer(int status, std::string body = PROFILE_BODY) {
    server.http.Get(
        "/api/v1/accounts/profile", [this, status, body](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex);
          ++requests;
          // The marker tells a request without the header from one with an empty header, as both
          // would otherwise read as an empty string.
          authorization = req.has_header("Authorization") ? req.get_header_value("Authorization") : "<absent>";
          query = req.params;
          res.status = status;
          res.set_content(body, "application/json");
        });
    server.start();
  }
  LoopbackServer server;
  std::mutex mutex;
  int requests = 0;
  std::string authorization;
  httplib::Params query;
};

TEST(FetchSignedInUser, AsksTheProfileEndpointWithTheBearerToken) {
  // Status 201 with a readable body is accepted here, while the instance probe insists on 200.
  ProfileServer created(201);
  EXPECT_EQ(fetch_signed_in_user(created.server.origin(), "tok.en-1"), (SignedInUser{"Ann", "ann", std::nullopt}));
  {
    std::lock_guard lock(created.mutex);
    EXPECT_EQ(created.authorization, "Bearer tok.en-1");
    // The whole parameter set is compared, so an extra parameter would fail as well as a missing
    // one.
    EXPECT_EQ(created.query, (httplib::Params{{"htmlContent", "false"}}));
  }

  ProfileServer expired(401);
  EXPECT_EQ(fetch_signed_in_user(expired.server.origin(), "tok"), std::nullopt);
  // A 302 without a Location header leaves nothing to follow, so it ends as no user, like the 401
  // above and the entry without a username below.
  ProfileServer moved(302, "");
  EXPECT_EQ(fetch_signed_in_user(moved.server.origin(), "tok"), std::nullopt);
  ProfileServer garbled(200, R"({"users": [{"id": "u1"}]})");
  EXPECT_EQ(fetch_signed_in_user(garbled.server.origin(), "tok"), std::nullopt);
}

TEST(FetchSignedInUser, TokenNeverFollowsARedirectToAnotherPort) {
  ProfileServer other(200);
  LoopbackServer home;
  home.http.Get("/api/v1/accounts/profile", [&](const httplib::Request&, httplib::Response& res) {
    // The target spells out the query itself, because a redirect is followed to exactly the
    // address it names.
    res.set_redirect(other.server.origin() + "/api/v1/accounts/profile?htmlContent=false");
  });
  home.start();

  // The redirect is followed and its answer used; what must not travel along is the token. Another
  // port on the same host is already another origin.
  EXPECT_EQ(fetch_signed_in_user(home.origin(), "secret"), (SignedInUser{"Ann", "ann", std::nullopt}));
  std::lock_guard lock(other.mutex);
  EXPECT_EQ(other.requests, 1);
  EXPECT_EQ(other.authorization, "<absent>");
}

TEST(FetchSignedInUser, TokenThatCannotBeAHeaderValueSendsNothing) {
  ProfileServer server(200);
  // A line break would end the Authorization header and turn the rest into a header of its own, so
  // such a token is refused, as is an empty one.
  EXPECT_EQ(fetch_signed_in_user(server.server.origin(), "abc\r\nX-Injected: 1"), std::nullopt);
  EXPECT_EQ(fetch_signed_in_user(server.server.origin(), ""), std::nullopt);
  std::lock_guard lock(server.mutex);
  // This server would answer any request with a valid profile, so the count proves that nothing
  // was sent, beyond the missing user above.
  EXPECT_EQ(server.requests, 0);
}

}  // namespace
