// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The whole client as its composition root builds it, around the recording fake host: calls go
// in as pages post them (the envelope with the page's secret), answers come out as the page's
// answer text, and the test pumps the main loop while requests go to loopback servers.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "unit/fake_host.h"
#include "unit/glib_pump.h"
#include "unit/log_capture.h"
#include "unit/temp_dir.h"
#include "unit/test_loop.h"
#include "unit/test_origin.h"

namespace tovanu::testing {

class AppTest : public ::testing::Test {
 protected:
  AppTest() { http.timeout = std::chrono::seconds(3); }
  ~AppTest() override { app.reset(); }

  // Builds and sets up the client over a store holding `stored` (none: no file).
  void start(const std::optional<std::string>& stored = std::nullopt) {
    app.reset();
    host.pages.clear();
    if (stored) write_file(dir / "servers.json", *stored);
    store = std::make_unique<servers::Store>(dir / "servers.json");
    app = std::make_unique<app::App>(*store, loop, http);
    host.events = app.get();
    app->attach(host);
    ASSERT_TRUE(app->setup());
    loop.run_posted();
  }

  // The start page is made the first time it is shown: shows it once and brings back the server
  // page that was in front, for the tests of a start page behind a server's page.
  void make_start_page() {
    auto front = app->pages()->visible_origin();
    app->pages()->show_start_page();
    if (front) {
      EXPECT_TRUE(app->pages()->show_server_page(*front));
    }
    loop.run_posted();
  }

  // Posts a message as a page's bridge script does and returns the answer text ("" when none came).
  // A page URL given here is a new document committed there first.
  std::string post(const std::string& label, const std::string& text,
                   std::optional<std::string> page_url = std::nullopt) {
    auto& page = host.page(label);
    if (page_url) commit(label, *page_url);
    // "$DOC" stands for the secret of the page's committed document.
    std::string signed_text = text;
    for (auto at = signed_text.find("$DOC"); at != std::string::npos; at = signed_text.find("$DOC"))
      signed_text.replace(at, 4, page.document_secret);
    std::optional<std::string> answer;
    app->on_message(page.id, {signed_text}, [&](std::string reply) { answer = std::move(reply); });
    EXPECT_TRUE(pump_until([&] { return answer.has_value(); })) << "no answer to " << text;
    return answer.value_or("");
  }

  // A new document of the page at `url`, as the engine reports it; returns the secret it holds.
  std::string commit(const std::string& label, const std::string& url) {
    auto& page = host.page(label);
    page.url = url;
    page.document_secret = page.secret;
    app->on_document_committed(page.id, url);
    return page.document_secret;
  }

  // A command call from a page, the envelope signed with that page's secret.
  static std::string envelope(const std::string& secret, const std::string& name,
                              const nlohmann::json& args = nlohmann::json::object(), const char* kind = "call") {
    return nlohmann::json{{"t", secret}, {"k", kind}, {"n", name}, {"a", args}}.dump();
  }
  std::string call_text(const std::string& name, const nlohmann::json& args = nlohmann::json::object(),
                        const std::string& label = "start") {
    return post(label, envelope(host.page(label).document_secret, name, args));
  }
  nlohmann::json call(const std::string& name, const nlohmann::json& args = nlohmann::json::object(),
                      const std::string& label = "start") {
    return nlohmann::json::parse(call_text(name, args, label), nullptr, false);
  }

  std::vector<std::string> log_lines() const { return logs_.lines(); }
  bool logged(const std::string& line) const { return logs_.contains(line); }

  TempDir dir;
  TestLoop loop;
  FakeHost host{&loop};
  http::Settings http;
  std::unique_ptr<servers::Store> store;
  std::unique_ptr<app::App> app;

 private:
  LogCapture logs_;  // last: it stops capturing before the client's parts go, as they may log
};

}  // namespace tovanu::testing
