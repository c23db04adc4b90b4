#pragma once
// A cpp-httplib server on 127.0.0.1 with a port chosen by the system, for tests of the HTTP client
// and everything built on it. Register handlers on `http`, then start().
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tovanu::testing {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() { stop(); }

  void start() {
    port_ = http.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so wait for it.
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    stopping_ = true;
    if (thread_.joinable()) {
      http.stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // For slow handlers: sleeps up to `limit`, returning early once the server is stopping so that
  // tests never wait for a handler that nobody listens to any more.
  void pause(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  httplib::Server http;

 private:
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace tovanu::testing
