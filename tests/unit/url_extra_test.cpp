// SPDX-License-Identifier: GPL-3.0-or-later
// Odd URLs (IDN, IPv4 and IPv6 forms, userinfo, ports, tabs and backslashes) checked against a
// table that tests/data/url/make_extra_origins.js generated from another WHATWG URL parser.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "url/origin.h"

namespace tovanu::url {
namespace {

using nlohmann::json;

// Entries where the generating parser (with its own IDNA tables) and ICU disagree, with the reason.
// They are still run: the test fails when one starts to agree.
const std::map<std::string, std::string> KNOWN_DEVIATIONS = {
    {"https://\u0661\u0662\u0663",
     "ICU refuses it with a bidi error (RFC 5893 rule 1: a label may not begin with an Arabic-Indic digit, "
     "Bidi_Class AN); the generating parser accepts it as xn--9hbcd."},
};

std::string check(const json& entry) {
  const std::string input = entry.at("input").get<std::string>();
  auto parsed = parse(input);
  if (entry.value("failure", false)) return parsed ? "parsed as host " + parsed->host.value_or("(none)") : "";
  if (!parsed) return "failed: " + parsed.error();
  std::string problems;
  if (parsed->scheme != entry.at("scheme")) problems += " scheme " + parsed->scheme + ";";
  if (parsed->host.value_or("") != entry.at("host")) problems += " host " + parsed->host.value_or("(none)") + ";";
  std::string port = parsed->port ? std::to_string(*parsed->port) : "";
  if (port != entry.at("port")) problems += " port " + port + ";";
  std::optional<std::string> origin;
  if (entry.contains("origin")) origin = entry.at("origin").get<std::string>();
  if (parsed->origin != origin) problems += " origin " + parsed->origin.value_or("(none)") + ";";
  auto of = Origin::of(input);
  if ((of ? std::optional(of->str()) : std::nullopt) != origin) problems += " Origin::of differs;";
  return problems;
}

TEST(UrlExtraTest, MatchesGeneratedTable) {
  std::ifstream file(std::string(TOVANU_TEST_DATA) + "/url/extra_origins.json");
  ASSERT_TRUE(file);
  std::stringstream text;
  text << file.rdbuf();
  json table = json::parse(text.str());
  int passed = 0, known = 0;
  for (const auto& entry : table) {
    const std::string input = entry.at("input").get<std::string>();
    std::string problem = check(entry);
    if (auto deviation = KNOWN_DEVIATIONS.find(input); deviation != KNOWN_DEVIATIONS.end()) {
      ++known;
      EXPECT_NE(problem, "") << "now agrees, drop it from the known deviations: " << input;
      std::cout << "extra origins known deviation " << json(input).dump(-1, ' ', true) << ": " << deviation->second
                << "\n";
      continue;
    }
    EXPECT_EQ(problem, "") << "input: " << json(input).dump(-1, ' ', true) << " expected " << entry.dump();
    if (problem.empty()) ++passed;
  }
  std::cout << "extra origins: " << table.size() << " entries, " << passed << " pass, " << known
            << " known deviations\n";
}

// Text taken as an origin's serialisation (a stored record, a page's argument) is one only when it
// is exactly what an origin serialises to; everything the URL parser would merely forgive is refused.
TEST(OriginTest, ParsesOnlyExactSerialisations) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    const char* host_name = nullptr;
    bool https = false;
  };
  const Case cases[] = {
      {"https://example.org", "example.org", "example.org", true},
      {"http://example.org:8080", "example.org:8080", "example.org", false},
      {"https://127.0.0.1:8443", "127.0.0.1:8443", "127.0.0.1", true},
      {"http://[::1]:8080", "[::1]:8080", "[::1]", false},
      {"https://[2001:db8::1]", "[2001:db8::1]", "[2001:db8::1]", true},
      {"https://xn--bcher-kva.example", "xn--bcher-kva.example", "xn--bcher-kva.example", true},
      {"https://example.org/", nullptr},         // a URL, not an origin
      {"https://example.org:443", nullptr},      // the default port is never written
      {"HTTPS://example.org", nullptr},          // not lower case
      {"https://Example.org", nullptr},          //
      {"https://b\u00fccher.example", nullptr},  // not ASCII
      {"https://user@example.org", nullptr},     // credentials
      {"https://example.org:8443 ", nullptr},    // spaces the parser would strip
      {" https://example.org", nullptr},         //
      {"https://0x7f.1", nullptr},               // an IPv4 address not in its serialised form
      {"https://[0:0::1]", nullptr},             // an IPv6 address not in its serialised form
      {"ftp://example.org", nullptr},            // not a web scheme
      {"example.org", nullptr},                  //
      {"https://", nullptr},                     //
      {"", nullptr},                             //
  };
  for (const auto& c : cases) {
    auto origin = Origin::parse(c.text);
    ASSERT_EQ(origin.has_value(), c.host != nullptr) << c.text;
    if (!origin) continue;
    EXPECT_EQ(origin->str(), c.text);
    EXPECT_EQ(origin->host(), c.host) << c.text;
    EXPECT_EQ(origin->host_name(), c.host_name) << c.text;
    EXPECT_EQ(origin->is_https(), c.https) << c.text;
    EXPECT_EQ(origin->root_url(), std::string(c.text) + "/");
  }
}

TEST(OriginTest, OfAUrlIsItsWebOriginAndComparesByValue) {
  auto a = Origin::of("HTTPS://User:pw@Example.ORG:443/path?q#f");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->str(), "https://example.org");
  EXPECT_EQ(a, Origin::parse("https://example.org"));
  EXPECT_TRUE(*a == "https://example.org");
  // Another scheme or port is another origin; the path never matters.
  EXPECT_NE(a, Origin::of("http://example.org/path"));
  EXPECT_NE(a, Origin::of("https://example.org:8443/"));
  EXPECT_EQ(a, Origin::of("https://example.org\\other"));
  EXPECT_LT(*Origin::of("http://b.example/"), *Origin::of("https://a.example/"));
  // No web origin: other schemes, opaque origins, failures.
  for (const char* url :
       {"tovanu://app/", "data:text/plain,x", "about:blank", "file:///tmp/x", "https://exa mple.org/"})
    EXPECT_EQ(Origin::of(url), std::nullopt) << url;
}

}  // namespace
}  // namespace tovanu::url
