// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page manager around the recording fake host, for the page host's tests: a store in a
// temporary directory, a test loop whose clock the test moves, captured log lines and the start
// page already open (its first load done).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pages/page_manager.h"
#include "servers/server_list.h"
#include "unit/fake_host.h"
#include "unit/glib_pump.h"
#include "unit/log_capture.h"
#include "unit/temp_dir.h"
#include "unit/test_loop.h"
#include "unit/test_origin.h"

namespace tovanu::testing {

inline constexpr const char* START_URL = "tovanu://app/index.html";

class PageHostTest : public ::testing::Test {
 protected:
  PageHostTest() { use_servers({}); }

  // Replaces the registry and the page manager with these servers, the start page open and loaded.
  void use_servers(std::vector<servers::Server> list, std::optional<std::string> current = std::nullopt) {
    pages.reset();
    host.pages.clear();
    registry.reset();
    registry =
        std::make_unique<servers::Registry>(store, servers::ServerList{std::move(list), std::move(current)}, loop);
    pages = std::make_unique<pages::PageManager>(host, *registry, loop, START_URL);
    EXPECT_TRUE(pages->open_start_page());
    settle();
    host.calls.clear();
  }

  // Runs the posted work: queued navigations, first loads, cookie answers.
  void settle() { loop.run_posted(); }

  // Waits for the store's writes asked for so far.
  void flush() { registry->flush(); }

  std::vector<std::string> log_lines() const { return logs_.lines(); }

  const pages::Page* page_of(const std::string& origin) { return pages->find_server(as_origin(origin)); }
  std::string label_of(const std::string& origin) {
    auto* page = page_of(origin);
    return page ? page->label : "";
  }
  std::optional<std::string> last_url(const std::string& origin) {
    auto server = registry->find(origin);
    return server ? server->last_url : std::nullopt;
  }

  TempDir dir;
  TestLoop loop;
  FakeHost host{&loop};
  servers::Store store{dir / "servers.json"};
  std::unique_ptr<servers::Registry> registry;
  std::unique_ptr<pages::PageManager> pages;

 private:
  LogCapture logs_;  // last: it stops capturing before the pages and the registry go
};

}  // namespace tovanu::testing
