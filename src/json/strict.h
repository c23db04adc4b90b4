#pragma once
// Strict reading of JSON that comes from servers: exactly one value with nothing after it, and
// a record of every key that an object gives more than once, so that readers can refuse a body
// whose read keys are ambiguous while still accepting repeats of keys they ignore.
#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tovanu::json {

using Pointer = nlohmann::json::json_pointer;

struct Document {
  nlohmann::json value;  // for a repeated key, the last occurrence wins here
  std::set<std::string> repeated_keys;  // JSON Pointers of keys given twice in their object, e.g. "/users/0/id"

  bool repeated(const Pointer& key) const { return repeated_keys.contains(key.to_string()); }
};

// nullopt when the text is not exactly one JSON value (trailing text, comments and invalid
// syntax all count as invalid).
std::optional<Document> parse_strict(std::string_view text);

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
