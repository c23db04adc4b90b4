// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "json/strict.h"

namespace {

using tovanu::json::ObjectReader;
using tovanu::json::parse_strict;
using tovanu::json::Pointer;
using Presence = ObjectReader::Presence;

// Checks strict JSON reading in two layers. `parse_strict` turns text into a document or refuses
// it whole, and the document holds the value together with the paths of repeated keys and whether
// numbers were dropped. `ObjectReader` then reads members from such a document and uses the
// recorded repeats to refuse a key that is read and was given twice.
TEST(JsonParseStrict, AcceptsExactlyOneValue) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Trailing commas, comments and single quotes are refused, as is anything after the first value
  // except white space. 1e400 is well-formed but larger than a double can hold, which ends near
  // 1.8e308.
  const Case cases[] = {
      {R"({"a": 1})", true},
      {" \n[1, 2]\t ", true},
      {"\"text\"", true},
      {"null", true},
      {"", false},
      {"   ", false},
      {R"({"a": 1} x)", false},
      {R"({"a": 1}{"a": 1})", false},
      {"1 2", false},
      {R"({"a": 1,})", false},
      {R"({"a": 1} // note)", false},
      {"/* note */ {}", false},
      {"{'a': 1}", false},
      {"1e400", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_strict(c.text).has_value(), c.valid) << c.text;
  }
}

// For the client's own files a number out of range costs only its value; everything else is as
// strict as ever, and answers of servers are still refused whole.
TEST(JsonParseStrict, ReadsNumbersOutOfRangeAsNullOnlyWhenAsked) {
  using tovanu::json::Numbers;
  // A one and 400 zeros: out of range although it is written as a plain integer, without an
  // exponent.
  const std::string digits400 = "1" + std::string(400, '0');
  struct Case {
    std::string text;
    const char* as_null;  // the value read with Numbers::out_of_range_as_null; nullptr: refused
    bool dropped;         // and whether a number was dropped, which the default mode refuses
  };
  // The same characters inside a string are text and stay as they are. NaN and Infinity count only
  // in this exact spelling and only where a value may stand, so "nan" and NaN as a key are
  // refused.
  const Case cases[] = {
      {R"({"z":1e400})", R"({"z":null})", true},
      {"[-1E+400,1.5e999," + digits400 + "]", "[null,null,null]", true},
      {"[NaN, Infinity, -Infinity]", "[null,null,null]", true},
      {R"({"a":"1e400 NaN \" Infinity","b":[1e400]})", R"({"a":"1e400 NaN \" Infinity","b":[null]})", true},
      {R"({"z":1e-400,"y":1.7e308,"n":null})", R"({"y":1.7e308,"z":0.0,"n":null})", false},  // underflow: zero
      // Still not JSON: the token out of range was not the only fault.
      {"[1e400x]", nullptr, false},
      {"[NaNa]", nullptr, false},
      {"[nan]", nullptr, false},
      {"[01e400]", nullptr, false},
      {"{NaN: 1}", nullptr, false},
      {"[1e400 2]", nullptr, false},
      {R"({"a":1e400)", nullptr, false},
      {R"("unterminated 1e400)", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The default mode accepts only rows that are readable and lost no number. That leaves the
    // underflow row, where 1e-400 becomes zero and nothing is dropped.
    EXPECT_EQ(parse_strict(c.text).has_value(), c.as_null && !c.dropped) << "by default";
    auto document = parse_strict(c.text, Numbers::out_of_range_as_null);
    if (!c.as_null) {
      EXPECT_FALSE(document.has_value());
      continue;
    }
    ASSERT_TRUE(document.has_value());
    // Compares parsed values, so the order of keys and the spacing do not matter.
    EXPECT_EQ(document->value, nlohmann::json::parse(c.as_null));
    EXPECT_EQ(document->numbers_dropped, c.dropped);
  }
}

TEST(JsonParseStrict, RecordsRepeatedKeysWithTheirPaths) {
  auto document = parse_strict(R"({
    "a": 1, "a": 2,
    "list": [{"x": 1}, {"x": 1, "y": 2, "x": 3}, [ {"z": 0, "z": 0} ]],
    "inner": {"k~/": 1, "k~/": 2, "other": {"k~/": 3}},
    "b": 1
  })");
  ASSERT_TRUE(document);
  // Paths are JSON Pointers: "~" is written ~0 and "/" is written ~1, so the key "k~/" becomes
  // k~0~1. Numbers are positions in a list, as in /list/2/0/z.
  for (const char* path : {"/a", "/list/1/x", "/list/2/0/z", "/inner/k~0~1"})
    EXPECT_TRUE(document->repeated(Pointer(path))) << path;
  // The same key in a neighbouring or inner object is no repeat, and a path that leads nowhere
  // gives false instead of an error.
  for (const char* path : {"/b", "/list/0/x", "/list/1/y", "/inner/other/k~0~1", "/missing/a", "/list/9/x"})
    EXPECT_FALSE(document->repeated(Pointer(path))) << path;
  EXPECT_EQ(document->repeats.size(), 4u);
  EXPECT_EQ(document->value["a"], 2);  // the last occurrence is the value
}

TEST(JsonParseStrict, RepeatsBelongToTheObjectThatHoldsThemNow) {
  // The first "a" is replaced whole; its repeat of "k" must not show in the "a" that replaced
  // it, nor in any object built after it.
  auto document = parse_strict(R"({"a": {"k": 1, "k": 2}, "a": {"k": 1}, "b": [{"k": 1}, {"k": 1, "k": 2}]})");
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->repeated(Pointer("/a")));
  // The inner repeat went with the first "a". Had its path been kept, /a/k would wrongly be
  // reported for the object that holds "k" once.
  EXPECT_FALSE(document->repeated(Pointer("/a/k")));
  EXPECT_FALSE(document->repeated(Pointer("/b/0/k")));
  EXPECT_TRUE(document->repeated(Pointer("/b/1/k")));
  EXPECT_EQ(document->value["a"], nlohmann::json::parse(R"({"k": 1})"));
}

TEST(JsonParseStrict, RefusesNestingDeeperThanTheLimit) {
  // nested(2, "[", "]") gives "[[1]]", so the depth counts containers and not the value inside.
  const auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  using tovanu::json::MAX_NESTING;
  EXPECT_TRUE(parse_strict(nested(MAX_NESTING, "[", "]")));
  EXPECT_TRUE(parse_strict(nested(MAX_NESTING, R"({"a":)", "}")));
  EXPECT_FALSE(parse_strict(nested(MAX_NESTING + 1, "[", "]")));
  EXPECT_FALSE(parse_strict(nested(MAX_NESTING + 1, R"({"a":)", "}")));
  // Far too deep and never closed: it must be refused without using up the stack.
  EXPECT_FALSE(parse_strict(std::string(100000, '[')));
}

TEST(JsonObjectReader, ChecksPresenceTypesAndRepeatsOfReadKeysOnly) {
  auto document = parse_strict(R"({"s": "x", "n": null, "num": 2.5, "obj": {}, "ignored": 1, "ignored": 2,
                                   "twice": "a", "twice": "b"})");
  ASSERT_TRUE(document);
  // Makes a new reader for each case, as a failed read shows in that reader's `ok()` and would
  // spoil the cases after it.
  const auto reader = [&] { return ObjectReader(*document, document->value, Pointer{}); };

  struct Case {
    const char* name;
    std::function<void(ObjectReader&)> read;
    bool ok;
  };
  // The three kinds of presence differ on absent and null: `optional` allows a missing key but not
  // null, `nullable` also allows null, and `required` needs the key. A wrong type fails even when
  // the key may be missing.
  const Case cases[] = {
      {"required string present", [](ObjectReader& r) { EXPECT_EQ(r.string("s", Presence::required), "x"); }, true},
      {"required string absent", [](ObjectReader& r) { r.string("missing", Presence::required); }, false},
      {"optional absent", [](ObjectReader& r) { EXPECT_FALSE(r.string("missing", Presence::optional)); }, true},
      {"optional null refused", [](ObjectReader& r) { r.string("n", Presence::optional); }, false},
      {"nullable null", [](ObjectReader& r) { EXPECT_FALSE(r.string("n", Presence::nullable)); }, true},
      {"wrong type", [](ObjectReader& r) { r.string("num", Presence::nullable); }, false},
      {"number", [](ObjectReader& r) { EXPECT_EQ(r.number("num", Presence::required), 2.5); }, true},
      {"object", [](ObjectReader& r) { EXPECT_NE(r.object("obj", Presence::required), nullptr); }, true},
      {"array expected", [](ObjectReader& r) { r.array("obj", Presence::optional); }, false},
      {"repeated read key", [](ObjectReader& r) { r.string("twice", Presence::required); }, false},
      {"repeated ignored key", [](ObjectReader& r) { r.string("s", Presence::required); }, true},
  };
  for (const auto& c : cases) {
    auto r = reader();
    c.read(r);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
  }

  // A value that is not an object fails from the start, before anything is read from it.
  auto not_object = parse_strict("[1]");
  ASSERT_TRUE(not_object);
  EXPECT_FALSE(ObjectReader(*not_object, not_object->value, Pointer{}).ok());
}

}  // namespace
