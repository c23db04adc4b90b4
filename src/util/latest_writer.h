// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A thread of its own that writes a file's newest content, so that no save blocks the main thread.
// Writes run one at a time, in the order they were handed over; a write still waiting when a newer
// one comes is dropped, since the newer one holds its changes too.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "util/result.h"

namespace tovanu {

class LatestWriter {
 public:
  // Writes one content; runs on the writer thread.
  using Write = std::function<Status()>;
  // Runs on the writer thread after each write, with the version written and the result.
  using Written = std::function<void(std::uint64_t version, const Status& result)>;

  explicit LatestWriter(Written written = nullptr);
  ~LatestWriter();  // writes what is waiting, then ends the thread
  LatestWriter(const LatestWriter&) = delete;
  LatestWriter& operator=(const LatestWriter&) = delete;

  // Hands over the write of the content as it is at `version`; versions only grow.
  void submit(Write write, std::uint64_t version);

  // Whether `version` (or a later one) is on disk, being written, or waiting to be.
  bool covers(std::uint64_t version) const;

  // Blocks until the last write handed over of `version` or a later one has ended. Its result,
  // or nullopt when no write of `version` or a later one was ever handed over.
  std::optional<Status> wait(std::uint64_t version);

 private:
  void run();

  Written written_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::pair<Write, std::uint64_t>> waiting_;
  std::uint64_t writing_ = 0;    // the version being written, 0 when idle
  std::uint64_t attempted_ = 0;  // the last version whose write ended
  std::uint64_t saved_ = 0;      // the last version written successfully
  Status last_result_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace tovanu
