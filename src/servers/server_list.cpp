// SPDX-License-Identifier: GPL-3.0-or-later
#include "servers/server_list.h"

#include <algorithm>
#include <exception>

#include "url/origin.h"
#include "util/i18n.h"
#include "util/log.h"

namespace tovanu::servers {

// Keeps the server list in memory and sends copies of it to be written. A change edits list_,
// raises version_ through changed_now or changed_later, and only then is announced to the
// listeners. Both routes end in hand_over, which gives the writer a snapshot tagged with the
// version it holds. The writer's result is posted back to the main loop, where written settles the
// callbacks and logs for that version and the ones before it. This rests on answers_ and handed_
// staying in version order.
std::string not_listed_message(const std::string& origin) {
  return fill(_("{server} is not in the server list."), {{"server", origin}});
}
std::string listed_message(const std::string& origin) {
  return fill(_("{server} is already in the server list."), {{"server", origin}});
}

ServerList load_server_list(Store& store) { return store.open().list; }

bool is_own_last_url(const std::string& origin, const std::string& url) {
  // The length is checked before parsing: 8192 bytes pass, 8193 are refused unparsed.
  if (url.size() > LAST_URL_MAX) return false;
  auto of = url::Origin::of(url);
  return of && *of == origin;
}

Registry::Registry(Store& store, ServerList initial, MainLoop& loop)
    : store_(store), loop_(loop), list_(std::move(initial)) {
  writer_ = std::make_unique<LatestWriter>([this, alive = alive_.watch()](std::uint64_t version, const Status& result) {
    loop_.post([this, alive, version, result] {
      if (!alive) return;  // an answer may end the registry: nothing of it is held across the call
      written(version, result);
    });
  });
}

Registry::~Registry() { flush(); }

std::optional<Server> Registry::find(const std::string& origin) const {
  for (const auto& server : list_.servers)
    if (server.origin == origin) return server;
  return std::nullopt;
}

// `event` picks which callback of each listener to run. The size is read again on each turn, so a
// listener subscribed during the loop hears this event too. Arguments go by reference, so callers
// pass a copy of anything a listener's change could move or destroy.
template <class Event, class... Args>
void Registry::announce(Event Listener::*event, const Args&... args) {
  // By index: a listener may subscribe another.
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    // A copy: the listener may change the registry, and with it this vector.
    if (auto heard = listeners_[i].*event) heard(args...);
  }
}

// Adding a listed origin keeps its record, title included, and only makes it current; the list is
// written all the same.
void Registry::add(const std::string& origin, const std::string& title, std::function<void(Status)> saved) {
  auto& servers = list_.servers;
  bool listed = std::any_of(servers.begin(), servers.end(), [&](const Server& s) { return s.origin == origin; });
  if (!listed) servers.push_back(Server{.origin = origin, .title = title});
  bool switched = list_.current != origin;
  list_.current = origin;
  changed_now([saved = std::move(saved)](const Status& result) {
    if (saved) saved(result);
  });
  if (!listed) announce(&Listener::added, Server(servers.back()));
  if (switched) announce(&Listener::switched);
}

void Registry::remove(const std::string& origin, std::function<void(Result<ServerList>)> saved) {
  auto& servers = list_.servers;
  auto it = std::find_if(servers.begin(), servers.end(), [&](const Server& s) { return s.origin == origin; });
  const bool listed = it != servers.end();
  const auto current_before = list_.current;
  if (listed) {
    // Taken before erase, which invalidates `it`.
    auto index = static_cast<std::size_t>(it - servers.begin());
    servers.erase(it);
    if (list_.current == origin) {
      // The server that slid into the gap becomes current, or the new last one. With A, B, C:
      // removing current B (index 1) selects C; removing current C (index 2, clamped to 1) selects
      // B.
      if (servers.empty())
        list_.current.reset();
      else
        list_.current = servers[std::min(index, servers.size() - 1)].origin;
    }
  }
  // `after` is copied now, so changes made before the write ends don't show in the answer. An
  // origin that is not listed still gets a write and an answer, but no event.
  changed_now([saved = std::move(saved), after = list_](const Status& result) {
    if (!saved) return;
    if (result)
      saved(after);
    else
      saved(fail(result.error()));
  });
  if (listed) announce(&Listener::removed, std::string(origin));
  if (list_.current != current_before) announce(&Listener::switched);
}

void Registry::move(const std::string& origin, std::size_t index, std::function<void(Status)> saved) {
  auto& servers = list_.servers;
  auto it = std::find_if(servers.begin(), servers.end(), [&](const Server& s) { return s.origin == origin; });
  if (it == servers.end()) {
    if (saved) saved(fail(not_listed_message(origin)));
    return;
  }
  const auto from = static_cast<std::size_t>(it - servers.begin());
  // `index` is the final position. The list holds at least the found server, so size() - 1 cannot
  // wrap.
  const std::size_t to = std::min(index, servers.size() - 1);
  // Rotating only the span between the two places shifts the others by one. In A, B, C, D, moving
  // A to 2 gives B, C, A, D; moving D to 1 gives A, D, B, C.
  if (from < to)
    std::rotate(servers.begin() + static_cast<std::ptrdiff_t>(from),
                servers.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                servers.begin() + static_cast<std::ptrdiff_t>(to) + 1);
  else if (to < from)
    std::rotate(servers.begin() + static_cast<std::ptrdiff_t>(to), servers.begin() + static_cast<std::ptrdiff_t>(from),
                servers.begin() + static_cast<std::ptrdiff_t>(from) + 1);
  // Also reached when the place is unchanged, so `saved` still gets its answer; only the event is
  // skipped.
  changed_now([saved = std::move(saved)](const Status& result) {
    if (saved) saved(result);
  });
  if (from != to) announce(&Listener::reordered);
}

void Registry::restore(Server record, std::size_t index, bool current, std::function<void(Status)> saved) {
  if (contains(record.origin)) {
    if (saved) saved(fail(listed_message(record.origin)));
    return;
  }
  auto& servers = list_.servers;
  // Clamped to size(), not size() - 1, because inserting at the end is allowed: with three
  // servers, index 9 becomes 3.
  const auto at = servers.begin() + static_cast<std::ptrdiff_t>(std::min(index, servers.size()));
  const Server& restored = *servers.insert(at, std::move(record));
  const bool switched = current && list_.current != restored.origin;
  if (switched) list_.current = restored.origin;
  changed_now([saved = std::move(saved)](const Status& result) {
    if (saved) saved(result);
  });
  // `restored` points into the vector, so it is copied before a listener can change the list, and
  // not used afterwards.
  announce(&Listener::added, Server(restored));
  if (switched) announce(&Listener::switched);
}

bool Registry::select(const std::string& origin) {
  bool found = find(origin).has_value();
  bool switched = found && list_.current != origin;
  if (found) list_.current = origin;
  changed_later(CURRENT);  // written either way, as every change of the registry is
  if (switched) announce(&Listener::switched);
  return found;
}

// Changes memory only; the callers schedule the write, so a batch of pages counts as one change.
bool Registry::record(const std::string& origin, const std::string& url) {
  if (!is_own_last_url(origin, url)) return false;
  for (auto& server : list_.servers) {
    if (server.origin == origin) {
      server.last_url = url;
      return true;
    }
  }
  return false;
}

void Registry::record_last_page(const std::string& origin, const std::string& url) {
  record(origin, url);
  changed_later(LAST_PAGE);
}

void Registry::record_last_pages(const std::vector<LastPage>& pages) {
  for (const auto& page : pages) record(page.origin, page.url);
  changed_later(LAST_PAGES);
}

bool Registry::set_zoom(const std::string& origin, std::optional<double> zoom) {
  for (auto& server : list_.servers) {
    if (server.origin != origin) continue;
    // An unchanged zoom counts as success but schedules no write.
    if (server.zoom == zoom) return true;
    server.zoom = zoom;
    changed_later(ZOOM);
    return true;
  }
  return false;
}

void Registry::set_notifications(const std::string& origin, bool on, std::function<void(Status)> saved) {
  auto it =
      std::find_if(list_.servers.begin(), list_.servers.end(), [&](const Server& s) { return s.origin == origin; });
  if (it == list_.servers.end()) {
    if (saved) saved(fail(not_listed_message(origin)));
    return;
  }
  it->notifications = on;
  changed_now([saved = std::move(saved)](const Status& result) {
    if (saved) saved(result);
  });
}

void Registry::changed_now(std::function<void(const Status&)> answer) {
  ++version_;
  // Queued under the version that hand_over is about to submit, so the report for that snapshot
  // finds it.
  answers_.push_back(Answer{version_, std::move(answer)});
  hand_over();  // carries the held changes too
}

void Registry::changed_later(Change change) {
  ++version_;
  held_changes_ |= change;
  // An armed timer is not restarted, so steady changes cannot postpone the write. Changes at 0,
  // 200 and 400 ms share one write at about 500 ms, as the list is copied only when the timer
  // fires.
  if (held_write_.armed()) return;
  held_write_ = Timer(loop_, COALESCED_WRITE_DELAY, [this] { hand_over(); });
}

void Registry::hand_over() {
  held_write_ = Timer();
  // The held kinds move to this snapshot and are cleared, so a later write does not report them
  // again.
  handed_.push_back(Handed{version_, std::exchange(held_changes_, 0)});
  // The list is captured by value, so the job never reads list_ while the main thread changes it.
  // The store is captured by reference and must outlive the job.
  writer_->submit(
      [&store = store_, list = list_]() -> Status {
        // Turns a throw into a failed Status, so it reaches the callbacks and the log like any
        // other write error.
        try {
          return store.save(list);
        } catch (const std::exception& error) {
          return fail("cannot write " + store.path().string() + ": " + error.what());
        }
      },
      version_);
}

void Registry::flush() {
  if (version_ == 0) return;                    // nothing changed since the list was loaded
  if (!writer_->covers(version_)) hand_over();  // held back, or its write failed: try now
  // Logging here empties handed_ up to this version, so the posted report does not log the same
  // failure twice. Callbacks are not run here; they wait for that report.
  log_failures(version_, writer_->wait(version_).value_or(fail("the server list was not handed to the writer")));
}

void Registry::written(std::uint64_t version, const Status& result) {
  log_failures(version, result);
  std::vector<Answer> due;
  // A snapshot holds the whole list, so its result also settles earlier versions. With answers due
  // for 3, 4 and 6, a report for 5 runs the first two. They are moved out first because an answer
  // may change the registry and queue another.
  while (!answers_.empty() && answers_.front().version <= version) {
    due.push_back(std::move(answers_.front()));
    answers_.pop_front();
  }
  // An answer may end the registry (the client closing): the rest then never run.
  const Alive::Watch alive = alive_.watch();
  for (auto& answer : due) {
    if (!alive) return;
    answer.run(result);
  }
}

void Registry::log_failures(std::uint64_t version, const Status& result) {
  unsigned changes = 0;
  // Entries are removed on success too, or a later failure would blame changes already saved. If 2
  // (CURRENT) and 5 (ZOOM) are waiting and 5 fails, the bits combine to 9 and both lines are
  // logged. Changes made through changed_now set no bit, as their callback gets the error.
  while (!handed_.empty() && handed_.front().version <= version) {
    changes |= handed_.front().changes;
    handed_.pop_front();
  }
  if (result) return;
  if (changes & CURRENT) log_line("cannot save the current server: " + result.error());
  if (changes & LAST_PAGE) log_line("cannot save the last page: " + result.error());
  if (changes & LAST_PAGES) log_line("cannot save the last pages: " + result.error());
  if (changes & ZOOM) log_line("cannot save the zoom: " + result.error());
}

}  // namespace tovanu::servers
