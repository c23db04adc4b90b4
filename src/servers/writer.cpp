// SPDX-License-Identifier: GPL-3.0-or-later
#include "servers/writer.h"

#include <exception>

namespace tovanu::servers {

Writer::Writer(Store& store, Written written)
    : store_(store), written_(std::move(written)), thread_([this] { run(); }) {}

Writer::~Writer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Writer::submit(ServerList list, std::uint64_t version) {
  {
    std::lock_guard lock(mutex_);
    waiting_.emplace(std::move(list), version);
  }
  changed_.notify_all();
}

bool Writer::covers(std::uint64_t version) const {
  std::lock_guard lock(mutex_);
  return saved_ >= version || (writing_ != 0 && writing_ >= version) || (waiting_ && waiting_->second >= version);
}

Status Writer::wait(std::uint64_t version) {
  std::unique_lock lock(mutex_);
  // A write of it still to come (a retry after a failure) is waited for too.
  auto in_flight = [&] { return (writing_ != 0 && writing_ >= version) || (waiting_ && waiting_->second >= version); };
  changed_.wait(lock, [&] { return !in_flight(); });
  if (attempted_ < version) return fail("the server list was not handed to the writer");
  return last_result_;
}

void Writer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return waiting_ || stopping_; });
    if (!waiting_) return;  // stopping, and everything handed over is written
    auto [list, version] = std::move(*waiting_);
    waiting_.reset();
    writing_ = version;
    lock.unlock();

    Status result;
    try {
      result = store_.save(list);
    } catch (const std::exception& error) {
      result = fail("cannot write " + store_.path().string() + ": " + error.what());
    }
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

}  // namespace tovanu::servers
