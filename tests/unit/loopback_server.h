// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A cpp-httplib server on 127.0.0.1 with a port chosen by the system, for tests of the HTTP client
// and everything built on it. Register handlers on `http`, then start().
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tovanu::testing {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() { stop(); }

  // `host`: another loopback address (127.0.0.2, …) is another site to the pages.
  void start(const std::string& host = "127.0.0.1") {
    host_ = host;
    port_ = http.bind_to_any_port(host);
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
  std::string origin() const { return "http://" + host_ + ":" + std::to_string(port_); }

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
  std::string host_ = "127.0.0.1";
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// A server on 127.0.0.1 that accepts connections and reads requests but never answers: a host
// that cannot be reached in time. It counts the requests that arrived in full and the
// connections the client closed, so tests can wait for either.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe(wake_) != 0) {
      throw std::runtime_error("cannot start a silent server");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  ~SilentServer() {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }  // request heads received in full
  int closed() const { return closed_; }      // connections the client closed

 private:
  struct Connection {
    int fd;
    std::string received;
    bool counted = false;
  };

  void run() {
    std::vector<Connection> connections;
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const auto& c : connections) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
      if (fds[0].revents) break;
      if (fds[1].revents & POLLIN) {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd >= 0) connections.push_back({fd, {}});
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        auto& c = connections[i - 2];
        char buffer[4096];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ::close(c.fd);
          c.fd = -1;
          ++closed_;
          continue;
        }
        c.received.append(buffer, static_cast<std::size_t>(n));
        if (!c.counted && c.received.find("\r\n\r\n") != std::string::npos) {
          c.counted = true;
          ++requests_;
        }
      }
      std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    }
    for (const auto& c : connections) ::close(c.fd);
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
  std::atomic<int> closed_{0};
};

}  // namespace tovanu::testing
