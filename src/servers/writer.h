// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The thread that writes the server list to its store, so that no save blocks the main thread.
// Snapshots are written one at a time, in the order they were handed over; a snapshot still
// waiting when a newer one comes is dropped, since the newer one holds its changes too.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "servers/server.h"
#include "servers/store.h"
#include "util/result.h"

namespace tovanu::servers {

class Writer {
 public:
  // Runs on the writer thread after each write, with the version written and the result.
  using Written = std::function<void(std::uint64_t version, const Status& result)>;

  Writer(Store& store, Written written);
  ~Writer();  // writes what is waiting, then ends the thread
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Hands over the list as it is at `version`; versions only grow.
  void submit(ServerList list, std::uint64_t version);

  // Whether `version` (or a later one) is on disk, being written, or waiting to be.
  bool covers(std::uint64_t version) const;

  // Blocks until the last write handed over of `version` or a later one has ended; returns its
  // result.
  Status wait(std::uint64_t version);

 private:
  void run();

  Store& store_;
  Written written_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::pair<ServerList, std::uint64_t>> waiting_;
  std::uint64_t writing_ = 0;    // the version being written, 0 when idle
  std::uint64_t attempted_ = 0;  // the last version whose write ended
  std::uint64_t saved_ = 0;      // the last version written successfully
  Status last_result_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace tovanu::servers
