// SPDX-License-Identifier: GPL-3.0-or-later
// A server's page that floods the bridge: thousands of calls at once leave the client answering,
// without new threads and with bounded memory.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "integration/client_process.h"
#include "integration/harness.h"
#include "integration/notification_service.h"
#include "unit/loopback_server.h"
#include "unit/test_origin.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class FloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>flood</title><p>server page</p>", "text/html");
    });
    server.start();
    client = std::make_unique<ClientHarness>(store_with({{server.origin(), "Flood"}}, server.origin()));
    ASSERT_TRUE(client->app().setup());
    ASSERT_TRUE(client->wait_loaded("server-1", server.origin()));
    ASSERT_TRUE(client->make_start_page());
  }

  // Starts `count` calls of `expression` (with `i` the call's number) at once in the server's
  // page; the page collects how they ended in window.flood.
  void start_flood(int count, const std::string& expression) {
    client->js("server-1",
               "window.flood = {ok: 0, err: {}, done: false};"
               "const calls = [];"
               "for (let i = 0; i < " +
                   std::to_string(count) + "; i++) calls.push((" + expression +
                   ")"
                   "  .then(() => { flood.ok++; }, (e) => { flood.err[e] = (flood.err[e] || 0) + 1; }));"
                   "Promise.all(calls).then(() => { flood.done = true; });"
                   "return null;",
               // Thousands of calls are handled before the script's own answer gets through; on
               // a loaded machine that took over a minute.
               std::chrono::minutes(4));
  }

  // Serves the main loop until the flood has ended, sampling threads and memory meanwhile.
  json finish_flood(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    json state;
    while (std::chrono::steady_clock::now() < deadline) {
      pump_for(50ms);
      peak_threads = std::max(peak_threads, thread_count());
      peak_resident = std::max(peak_resident, resident_bytes());
      state = client->js("server-1", "return flood");
      if (state["done"] == true) return state;
    }
    ADD_FAILURE() << "the flood did not end within " << limit.count() << " s: " << state.dump();
    return state;
  }

  // The client still answers both kinds of page at once.
  void expect_responsive() {
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(client->invoke("server-1", "server_count"), json({{"ok", 1}}));
    auto listed = client->invoke("start", "list_servers");
    EXPECT_EQ(listed["ok"]["current"], server.origin()) << listed.dump();
    // Generous: this catches a client that has stopped answering, not a slow one.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  }

  // A server_count call from the server's page with `arguments` (a script expression); the
  // answer as the page got it.
  json call_with(const std::string& setup, const std::string& arguments) {
    return client->js("server-1", setup + "; try { return {ok: await __HOST__.invoke('server_count', " + arguments +
                                      ")}; } catch (e) { return {err: String(e)}; }");
  }

  LoopbackServer server;
  std::unique_ptr<ClientHarness> client;
  std::size_t peak_threads = 0;
  std::size_t peak_resident = 0;
};

// Every call pops up a native menu in place of the last one.
constexpr int SWITCHER_CALLS = 2000;

TEST_F(FloodTest, ThousandsOfCallsFromAServerPageLeaveTheClientAnswering) {
  const std::size_t threads_before = thread_count();
  const std::size_t resident_before = resident_bytes();

  // Answered on the main thread, one after another.
  start_flood(5000, "__TOVANU_DESKTOP__.serverCount()");
  auto counted = finish_flood(120s);
  EXPECT_EQ(counted["ok"], 5000) << counted.dump();

  // Each one pops up the native switcher.
  start_flood(SWITCHER_CALLS, "__TOVANU_DESKTOP__.showServerSwitcher(10 + i % 50, 20)");
  auto switched = finish_flood(300s);
  EXPECT_EQ(
      switched["ok"].get<int>() +
          [&] {
            int failed = 0;
            for (const auto& [text, n] : switched["err"].items()) failed += n.get<int>();
            return failed;
          }(),
      SWITCHER_CALLS)
      << switched.dump();
  for (const auto& [text, n] : switched["err"].items()) ADD_FAILURE() << n << " calls failed: " << text;

  // Refused calls cost as little: nothing runs for them.
  start_flood(5000, "__HOST__.invoke('list_servers')");
  auto refused = finish_flood(120s);
  EXPECT_EQ(refused["err"], json({{"Command list_servers not allowed by ACL", 5000}})) << refused.dump();

  expect_responsive();
  // Calls are answered on the main thread: the flood adds no thread of the client's (WebKit's own
  // come and go, hence the slack); one thread per call would show as thousands.
  EXPECT_LE(peak_threads, threads_before + 16) << "threads before: " << threads_before;
  EXPECT_LT(peak_resident - std::min(peak_resident, resident_before), std::size_t{768} << 20);
  RecordProperty("threads_before", static_cast<int>(threads_before));
  RecordProperty("peak_threads", static_cast<int>(peak_threads));
  RecordProperty("resident_growth_mib",
                 static_cast<int>((peak_resident - std::min(peak_resident, resident_before)) >> 20));
}

int visible_toplevels() {
  GList* toplevels = gtk_window_list_toplevels();
  int visible = 0;
  for (GList* it = toplevels; it; it = it->next) visible += gtk_widget_get_visible(GTK_WIDGET(it->data)) ? 1 : 0;
  g_list_free(toplevels);
  return visible;
}

// A page that asks for the switcher again before the last one closed gets one menu, not one
// more (each call once left its menu up: a thousand calls, a thousand menus and some 300 MiB).
TEST_F(FloodTest, SwitcherCallsKeepOneMenu) {
  const int before = visible_toplevels();
  start_flood(50, "__TOVANU_DESKTOP__.showServerSwitcher(10, 20)");
  auto switched = finish_flood(60s);
  EXPECT_EQ(switched["ok"], 50) << switched.dump();
  EXPECT_LE(visible_toplevels(), before + 1);
}

// Arguments nest as deep as the page's JSON.stringify allows, some 20000 levels. Copying and
// re-serialising such arguments recursively once overflowed the main thread's stack (under
// AddressSanitizer from about 5000 levels, in a release build from about 100000). The client
// refuses anything past its limits before reading it; calls the page cannot even send fail in
// the page.
TEST_F(FloodTest, DeepAndLargeCallsGetTheirExactAnswer) {
  const json too_deep = {{"err", "The call's arguments nest too deeply."}};
  struct Case {
    std::string what;
    std::string setup;  // a script that defines the argument object `a`
    json answer;
  };
  auto nested = [](int depth) {
    return "let deep = []; for (let i = 0; i < " + std::to_string(depth) + "; i++) deep = [deep]; const a = {deep}";
  };
  const Case cases[] = {
      // The envelope, its arguments and `deep` itself make three levels more than the loop.
      {"61 levels", nested(61), {{"ok", 1}}},
      {"62 levels", nested(62), too_deep},
      {"1000 levels", nested(1000), too_deep},
      {"5000 levels", nested(5000), too_deep},
      {"20000 levels", nested(20000), too_deep},
      {"a million levels", nested(1000000), {{"err", "Maximum call stack size exceeded."}}},
      {"just under 1 MiB", "const a = {s: 'x'.repeat((1 << 20) - 200)}", {{"ok", 1}}},
      {"2 MiB", "const a = {s: 'x'.repeat(2 << 20)}", {{"err", "The call is too large."}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_with(c.setup, "a"), c.answer) << c.what;
  }
  expect_responsive();
}

// A page with `flood(n)`: n notifications at once, counting those the client closes.
const char* NOTIFYING_PAGE = R"(<!doctype html><title>notifier</title><script>
window.gone = 0;
window.flood = (n) => {
  for (let i = 0; i < n; i++) new Notification('f' + i, {body: 'flood'}).onclose = () => { window.gone++; };
};
</script>)";

// 20000 notifications from a page out of sight: a few of them reach the desktop, the newest; the
// client keeps nothing of the others, answers other pages meanwhile, and stays small. Each one
// once cost a withdrawal when the page was shown again (21 s of the main loop), and calls waited
// for seconds.
TEST(NotificationFloodTest, AHiddenPageFloodingNotificationsLeavesTheClientAnswering) {
  NotificationService service;
  LoopbackServer flooding, quiet;
  flooding.http.Get(
      "/", [](const httplib::Request&, httplib::Response& res) { res.set_content(NOTIFYING_PAGE, "text/html"); });
  quiet.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>quiet</title>", "text/html");
  });
  flooding.start();
  quiet.start();
  ClientHarness client(store_with({{flooding.origin(), "Flood"}, {quiet.origin(), "Quiet"}}, flooding.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", flooding.origin()));
  ASSERT_TRUE(client.app().pages()->open_server_page(as_origin(quiet.origin())));
  ASSERT_TRUE(client.wait_loaded("server-2", quiet.origin()));
  const std::size_t resident_before = resident_bytes();

  constexpr int FLOOD = 20000;
  client.js("server-1", "flood(" + std::to_string(FLOOD) + "); return true", std::chrono::minutes(2));
  // Calls of the page in front while the client takes the flood in.
  std::chrono::steady_clock::duration slowest{};
  std::size_t peak_resident = 0;
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  int calls = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const bool taken_in = client.events().web_notifications.size() >= FLOOD;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(client.invoke("server-2", "server_count"), json({{"ok", 2}}));
    slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    ++calls;
    peak_resident = std::max(peak_resident, resident_bytes());
    if (taken_in) break;
  }
  ASSERT_EQ(client.events().web_notifications.size(), std::size_t{FLOOD});
  EXPECT_LT(slowest, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms, " << calls
                         << " calls";

  // All but a few are closed in the page; the desktop got one a burst and holds no more than a few.
  // How many are left depends on how many bursts the flood took to arrive: the first of each is
  // shown, and the newest of its rest when it ends.
  std::set<std::uint32_t> live;
  int notified = 0;
  auto read_desktop = [&] {
    live.clear();
    notified = 0;
    for (const auto& record : service.records()) {
      if (record["call"] == "Notify") ++notified, live.insert(record["id"].get<std::uint32_t>());
      if (record["call"] == "CloseNotification") live.erase(record["id"].get<std::uint32_t>());
    }
  };
  // Settled when every notification is either on the desktop or closed in the page (none held).
  ASSERT_TRUE(pump_until(
      [&] {
        read_desktop();
        return client.js("server-1", "return gone") == FLOOD - static_cast<int>(live.size());
      },
      60s))
      << client.js("server-1", "return gone") << " closed in the page, " << live.size() << " on the desktop";
  EXPECT_GE(live.size(), std::size_t{1});
  EXPECT_LE(live.size(), pages::LIVE_NOTIFICATIONS_PER_SERVER);
  EXPECT_LT(notified, 200);

  // Shown again, the page costs a few withdrawals at most: the client still answers at once.
  ASSERT_TRUE(client.app().pages()->open_server_page(as_origin(flooding.origin())));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(client.invoke("server-1", "server_count"), json({{"ok", 2}}));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_LT(peak_resident - std::min(peak_resident, resident_before), std::size_t{200} << 20);
  RecordProperty("slowest_call_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
  RecordProperty("resident_growth_mib",
                 static_cast<int>((peak_resident - std::min(peak_resident, resident_before)) >> 20));
}

// The whole client, flooded without end by its page, ends promptly on SIGTERM with its store
// written (it took 23 s, and wrote the store only after).
TEST(NotificationFloodTest, AFloodedClientEndsWithinSecondsOfSIGTERMWithItsStoreWritten) {
  NotificationService service;
  auto ticks = std::make_shared<std::atomic<int>>(0);
  LoopbackServer site;
  site.http.Get(R"(/.*)", [ticks](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/tick") {
      ++*ticks;
      return res.set_content("", "text/plain");
    }
    if (req.path != "/" && req.path != "/flooding") {
      res.status = 404;
      return;
    }
    res.set_content(R"(<!doctype html><title>flood</title><script>
history.replaceState(null, '', '/flooding?x=1');
setInterval(() => {
  for (let i = 0; i < 1000; i++) new Notification('f' + i);
  fetch('/tick');
}, 20);
</script>)",
                    "text/html");
  });
  site.start();

  TempDir dir;
  const std::string origin = site.origin();
  const auto store = dir / "data" / "social.tovanu.Desktop" / "servers.json";
  write_file(store, json{{"servers", {{{"origin", origin}, {"title", "Flood"}}}}, {"current", origin}}.dump());
  ClientProcess client(dir, dir / "client.log");
  ASSERT_TRUE(client.started());
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (*ticks < 20 && !client.ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(client.ended()) << client.log();
  ASSERT_GE(*ticks, 20) << "the page never flooded\n" << client.log();
  EXPECT_FALSE(service.records_of("Notify").empty());

  const auto asked = std::chrono::steady_clock::now();
  client.signal(SIGTERM);
  auto status = client.wait_for_end(60s);
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(status) << "the client did not end\n" << client.log();
  EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n" << client.log();
  auto saved = json::parse(read_file(store), nullptr, false);
  EXPECT_EQ(saved["servers"][0]["last_url"], origin + "/flooding?x=1") << saved.dump();
  RecordProperty("exit_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

}  // namespace
}  // namespace tovanu::testing
