// SPDX-License-Identifier: GPL-3.0-or-later
#include "json/strict.h"

#include <glib.h>

#include <cmath>
#include <vector>

namespace tovanu::json {

namespace {

using nlohmann::json;

// Builds the tree from the parser's events, as nlohmann's own builder does, and records repeated
// keys on the way. Not nlohmann's callback builder: after every closed object or array that one
// searches the whole parent for discarded values, which makes a long array of objects cost
// quadratic time (minutes for a profile of a few hundred thousand accounts).
class Builder final : public nlohmann::json_sax<json> {
 public:
  explicit Builder(Document& document) : document_(document) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t& value) override { return put(json::binary(std::move(value))); }

  bool start_object(std::size_t) override {
    if (open_.size() >= MAX_NESTING) return false;
    open_.push_back(place(json::object()));
    return true;
  }
  bool key(string_t& name) override {
    auto& object = *open_.back()->get_ptr<json::object_t*>();
    auto [it, inserted] = object.try_emplace(name);
    if (!inserted) {
      document_.repeats.emplace(&object, name);
      document_.replaced.push_back(std::move(it->second));
      it->second = json();
    }
    slot_ = &it->second;
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (open_.size() >= MAX_NESTING) return false;
    open_.push_back(place(json::array()));
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Puts a value where the text has it: the root, the end of the open array, or the slot of the
  // open object's last key.
  json* place(json value) {
    if (open_.empty()) {
      document_.value = std::move(value);
      return &document_.value;
    }
    json* parent = open_.back();
    if (parent->is_array()) {
      auto& items = *parent->get_ptr<json::array_t*>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool put(json value) {
    place(std::move(value));
    return true;
  }

  Document& document_;
  std::vector<json*> open_;  // the open objects and arrays, innermost last
  json* slot_ = nullptr;     // where the value of the open object's last key goes
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `token` is a number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < token.size() && is_digit(token[i])) ++i;
    return i > start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.' && (++i, !digits())) return false;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// A value token that the parser would refuse for its range: a number no double holds, or a
// name some writers give such numbers.
bool out_of_range(std::string_view token) {
  if (token == "NaN" || token == "Infinity" || token == "-Infinity") return true;
  if (!is_json_number(token)) return false;
  // Rounds as the parser does; only an overflow is out of range (an underflow reads as zero).
  return std::isinf(g_ascii_strtod(std::string(token).c_str(), nullptr));
}

// The text with every number token out of range replaced by null, in one pass; nullopt when
// there is none. A token is replaced only whole and outside strings, so text that was not JSON
// for another reason stays invalid.
std::optional<std::string> null_out_of_range(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  auto token_char = [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.';
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (!token_char(c)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && token_char(text[i])) ++i;
    if (!out_of_range(text.substr(start, i - start))) continue;
    out.append(text.substr(copied, start - copied));
    out += "null";
    copied = i;
    changed = true;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::optional<Document> parse_strict(std::string_view text, Numbers numbers) {
  Document document;
  std::optional<std::string> nulled;
  if (numbers == Numbers::out_of_range_as_null && (nulled = null_out_of_range(text))) {
    text = *nulled;
    document.numbers_dropped = true;
  }
  Builder builder(document);
  // Strict: the value must be followed by nothing but white space. Comments are invalid.
  const bool parsed = json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) return std::nullopt;
  return document;
}

bool Document::repeated(const nlohmann::json& object, const std::string& key) const {
  const auto* map = object.get_ptr<const nlohmann::json::object_t*>();
  return map != nullptr && repeats.contains({map, key});
}

bool Document::repeated(const Pointer& key) const {
  if (key.empty()) return false;
  try {
    return repeated(value.at(key.parent_pointer()), key.back());
  } catch (const nlohmann::json::exception&) {
    return false;  // no such object
  }
}

ObjectReader::ObjectReader(const Document& document, const nlohmann::json& value, Pointer path)
    : document_(document), value_(value), path_(std::move(path)), ok_(value.is_object()) {}

const nlohmann::json* ObjectReader::find(const std::string& key) {
  if (!ok_) return nullptr;
  if (document_.repeated(value_, key)) {
    ok_ = false;
    return nullptr;
  }
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

bool ObjectReader::check(const nlohmann::json* value, Presence presence, bool type_matches) {
  if (!ok_) return false;
  if (value == nullptr) {
    if (presence == Presence::required) ok_ = false;
    return false;
  }
  if (type_matches) return true;
  if (!(value->is_null() && presence == Presence::nullable)) ok_ = false;
  return false;
}

std::optional<std::string> ObjectReader::string(const std::string& key, Presence presence) {
  const auto* value = find(key);
  if (!check(value, presence, value != nullptr && value->is_string())) return std::nullopt;
  return value->get<std::string>();
}

std::optional<double> ObjectReader::number(const std::string& key, Presence presence) {
  const auto* value = find(key);
  if (!check(value, presence, value != nullptr && value->is_number())) return std::nullopt;
  return value->get<double>();
}

const nlohmann::json* ObjectReader::object(const std::string& key, Presence presence) {
  const auto* value = find(key);
  return check(value, presence, value != nullptr && value->is_object()) ? value : nullptr;
}

const nlohmann::json* ObjectReader::array(const std::string& key, Presence presence) {
  const auto* value = find(key);
  return check(value, presence, value != nullptr && value->is_array()) ? value : nullptr;
}

ObjectReader ObjectReader::nested(const nlohmann::json& value, const std::string& key) const {
  return ObjectReader(document_, value, path_ / key);
}

ObjectReader ObjectReader::nested(const nlohmann::json& value, const std::string& key, std::size_t index) const {
  return ObjectReader(document_, value, path_ / key / index);
}

}  // namespace tovanu::json
