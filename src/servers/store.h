// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// servers.json, the file that holds the server list. It is read once, at start, and rewritten
// whole and atomically on every save. Keys the client does not own survive rewrites.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "servers/server.h"
#include "util/result.h"

namespace tovanu::servers {

// What a store file holds, as the client reads it.
struct StoreContent {
  ServerList list;
  // False when the file holds something the client cannot read: not one JSON object, nested past
  // the strict reader's limit, a read key given twice in its object, or a record that is not a
  // server. The list is then empty.
  bool readable = true;
  // The top-level keys the client does not own, with their values as compact JSON text.
  std::map<std::string, std::string> other_keys;
  // True when numbers out of range (1e400, NaN) were read as absent: a zoom there is dropped,
  // another key's value becomes null. The rest is read as usual.
  bool numbers_dropped = false;
  bool operator==(const StoreContent&) const = default;
};

// The largest store file read. Far above any list a person keeps; a larger file is left unread
// (and moved aside before the first rewrite), so that it cannot hold up the start.
inline constexpr std::size_t STORE_MAX_BYTES = 16 * 1024 * 1024;

// Reads the bytes of a store file. Empty bytes are an empty store (as a missing file is).
StoreContent parse_store(std::string_view bytes);

// The bytes of a store file holding `list` and the other keys: one record per line, the other
// keys' values as they are given (compact), so a deep value never grows by indentation.
std::string store_text(const ServerList& list, const std::map<std::string, std::string>& other_keys);

class Store {
 public:
  explicit Store(std::filesystem::path file);

  const std::filesystem::path& path() const { return file_; }

  // Reads the file the first time (and removes what killed saves left beside it); later calls
  // return the same content. A missing or unreadable file gives an empty list, not an error; so
  // does one that is not a regular file or is over STORE_MAX_BYTES, which is not even opened.
  const StoreContent& open();

  // Writes `list` and the other keys to the file now: a temporary file in the target's directory,
  // fsynced, renamed over the old one, and the directory fsynced, so a crash never leaves a
  // half-written list. A symbolic link is written through: its final target is replaced, the link
  // stays. Before the first rewrite of a file it could not read, or read only in part (numbers
  // dropped), its bytes are kept as "<file>.bak"; a file too large to read is moved there.
  // Blocks on the disk: the registry calls it on its writer thread.
  Status save(const ServerList& list);

  // For tests: runs after every save, on the thread that saved, with the save's result.
  void on_save(std::function<void(const Status&)> hook);

 private:
  void open_locked();
  // Before the first rewrite: keeps what was there and could not be read whole as "<file>.bak".
  Status keep_original();

  const std::filesystem::path file_;
  std::mutex mutex_;
  bool opened_ = false;
  StoreContent content_;
  // What the first rewrite keeps of the file that was there.
  enum class Keep {
    nothing,
    bytes,  // original_bytes_, read but not (wholly) understood
    file,   // the file itself, never read: it is moved aside
  };
  std::string original_bytes_;
  Keep keep_ = Keep::nothing;
  std::function<void(const Status&)> hook_;
};

// $XDG_DATA_HOME/social.tovanu.Desktop (or ~/.local/share/social.tovanu.Desktop).
std::filesystem::path data_directory();

}  // namespace tovanu::servers
