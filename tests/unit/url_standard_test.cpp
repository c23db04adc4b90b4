// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the URL Standard's own test data (web-platform-tests) through the origin parser.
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

json load(const std::string& name) {
  std::ifstream file(std::string(TOVANU_TEST_DATA) + "/url/" + name);
  EXPECT_TRUE(file) << "missing test data " << name;
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(text.str());
}

std::string describe(const ParsedUrl& url) {
  std::string out = "scheme=" + url.scheme + " host=" + url.host.value_or("(none)");
  if (url.port) out += " port=" + std::to_string(*url.port);
  if (url.origin) out += " origin=" + *url.origin;
  return out;
}

// Checks one absolute entry; returns an empty string when it passes, else what went wrong.
std::string check_entry(const json& entry) {
  const std::string input = entry.at("input").get<std::string>();
  auto parsed = parse(input);
  if (entry.value("failure", false)) {
    if (parsed) return "parsed, expected failure: " + describe(*parsed);
    if (Origin::of(input)) return "Origin::of gave an origin for a failing URL";
    return {};
  }
  if (!parsed) return "failed (" + parsed.error() + "), expected " + entry.at("href").get<std::string>();

  std::string protocol = entry.at("protocol").get<std::string>();
  std::string scheme = protocol.substr(0, protocol.size() - 1);
  std::string problems;
  if (parsed->scheme != scheme) problems += " scheme " + parsed->scheme + " != " + scheme + ";";
  std::string hostname = entry.at("hostname").get<std::string>();
  if (parsed->host.value_or("") != hostname)
    problems += " host " + parsed->host.value_or("(none)") + " != " + hostname + ";";
  std::string port = entry.at("port").get<std::string>();
  std::string our_port = parsed->port ? std::to_string(*parsed->port) : "";
  if (our_port != port) problems += " port " + our_port + " != " + port + ";";
  if (scheme == "http" || scheme == "https") {
    // Some entries leave the origin out; the host and port above still pin it down.
    if (entry.contains("origin") && parsed->origin != entry.at("origin").get<std::string>())
      problems += " origin " + parsed->origin.value_or("(none)") + " != " + entry.at("origin").get<std::string>() + ";";
    if (!parsed->origin || Origin::of(input) != *parsed->origin) problems += " Origin::of differs;";
  } else if (parsed->origin || Origin::of(input)) {
    problems += " origin given for scheme " + scheme + ";";
  }
  return problems;
}

TEST(UrlStandardTest, AbsoluteEntriesOfUrlTestData) {
  json data = load("urltestdata.json");
  int applied = 0, passed = 0;
  for (const auto& entry : data) {
    // Strings are section comments; entries with a base test relative resolution, which the
    // client never does.
    if (!entry.is_object() || !entry.at("base").is_null()) continue;
    ++applied;
    std::string problem = check_entry(entry);
    EXPECT_EQ(problem, "") << "input: " << entry.at("input").get<std::string>();
    if (problem.empty()) ++passed;
  }
  std::cout << "urltestdata: " << applied << " absolute entries, " << passed << " pass\n";
  EXPECT_GT(applied, 500);
}

// Entries whose expected result ICU cannot give, with the reason. Each is still run: the test
// fails when one starts to pass, so the list never outlives its reason.
const std::map<std::string, std::string> KNOWN_TOASCII_DEVIATIONS = {
    {"1.\u064a",
     "ICU 72 refuses it with a bidi error: it applies RFC 5893 rule 1 to the all-digit label \"1\" "
     "because the other label is right-to-left, while the standard's data expects 1.xn--mhb."},
};

TEST(UrlStandardTest, ToAsciiEntriesAsHosts) {
  json data = load("toascii.json");
  int applied = 0, passed = 0, known = 0;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    ++applied;
    const std::string input = entry.at("input").get<std::string>();
    auto parsed = parse("https://" + input + "/x");
    if (auto deviation = KNOWN_TOASCII_DEVIATIONS.find(input); deviation != KNOWN_TOASCII_DEVIATIONS.end()) {
      ++known;
      EXPECT_FALSE(parsed) << "now passes, drop it from the known deviations: " << input;
      std::cout << "toascii known deviation " << json(input).dump(-1, ' ', true) << ": " << deviation->second << "\n";
      continue;
    }
    std::string problem;
    if (entry.at("output").is_null()) {
      if (parsed) problem = "parsed, expected failure: " + describe(*parsed);
    } else {
      std::string output = entry.at("output").get<std::string>();
      if (!parsed)
        problem = "failed (" + parsed.error() + "), expected " + output;
      else if (parsed->origin != "https://" + output)
        problem = "origin " + parsed->origin.value_or("(none)") + ", expected https://" + output;
    }
    EXPECT_EQ(problem, "") << "input: " << input;
    if (problem.empty()) ++passed;
  }
  std::cout << "toascii: " << applied << " entries, " << passed << " pass, " << known << " known deviations\n";
  EXPECT_GT(applied, 40);
}

}  // namespace
}  // namespace tovanu::url
