// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/latest_writer.h"

namespace tovanu {

LatestWriter::LatestWriter(Written written) : written_(std::move(written)), thread_([this] { run(); }) {}

LatestWriter::~LatestWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void LatestWriter::submit(Write write, std::uint64_t version) {
  std::optional<std::pair<Write, std::uint64_t>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::exchange(waiting_, std::pair(std::move(write), version));
  }
  changed_.notify_all();
}

bool LatestWriter::covers(std::uint64_t version) const {
  std::lock_guard lock(mutex_);
  return saved_ >= version || (writing_ != 0 && writing_ >= version) || (waiting_ && waiting_->second >= version);
}

std::optional<Status> LatestWriter::wait(std::uint64_t version) {
  std::unique_lock lock(mutex_);
  // A write of it still to come (a retry after a failure) is waited for too.
  auto in_flight = [&] { return (writing_ != 0 && writing_ >= version) || (waiting_ && waiting_->second >= version); };
  changed_.wait(lock, [&] { return !in_flight(); });
  if (attempted_ < version) return std::nullopt;
  return last_result_;
}

void LatestWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return waiting_ || stopping_; });
    if (!waiting_) return;  // stopping, and everything handed over is written
    auto [write, version] = std::move(*waiting_);
    waiting_.reset();
    writing_ = version;
    lock.unlock();

    Status result = write();
    write = nullptr;  // what it holds goes on this thread, outside the lock
    lock.lock();
    writing_ = 0;
    attempted_ = version;
    if (result) saved_ = version;
    last_result_ = result;
    changed_.notify_all();
    // Reported once the state above is settled: whoever hears of it and asks again sees it.
    lock.unlock();
    if (written_) written_(version, result);
    lock.lock();
  }
}

}  // namespace tovanu
