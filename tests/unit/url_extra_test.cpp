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
  if (origin_of(input) != origin) problems += " origin_of differs;";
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

}  // namespace
}  // namespace tovanu::url
