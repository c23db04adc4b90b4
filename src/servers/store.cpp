// SPDX-License-Identifier: GPL-3.0-or-later
#include "servers/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "json/strict.h"
#include "util/file.h"
#include "util/log.h"

namespace tovanu::servers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Presence = tovanu::json::ObjectReader::Presence;

constexpr const char* APP_ID = "social.tovanu.Desktop";

std::string os_error(const std::string& what, const fs::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

// Never throws: strings the client did not read as UTF-8 are written with replacement characters.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string quoted(const std::string& text) { return compact(json(text)); }

// A save killed between mkstemp and rename leaves "<name>.XXXXXX" (or "<name>.bak.XXXXXX")
// beside the file. Only one client runs at a time, and a save takes milliseconds, so such a file
// that is a minute old belongs to no save in progress: it is removed when the store opens.
void remove_unfinished_saves(const fs::path& file) {
  using namespace std::chrono_literals;
  std::error_code ec;
  const std::string name = file.filename().string();
  auto is_temp_name = [&](const std::string& candidate) {
    for (const std::string& base : {name + ".", name + ".bak."}) {
      if (candidate.size() != base.size() + 6 || !candidate.starts_with(base)) continue;
      bool random_part = true;
      for (char c : candidate.substr(base.size()))
        random_part = random_part && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
      if (random_part) return true;
    }
    return false;
  };
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
    if (!is_temp_name(entry.path().filename().string())) continue;
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
    auto modified = entry.last_write_time(entry_ec);
    if (entry_ec || now - modified < 1min) continue;
    if (fs::remove(entry.path(), entry_ec)) log_line("removed an unfinished save " + entry.path().string());
  }
}

// A record's zoom: a positive finite number, or none. Anything else there (a later version's form,
// a hand edit) is dropped rather than making the whole list unreadable.
std::optional<double> read_zoom(tovanu::json::ObjectReader& record) {
  tovanu::json::ObjectReader probe = record;
  auto zoom = probe.number("zoom", Presence::nullable);
  if (!probe.ok() || !zoom || !std::isfinite(*zoom) || *zoom <= 0) return std::nullopt;
  return zoom;
}

// A record's notification switch: only an explicit false turns it off; anything else there is
// read as on rather than making the whole list unreadable.
bool read_notifications(const json& record) {
  auto it = record.find("notifications");
  return !(it != record.end() && it->is_boolean() && !it->get<bool>());
}

// The keys of a server's record that this version reads and writes itself.
bool is_record_key(std::string_view key) {
  return key == "origin" || key == "title" || key == "last_url" || key == "zoom" || key == "notifications";
}

// Reads the two keys the client owns. False when they cannot be read unambiguously.
bool read_list(const tovanu::json::Document& document, ServerList& list) {
  tovanu::json::ObjectReader top(document, document.value, tovanu::json::Pointer());
  if (const json* servers = top.array("servers", Presence::optional)) {
    for (std::size_t i = 0; i < servers->size(); ++i) {
      auto record = top.nested((*servers)[i], "servers", i);
      auto origin = record.string("origin", Presence::required);
      auto title = record.string("title", Presence::required);
      auto last_url = record.string("last_url", Presence::nullable);
      if (!record.ok()) return false;
      list.servers.push_back(Server{.origin = std::move(*origin),
                                    .title = std::move(*title),
                                    .last_url = std::move(last_url),
                                    .zoom = read_zoom(record)});
      list.servers.back().notifications = read_notifications((*servers)[i]);
      for (const auto& [key, value] : (*servers)[i].get_ref<const json::object_t&>())
        if (!is_record_key(key)) list.servers.back().other_keys.emplace(key, compact(value));
    }
  }
  if (!top.ok()) return false;
  // Any value of "current" may stand there (only a listed origin counts), but not two of them.
  if (document.repeated(document.value, "current")) return false;
  auto current = document.value.find("current");
  if (current != document.value.end() && current->is_string()) {
    const auto& origin = current->get_ref<const std::string&>();
    for (const auto& server : list.servers)
      if (server.origin == origin) list.current = origin;
  }
  return true;
}

}  // namespace

StoreContent parse_store(std::string_view bytes) {
  StoreContent content;
  if (bytes.empty()) return content;
  // The strict reader refuses nesting past its limit before building anything, so a deep file
  // costs no more than its bytes, and it records repeated keys instead of keeping the last one.
  // A number out of range is the one flaw read past: it costs its key, not the list.
  auto document = tovanu::json::parse_strict(bytes, tovanu::json::Numbers::out_of_range_as_null);
  if (!document || !document->value.is_object()) {
    content.readable = false;
    return content;
  }
  content.numbers_dropped = document->numbers_dropped;
  for (const auto& [key, value] : document->value.get_ref<const json::object_t&>())
    if (key != "servers" && key != "current") content.other_keys.emplace(key, compact(value));
  content.readable = read_list(*document, content.list);
  if (!content.readable) content.list = {};
  return content;
}

std::string store_text(const ServerList& list, const std::map<std::string, std::string>& other_keys) {
  std::string text = "{\n  \"servers\": [";
  for (std::size_t i = 0; i < list.servers.size(); ++i) {
    const auto& server = list.servers[i];
    text += i == 0 ? "\n    " : ",\n    ";
    text += "{\"origin\": " + quoted(server.origin) + ", \"title\": " + quoted(server.title);
    if (server.last_url) text += ", \"last_url\": " + quoted(*server.last_url);
    if (server.zoom) text += ", \"zoom\": " + compact(json(*server.zoom));
    if (!server.notifications) text += ", \"notifications\": false";
    for (const auto& [key, value] : server.other_keys)
      if (!is_record_key(key)) text += ", " + quoted(key) + ": " + value;
    text += "}";
  }
  text += list.servers.empty() ? "]" : "\n  ]";
  text += ",\n  \"current\": " + (list.current ? quoted(*list.current) : std::string("null"));
  for (const auto& [key, value] : other_keys) {
    if (key == "servers" || key == "current") continue;
    text += ",\n  " + quoted(key) + ": " + value;
  }
  text += "\n}\n";
  return text;
}

Store::Store(fs::path file) : file_(std::move(file)) {}

const StoreContent& Store::open() {
  std::lock_guard lock(mutex_);
  open_locked();
  return content_;
}

void Store::open_locked() {
  if (opened_) return;
  opened_ = true;
  remove_unfinished_saves(file_);
  if (auto target = link_target(file_); target && *target != file_) remove_unfinished_saves(*target);
  auto bytes = read_small_file(file_, STORE_MAX_BYTES);
  if (!bytes) {
    // Missing or unreadable: start empty. Not a file of ours: say so. Too large: keep it too.
    using Kind = FileRefusal::Kind;
    if (bytes.error().kind == Kind::not_regular || bytes.error().kind == Kind::too_large)
      log_line("ignored the server list in " + file_.string() + ": " + bytes.error().text);
    if (bytes.error().kind == Kind::too_large) keep_ = Keep::file;
    return;
  }
  original_bytes_ = std::move(*bytes);
  content_ = parse_store(original_bytes_);
  if (!content_.readable || content_.numbers_dropped) {
    keep_ = Keep::bytes;
  } else {
    original_bytes_ = {};
  }
}

Status Store::keep_original() {
  auto backup = file_;
  backup += ".bak";
  if (keep_ == Keep::bytes) {
    auto kept = write_file_atomically(backup, original_bytes_);
    if (!kept) return kept;
    log_line(std::string(content_.readable ? "kept the server list with numbers out of range as "
                                           : "kept the unreadable server list as ") +
             backup.string());
  } else if (keep_ == Keep::file) {
    // Renamed, not copied: the file is large. Beside the link's target, as a rename cannot cross
    // file systems.
    auto target = link_target(file_);
    if (!target) return fail(target.error());
    if (*target != file_) (backup = *target) += ".bak";
    if (::rename(target->c_str(), backup.c_str()) != 0 && errno != ENOENT)
      return fail(os_error("cannot move aside", *target, errno));
    log_line("kept the server list that was too large to read as " + backup.string());
  }
  keep_ = Keep::nothing;
  original_bytes_ = {};
  return {};
}

Status Store::save(const ServerList& list) {
  Status result;
  std::function<void(const Status&)> hook;
  {
    std::lock_guard lock(mutex_);
    open_locked();
    result = keep_original();
    // Never overwrite the only copy of what could not be read.
    if (result) result = write_file_atomically(file_, store_text(list, content_.other_keys));
    hook = hook_;
  }
  if (hook) hook(result);
  return result;
}

void Store::on_save(std::function<void(const Status&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

fs::path data_directory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return fs::path(xdg) / APP_ID;
  const char* home = std::getenv("HOME");
  fs::path base = (home && *home) ? fs::path(home) : fs::path("/tmp");
  return base / ".local" / "share" / APP_ID;
}

}  // namespace tovanu::servers
