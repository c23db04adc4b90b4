#pragma once
// A client context around the recording fake host, for the page host's tests: a store in a
// temporary directory, a hand-set clock, captured log lines and the start page already open.
// Server origins in these tests are *.localhost names, so the build checks that showing a page
// starts only ever reach loopback.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "unit/fake_host.h"
#include "unit/temp_dir.h"
#include "util/log.h"

namespace tovanu::testing {

inline constexpr const char* START_URL = "tovanu://app/index.html";

class PageHostTest : public ::testing::Test {
 protected:
  PageHostTest() {
    ctx.now = [this] { return clock; };
    ctx.http.timeout = std::chrono::seconds(2);
    host.pages["start"] = FakeHost::FakePage{START_URL, true, true, 1, 0};
    set_log_sink([this](std::string_view line) {
      std::lock_guard lock(log_mutex);
      logs.emplace_back(line);
    });
    use_servers({});
  }

  ~PageHostTest() override {
    // Background build checks may still be running; let them finish while their main-thread
    // steps are served, before the context they use goes away.
    auto ended = std::async(std::launch::async, [this] { runtime.reset(); });
    host.pump_until([&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    ended.wait();
    set_log_sink({});
  }

  // Replaces the registry with these servers; the first of them is current when `current` is empty.
  void use_servers(std::vector<servers::Server> list, std::optional<std::string> current = std::nullopt) {
    servers::ServerList initial{std::move(list), std::move(current)};
    ctx.state = std::make_unique<servers::AppState>(store, initial);
    ctx.pages = std::make_unique<pages::Pages>();
  }

  std::vector<std::string> log_lines() {
    std::lock_guard lock(log_mutex);
    return logs;
  }

  // The label of an origin's page, or "" when the registry has none.
  std::string label_of(const std::string& origin) {
    std::lock_guard lock(ctx.pages->mutex);
    auto it = ctx.pages->pages.find(origin);
    return it == ctx.pages->pages.end() ? "" : it->second.label;
  }

  std::optional<std::string> visible() {
    std::lock_guard lock(ctx.pages->mutex);
    return ctx.pages->visible;
  }

  std::optional<std::string> last_url(const std::string& origin) {
    auto server = ctx.state->find(origin);
    return server ? server->last_url : std::nullopt;
  }

  TempDir dir;
  FakeHost host;
  servers::Store store{dir / "servers.json"};
  std::unique_ptr<app::Runtime> runtime = std::make_unique<app::Runtime>(2);
  app::Context ctx{.host = host, .runtime = *runtime, .store = store, .start_url = START_URL};
  pages::Clock::time_point clock = pages::Clock::time_point{} + std::chrono::hours(1000);

 private:
  std::mutex log_mutex;
  std::vector<std::string> logs;
};

}  // namespace tovanu::testing
