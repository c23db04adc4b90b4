// SPDX-License-Identifier: GPL-3.0-or-later
#include "servers/removals.h"

#include <algorithm>
#include <utility>

#include "util/i18n.h"

namespace tovanu::servers {

std::string undo_gone_message() { return _("The removal can no longer be undone."); }

Removals::Removals(Registry& registry, MainLoop& loop) : registry_(registry), loop_(loop) {}

void Removals::remove(const std::string& origin, std::function<void(Result<Removed>)> saved) {
  const ServerList before = registry_.list();
  auto it = std::find_if(before.servers.begin(), before.servers.end(),
                         [&](const Server& server) { return server.origin == origin; });
  std::optional<Kept> kept;
  if (it != before.servers.end()) {
    // From now on the removal before this one can no longer be undone.
    kept_.reset();
    window_.cancel();
    kept = Kept{.token = ++last_token_,
                .record = *it,
                .index = static_cast<std::size_t>(it - before.servers.begin()),
                .was_current = before.current == origin,
                .current_after = std::nullopt};
  }
  registry_.remove(origin, [this, alive = alive_.watch(), kept = std::move(kept),
                            saved = std::move(saved)](Result<ServerList> result) mutable {
    if (!alive) return;
    if (!result) {
      if (saved) saved(fail(result.error()));
      return;
    }
    std::optional<std::uint64_t> token;
    // A later removal, begun before this one was on disk, has taken its place.
    if (kept && kept->token == last_token_) {
      token = kept->token;
      kept->current_after = result->current;
      kept_ = std::move(kept);
      window_ = Timer(loop_, UNDO_WINDOW, [this] { kept_.reset(); });
    }
    if (saved) saved(Removed{std::move(*result), token});
  });
}

Status Removals::undo(std::uint64_t token, std::function<void(Status)> saved) {
  if (!kept_ || kept_->token != token) return fail(undo_gone_message());
  Kept kept = std::move(*kept_);
  kept_.reset();
  window_.cancel();
  if (registry_.contains(kept.record.origin)) return fail(listed_message(kept.record.origin));
  // Current again only where the user has not chosen another server since the removal.
  const bool current = kept.was_current && registry_.list().current == kept.current_after;
  registry_.restore(std::move(kept.record), kept.index, current, std::move(saved));
  return {};
}

}  // namespace tovanu::servers
