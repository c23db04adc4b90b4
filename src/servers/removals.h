// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Removals the user may take back. A removal keeps the record it took out of the list (every key
// it held, those this version does not know included), where it stood and whether it was
// current; for UNDO_WINDOW after the removal was answered, an undo that names its token puts it
// back. The page never hands a record over: it names one that the client kept.
//
// Only the latest removal can be undone: a second removal ends the first one's window, as its
// "… removed" bar gives way to the new one. An undo puts the record back at the place it had,
// or at the end when the list has grown shorter since; it is current again when it was current
// and no other server has been chosen since. It is refused when its server was added again in
// the meantime: the record that stands there now is the user's newer choice.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "servers/server_list.h"
#include "util/alive.h"
#include "util/main_loop.h"
#include "util/result.h"

namespace tovanu::servers {

inline constexpr std::chrono::seconds UNDO_WINDOW{10};

// "The removal can no longer be undone.": a token that is not the latest removal's, or whose
// window has ended.
std::string undo_gone_message();

class Removals {
 public:
  Removals(Registry& registry, MainLoop& loop);
  Removals(const Removals&) = delete;
  Removals& operator=(const Removals&) = delete;

  struct Removed {
    ServerList list;                     // right after the removal
    std::optional<std::uint64_t> token;  // none when nothing was listed under the origin
  };

  // Removes the server (Registry::remove) and keeps its record for an undo under the token the
  // answer gives, once the removal is on disk. A failed write gives its error and no token.
  void remove(const std::string& origin, std::function<void(Result<Removed>)> saved);

  // Puts the record of the removal `token` back (Registry::restore; `saved` as for its add).
  // Refuses at once, changing nothing and never calling `saved`, when the token is not the latest
  // removal's, its window has ended, or its server is listed again; the record is then given up.
  Status undo(std::uint64_t token, std::function<void(Status)> saved);

 private:
  struct Kept {
    std::uint64_t token;
    Server record;
    std::size_t index;
    bool was_current;
    std::optional<std::string> current_after;  // what the removal left current
  };

  Registry& registry_;
  MainLoop& loop_;
  std::uint64_t last_token_ = 0;
  std::optional<Kept> kept_;
  Timer window_;
  Alive alive_;
};

}  // namespace tovanu::servers
