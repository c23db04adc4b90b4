// SPDX-License-Identifier: GPL-3.0-or-later
// Servers that accept connections and never answer, met from the real start page: calls overlap
// without waiting for one another, and answers that come after their document has gone (the
// page reloaded meanwhile) are dropped without harm.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "integration/harness.h"
#include "unit/loopback_server.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;

template <std::size_t N>
bool each_asked_more_than(const std::array<SilentServer, N>& silent, const std::array<int, N>& before) {
  for (std::size_t i = 0; i < N; ++i)
    if (silent[i].requests() <= before[i]) return false;
  return true;
}

template <std::size_t N>
std::array<int, N> requests_of(const std::array<SilentServer, N>& silent) {
  std::array<int, N> counts{};
  for (std::size_t i = 0; i < N; ++i) counts[i] = silent[i].requests();
  return counts;
}

// How the rows of the start page's servers view stand: still waiting, unreachable, or answered.
json rows(ClientHarness& client) {
  return client.js("start", R"(
    const rows = document.querySelectorAll('#server-list .row');
    const count = (selector) => document.querySelectorAll('#server-list ' + selector).length;
    return {visible: document.visibilityState === 'visible' && !document.querySelector('#servers-view').hidden,
            rows: rows.length, waiting: count('.who-placeholder'), unreachable: count('.who-error'),
            answered: count('.who-none') + count('.who-names')};)");
}

// The client once kept each call's script context until its answer and built the answer there:
// reloading the start page while server_details calls waited for silent servers crashed it in
// most runs, and every server page with it.
TEST(SlowServersTest, ReloadingTheStartPageWhileItsCallsWaitLeavesEveryPageWorking) {
  LoopbackServer site;
  site.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>site</title><p>site</p>", "text/html");
  });
  site.http.Get("/api/v1/instance", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"title":"Site"})", "application/json");
  });
  site.start();
  std::array<SilentServer, 5> silent;
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& s : silent) listed.emplace_back(s.origin(), "");
  listed.emplace_back(site.origin(), "Site");
  ClientHarness client(store_with(listed, site.origin()));  // requests give up after 3 s
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", site.origin()));
  const webview::PageId server_page = client.id("server-1");

  // "Manage Servers…": the servers view asks for the details of every listed server.
  client.app().on_menu_event("manage-servers");
  ASSERT_TRUE(client.wait_loaded("start", "tovanu://app/index.html"));
  ASSERT_TRUE(pump_until([&] { return rows(client)["rows"] == 6; }));
  ASSERT_TRUE(pump_until([&] { return each_asked_more_than(silent, {}); }));

  // Each way of reloading the start page, while the calls of the document before are pending.
  const std::vector<std::pair<std::string, std::function<void()>>> reloads = {
      {"the reload menu item", [&] { client.app().on_menu_event("reload"); }},
      {"F5 in the page",
       [&] {
         // The page may go before its answer does: only the reload counts.
         client.try_js(client.id("start"),
                       "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'F5', "
                       "bubbles: true, cancelable: true})); return null;");
       }},
      {"Manage Servers…", [&] { client.app().on_menu_event("manage-servers"); }},
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const auto& [how, reload] : reloads) {
      SCOPED_TRACE(how);
      auto asked = requests_of(silent);
      reload();
      // The new document asks again: both its calls and the old one's are waiting now.
      ASSERT_TRUE(pump_until([&] { return each_asked_more_than(silent, asked); }));
    }
    // The calls end unanswered by their servers; those of the documents that went are dropped,
    // the current document's land in its rows.
    ASSERT_TRUE(pump_until([&] { return rows(client)["unreachable"] == 5; })) << rows(client).dump();
    EXPECT_EQ(rows(client),
              json({{"visible", true}, {"rows", 6}, {"waiting", 0}, {"unreachable", 5}, {"answered", 1}}));

    EXPECT_TRUE(client.events().processes_gone.empty());
    EXPECT_EQ(client.invoke("start", "server_count"), json({{"ok", 6}}));
    EXPECT_EQ(client.js(server_page, "return await __TOVANU_DESKTOP__.serverCount()"), 6);
    EXPECT_EQ(client.id("server-1"), server_page);
  }
}

// Ten unreachable servers listed: the servers view asks for all ten at once, none waits for
// another, and a click on "Open" meanwhile is answered at once. (Commands once shared a pool of
// eight threads: the last two requests left only when the first ones gave up, and an "Open"
// waited behind them.)
TEST(SlowServersTest, TenUnreachableServersAreAskedAtOnceAndOpenDoesNotWait) {
  std::array<SilentServer, 10> silent;
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& s : silent) listed.emplace_back(s.origin(), "");
  // No answer can come before the checks below: requests give up only after this.
  const auto give_up = 60s;
  {
    ClientHarness client(store_with(listed), give_up);
    ASSERT_TRUE(client.app().setup());
    ASSERT_TRUE(client.wait_loaded("start", "tovanu://app/index.html"));

    ASSERT_TRUE(pump_until([&] { return each_asked_more_than(silent, {}); }, give_up / 2))
        << "requests that left: " << [&] {
             std::string counts;
             for (const auto& s : silent) counts += std::to_string(s.requests()) + " ";
             return counts;
           }();
    EXPECT_EQ(rows(client),
              json({{"visible", true}, {"rows", 10}, {"waiting", 10}, {"unreachable", 0}, {"answered", 0}}));

    // The row's "Open" button.
    client.js("start", "document.querySelector('#server-list .row .actions button').click(); return null;");
    ASSERT_TRUE(pump_until([&] { return client.pages().visible_origin() == silent[0].origin(); }, give_up / 2));
    EXPECT_EQ(client.registry().list().current, silent[0].origin());
    EXPECT_EQ(rows(client)["waiting"], 10) << "the details are still waiting";

    // Ending the client ends its requests: their connections close. (The first server also has
    // the engine's request for its page.)
    client.end();
  }
  EXPECT_TRUE(pump_until([&] {
    for (std::size_t i = 1; i < silent.size(); ++i)
      if (silent[i].closed() < silent[i].requests()) return false;
    return true;
  }));
}

}  // namespace
}  // namespace tovanu::testing
