#pragma once
// The JSON key-value file that holds the server list (servers.json). It is read once, kept in
// memory, and rewritten whole, atomically, on every save. Keys it does not know survive rewrites.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace tovanu::servers {

class Store {
 public:
  explicit Store(std::filesystem::path file);

  const std::filesystem::path& path() const { return file_; }

  // Reads the file on the first call; later calls reuse the memory copy. A missing or unreadable
  // file gives an empty store, which is not an error.
  Status open();

  std::optional<nlohmann::json> get(const std::string& key);
  void set(const std::string& key, nlohmann::json value);

  // Writes the whole store to its file now: a temporary file in the same directory, flushed,
  // then renamed over the old one, so a crash never leaves a half-written list.
  Status save();

  // The file held something the client cannot read; its bytes are copied beside it before the
  // first rewrite, so the user's list can still be recovered by hand.
  void keep_unreadable_file();

 private:
  void open_locked();

  std::filesystem::path file_;
  std::mutex mutex_;
  bool opened_ = false;
  nlohmann::json data_ = nlohmann::json::object();
  bool keep_unreadable_ = false;
  std::string original_bytes_;
};

// $XDG_DATA_HOME/social.tovanu.Desktop (or ~/.local/share/social.tovanu.Desktop).
std::filesystem::path data_directory();

}  // namespace tovanu::servers
