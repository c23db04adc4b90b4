#include "json/strict.h"

#include <vector>

namespace tovanu::json {

namespace {

// One open object or array while parsing; its current key or index leads to the open child.
struct Frame {
  bool is_object = false;
  std::set<std::string> keys;
  std::string key;
  std::size_t index = 0;
};

}  // namespace

std::optional<Document> parse_strict(std::string_view text) {
  Document document;
  std::vector<Frame> open;

  const auto finished_value = [&open] {
    if (!open.empty() && !open.back().is_object) ++open.back().index;
  };

  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start:
        open.emplace_back().is_object = true;
        break;
      case Event::array_start:
        open.emplace_back();
        break;
      case Event::key: {
        Frame& top = open.back();
        top.key = parsed.get<std::string>();
        if (!top.keys.insert(top.key).second) {
          Pointer where;
          for (std::size_t i = 0; i + 1 < open.size(); ++i) {
            if (open[i].is_object) {
              where /= open[i].key;
            } else {
              where /= open[i].index;
            }
          }
          where /= top.key;
          document.repeated_keys.insert(where.to_string());
        }
        break;
      }
      case Event::object_end:
      case Event::array_end:
        open.pop_back();
        finished_value();
        break;
      case Event::value:
        finished_value();
        break;
    }
    return true;
  };

  document.value = nlohmann::json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false,
                                         /*ignore_comments=*/false);
  if (document.value.is_discarded()) return std::nullopt;
  return document;
}

ObjectReader::ObjectReader(const Document& document, const nlohmann::json& value, Pointer path)
    : document_(document), value_(value), path_(std::move(path)), ok_(value.is_object()) {}

const nlohmann::json* ObjectReader::find(const std::string& key) {
  if (!ok_) return nullptr;
  if (document_.repeated(path_ / key)) {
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
