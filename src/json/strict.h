// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Strict reading of JSON that comes from servers: exactly one value with nothing after it, and
// a record of every key that an object gives more than once, so that readers can refuse a body
// whose read keys are ambiguous while still accepting repeats of keys they ignore.
#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovanu::json {

using Pointer = nlohmann::json::json_pointer;

struct Document {
  Document() = default;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  // Repeats are recorded by the address of the object that holds them, which a copy would not share.
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  nlohmann::json value;  // for a repeated key, the last occurrence wins here

  // Whether `key` was given more than once in `object`, an object of `value`.
  bool repeated(const nlohmann::json& object, const std::string& key) const;
  // The same by path, e.g. "/users/0/id".
  bool repeated(const Pointer& key) const;

  // Keys given more than once, by the address of the map that holds them: an object's map stays
  // where it is while the tree is built and moved, so recording a repeat costs no path.
  std::set<std::pair<const nlohmann::json::object_t*, std::string>> repeats;
  // Values that a later occurrence of their key replaced, kept so that no map address of this
  // document is ever reused by another object while the document lives.
  std::vector<nlohmann::json> replaced;

  // Whether numbers out of range were read as null (Numbers::out_of_range_as_null only).
  bool numbers_dropped = false;
};

// Objects and arrays nest at most this deep. The bodies the client reads nest a few levels;
// a deeper document is refused before it is built, since a tree of nested arrays costs some 75
// times the bytes of its text (over a gigabyte for the largest body the client reads).
inline constexpr std::size_t MAX_NESTING = 512;

// What becomes of a number no double holds (1e400, a run of 400 digits).
enum class Numbers {
  // The whole text is refused: for answers of servers, which the client takes whole or not at all.
  refuse_out_of_range,
  // Read as null, and so are the tokens NaN, Infinity and -Infinity that some JSON writers put
  // for such numbers: for the client's own files, where one bad value must not cost the rest.
  out_of_range_as_null,
};

// nullopt when the text is not exactly one JSON value (trailing text, comments and invalid
// syntax all count as invalid), or nests deeper than MAX_NESTING.
std::optional<Document> parse_strict(std::string_view text, Numbers numbers = Numbers::refuse_out_of_range);

// Reads the fields of one object of a Document. Every failed expectation (absent required key,
// wrong type, a read key given twice) marks the reader failed; the caller checks ok() at the end.
class ObjectReader {
 public:
  // A reader that has already failed when `value` is not an object.
  ObjectReader(const Document& document, const nlohmann::json& value, Pointer path);

  enum class Presence {
    required,  // present and of the type
    optional,  // absent, or of the type
    nullable,  // absent, null, or of the type
  };

  // nullopt when absent or null (as allowed by `presence`) or on failure.
  std::optional<std::string> string(const std::string& key, Presence presence);
  std::optional<double> number(const std::string& key, Presence presence);
  // The value when it is an object (or array); nullptr when absent or null, or on failure.
  const nlohmann::json* object(const std::string& key, Presence presence);
  const nlohmann::json* array(const std::string& key, Presence presence);

  // A reader for an object nested in this one (at `key`, or at `key`/`index` inside an array).
  ObjectReader nested(const nlohmann::json& value, const std::string& key) const;
  ObjectReader nested(const nlohmann::json& value, const std::string& key, std::size_t index) const;

  bool ok() const { return ok_; }
  void refuse() { ok_ = false; }

 private:
  // The key's value, nullptr when absent; fails on a repeated key.
  const nlohmann::json* find(const std::string& key);
  // Applies `presence` to a found value; returns whether a value of the wanted type is there.
  bool check(const nlohmann::json* value, Presence presence, bool type_matches);

  const Document& document_;
  const nlohmann::json& value_;
  Pointer path_;
  bool ok_;
};

}  // namespace tovanu::json
