// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An owner's token for the work it hands to the main loop, a timer, a request or another thread:
// the work holds a Watch and does nothing once its owner has gone, so no callback outlives the
// object it calls.
#include <memory>

namespace tovanu {

class Alive {
 public:
  class Watch {
   public:
    Watch() = default;
    // Whether the owner is still there. A copy may be taken and asked on any thread; the owner's
    // end is seen at once, but only the owner's own thread may rely on it lasting.
    bool alive() const { return !token_.expired(); }
    explicit operator bool() const { return alive(); }

   private:
    friend class Alive;
    explicit Watch(std::weak_ptr<const int> token) : token_(std::move(token)) {}
    std::weak_ptr<const int> token_;
  };

  Alive() = default;
  Alive(const Alive&) = delete;
  Alive& operator=(const Alive&) = delete;

  Watch watch() const { return Watch(token_); }
  // Ends the token before the owner goes: for an owner whose teardown must let no work through.
  void end() { token_.reset(); }

 private:
  std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

}  // namespace tovanu
