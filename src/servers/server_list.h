// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The server registry: the remembered servers, in the order the user gave them, and the current one.
// It lives on the main thread; its file is written on a writer thread of its own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "servers/server.h"
#include "servers/store.h"
#include "util/alive.h"
#include "util/latest_writer.h"
#include "util/main_loop.h"
#include "util/result.h"

namespace tovanu::servers {

std::string not_listed_message(const std::string& origin);  // "{} is not in the server list."
std::string listed_message(const std::string& origin);      // "{} is already in the server list."

// Reads the list from the store; never fails: anything unreadable gives an empty list. Reads the
// file: call it at start, before the window exists.
ServerList load_server_list(Store& store);

// The longest URL kept as a server's last page; a page may make its URL as long as it likes, and
// the server's page would open at it again at every start.
inline constexpr std::size_t LAST_URL_MAX = 8 * 1024;

// Whether `url` may stand as the last page of the server at `origin`: a URL of that very origin,
// at most LAST_URL_MAX bytes long.
bool is_own_last_url(const std::string& origin, const std::string& url);

// A server's page and where it was, for record_last_pages.
struct LastPage {
  std::string origin;
  std::string url;
};

// How long the writes of frequent changes (opening a server, recording last pages) are held back,
// so that a burst of them costs one write.
inline constexpr std::chrono::milliseconds COALESCED_WRITE_DELAY{500};

// The managed registry. Main thread only. Every change applies to memory at once; the file
// follows on the writer thread. Servers are found by their record's origin text (Server::origin);
// a url::Origin names one by its str().
class Registry {
 public:
  // What the parts that follow the list hear, right after the memory has changed (the file follows
  // on its own). Any member may be empty. A listener may read the registry and change it; the
  // changes it makes are announced in turn.
  struct Listener {
    std::function<void(const Server&)> added = {};                // appended by add, or put back by restore
    std::function<void(const std::string& origin)> removed = {};  // whether or not it was current
    std::function<void()> reordered = {};                         // the same servers in another order
    std::function<void()> switched = {};                          // list().current is another, or none
  };

  Registry(Store& store, ServerList initial, MainLoop& loop);
  // Writes what is pending, then ends the writer thread. Answers still due are dropped.
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  ServerList list() const { return list_; }
  std::size_t count() const { return list_.servers.size(); }
  bool contains(const std::string& origin) const { return find(origin).has_value(); }
  std::optional<Server> find(const std::string& origin) const;

  // `saved` runs later, on the main thread, once a write holding this change has ended: with
  // nothing when it is on disk, or with the write's error text. Never after ~Registry.
  void add(const std::string& origin, const std::string& title, std::function<void(Status)> saved);
  // `saved` gets the list as it was right after the removal, or the write's error text.
  void remove(const std::string& origin, std::function<void(Result<ServerList>)> saved);
  // Puts a listed server at `index` of the list (the end when past it), the others keeping their
  // order; `saved` as for add. Fails at once (nothing written) when the origin is not listed.
  void move(const std::string& origin, std::size_t index, std::function<void(Status)> saved);

  // Puts a record back into the list as it was (every key it held) at `index` (the end when past
  // it), and makes it current when `current` says so; `saved` as for add. Fails at once (nothing
  // written) when its origin is listed.
  void restore(Server record, std::size_t index, bool current, std::function<void(Status)> saved);

  // Frequent changes: their write follows COALESCED_WRITE_DELAY after the first of a burst, or
  // sooner with the write of an add or remove. A failed write is logged.
  bool select(const std::string& origin);  // false when the origin is not listed
  // Where the user was in a server: kept only when is_own_last_url says so, under that server
  // alone; otherwise the server keeps the last page it had.
  void record_last_page(const std::string& origin, const std::string& url);
  void record_last_pages(const std::vector<LastPage>& pages);
  // A server's page zoom; none for the default. False (and nothing written) when the origin is
  // not listed.
  bool set_zoom(const std::string& origin, std::optional<double> zoom);
  // Turns a server's notifications on or off; `saved` as for add. Fails at once (nothing written)
  // when the origin is not listed.
  void set_notifications(const std::string& origin, bool on, std::function<void(Status)> saved);

  // Listeners are heard in the order they subscribed, for as long as the registry lives.
  void subscribe(Listener listener) { listeners_.push_back(std::move(listener)); }

  // Blocks until every change made so far is on disk, or its write failed (then logged). For
  // the exit path.
  void flush();

 private:
  // The kinds of frequent change a write carries, for its failure's log lines.
  enum Change : unsigned { CURRENT = 1, LAST_PAGE = 2, LAST_PAGES = 4, ZOOM = 8 };
  struct Handed {
    std::uint64_t version;
    unsigned changes;
  };
  struct Answer {
    std::uint64_t version;
    std::function<void(const Status&)> run;
  };

  void changed_now(std::function<void(const Status&)> answer);
  void changed_later(Change change);
  void hand_over();
  void written(std::uint64_t version, const Status& result);
  void log_failures(std::uint64_t version, const Status& result);
  bool record(const std::string& origin, const std::string& url);
  template <class Event, class... Args>
  void announce(Event Listener::*event, const Args&... args);

  Store& store_;
  MainLoop& loop_;
  ServerList list_;
  std::uint64_t version_ = 0;   // counts the changes
  unsigned held_changes_ = 0;   // frequent changes not yet handed to the writer
  std::deque<Handed> handed_;   // snapshots handed over whose write has not been reported
  std::deque<Answer> answers_;  // the `saved` callbacks still due, by version
  Timer held_write_;
  std::vector<Listener> listeners_;
  // Posted work holds a weak copy: a destroyed registry's answers never run.
  Alive alive_;
  std::unique_ptr<LatestWriter> writer_;  // last: its thread ends first
};

}  // namespace tovanu::servers
