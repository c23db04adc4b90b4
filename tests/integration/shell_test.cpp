// SPDX-License-Identifier: GPL-3.0-or-later
// The main window, the start page on the asset origin and the desktop bridge object, in real pages.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "integration/harness.h"
#include "unit/loopback_server.h"

namespace tovanu::testing {
namespace {

using namespace std::chrono_literals;

using nlohmann::json;

const char* DESKTOP_FACTS = R"(
  const d = window.__TOVANU_DESKTOP__;
  const before = d.titleBarHeight;
  try { d.titleBarHeight = 1; } catch (e) {}
  try { window.__TOVANU_DESKTOP__ = null; } catch (e) {}
  try { d.windowControls.close = null; } catch (e) {}
  return {
    platform: d.platform, titleBarHeight: d.titleBarHeight, titleBarInsetLeft: d.titleBarInsetLeft,
    controls: Object.keys(d.windowControls).map(k => k + ':' + typeof d.windowControls[k]),
    frozen: Object.isFrozen(d) && Object.isFrozen(d.windowControls),
    unchanged: before === 44 && window.__TOVANU_DESKTOP__ === d && typeof d.windowControls.close === 'function',
    count: await d.serverCount(),
    globals: Object.keys(window).filter(k => k.startsWith('__')),
  };)";

// A frame of the page reaches the channel directly (the engine offers it to every frame), but
// without the page's secret; the channel answers by rejecting with the answer text.
const char* IFRAME_FACTS = R"(
  const f = document.createElement('iframe');
  f.src = 'about:blank';
  const loaded = new Promise(r => f.onload = r);
  document.body.append(f);
  await loaded;
  const w = f.contentWindow;
  w.document.body.innerHTML = '<p>inner</p>';
  const post = async (text) => {
    try { return {resolved: await w.webkit.messageHandlers.tovanu.postMessage(text)}; }
    catch (e) { return JSON.parse(e.message); }
  };
  const direct = await post(JSON.stringify({t: 'guess', k: 'call', n: 'list_servers', a: {}}));
  const bare = await post(JSON.stringify({k: 'call', n: 'server_count'}));
  return {desktop: typeof w.__TOVANU_DESKTOP__, host: typeof w.__HOST__, direct, bare};)";

TEST(ShellTest, FirstStartShowsTheStartPageInAFramelessMainWindow) {
  ClientHarness client;
  ASSERT_TRUE(client.app().setup());
  EXPECT_TRUE(client.backend().has_window());
  ASSERT_TRUE(client.wait_loaded("start", "tovanu://app/"));
  EXPECT_EQ(client.page_url("start"), "tovanu://app/index.html");
  EXPECT_EQ(client.js("start", "return document.title"), "Tovanu");
  EXPECT_FALSE(client.find("server-1"));

  auto facts = client.js("start", DESKTOP_FACTS);
  EXPECT_EQ(facts["platform"], "linux");
  EXPECT_EQ(facts["titleBarHeight"], 44);
  EXPECT_EQ(facts["titleBarInsetLeft"], 0);
  EXPECT_EQ(facts["controls"], json::parse(R"(["minimize:function","toggleMaximize:function","close:function"])"));
  EXPECT_EQ(facts["frozen"], true);
  EXPECT_EQ(facts["unchanged"], true);
  EXPECT_EQ(facts["count"], 0);
  EXPECT_EQ(facts["globals"], json::parse(R"(["__TOVANU_DESKTOP__"])")) << "only the bridge object is enumerable";

  // The start page's modules and local storage work on the asset origin.
  EXPECT_EQ(client.js("start", "localStorage.setItem('probe', 'x'); return localStorage.getItem('probe')"), "x");
  EXPECT_TRUE(
      pump_until([&] { return client.js("start", "return document.querySelector('#connect-view').hidden") == false; }));

  auto inner = client.js("start", IFRAME_FACTS);
  EXPECT_EQ(inner["desktop"], "undefined");
  EXPECT_EQ(inner["host"], "undefined");
  EXPECT_EQ(inner["direct"], json({{"err", "Command list_servers not allowed by ACL"}}));
  EXPECT_EQ(inner["bare"], json({{"err", "Command server_count not allowed by ACL"}}));

  // The list was not written just by starting: not even once its held writes would have gone.
  pump_for(2 * servers::COALESCED_WRITE_DELAY);
  EXPECT_FALSE(std::filesystem::exists(client.store_path()));
}

TEST(ShellTest, ServerPagesGetTheBridgeInTheirTopFrameOnly) {
  LoopbackServer server;
  server.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    // The page's own first script already sees the bridge: it is there before the page's scripts.
    res.set_content("<!doctype html><script>window.early = typeof window.__TOVANU_DESKTOP__;</script><p>server</p>",
                    "text/html");
  });
  server.start();
  ClientHarness client(store_with({{server.origin(), "Nine"}}, server.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", server.origin()));
  EXPECT_EQ(client.js("server-1", "return window.early"), "object");
  auto facts = client.js("server-1", DESKTOP_FACTS);
  EXPECT_EQ(facts["platform"], "linux");
  EXPECT_EQ(facts["titleBarHeight"], 44);
  EXPECT_EQ(facts["frozen"], true);
  EXPECT_EQ(facts["unchanged"], true);
  EXPECT_EQ(facts["count"], 1);
  auto inner = client.js("server-1", IFRAME_FACTS);
  EXPECT_EQ(inner["desktop"], "undefined");
  EXPECT_EQ(inner["host"], "undefined");
  EXPECT_EQ(inner["direct"], json({{"err", "Command list_servers not allowed by ACL"}}));
  EXPECT_EQ(inner["bare"], json({{"err", "Command server_count not allowed by ACL"}}));
}

// Every document of a page finds the bridge at its first script, also when documents follow one
// another faster than the client renews the page's secret at each commit.
TEST(ShellTest, EveryDocumentInARapidChainHasTheBridgeAtItsFirstScriptAndItsCallsAreAnswered) {
  constexpr int DOCUMENTS = 150;
  auto seen = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  LoopbackServer server;
  server.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><p>home</p>", "text/html");
  });
  server.http.Get("/chain", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.get_param_value("n"));
    // Each document calls the client at once, as a web app's title bar does, and reports the
    // answer before handing over to the next.
    res.set_content(
        "<!doctype html><script>const t = typeof window.__TOVANU_DESKTOP__ + ',' + "
        "typeof window.__HOST__; Promise.resolve().then(() => window.__HOST__.invoke('server_count'))"
        ".then((count) => 'ok' + count, (e) => 'refused ' + (e && e.message))"
        ".then((answer) => fetch('/seen?n=" +
            std::to_string(n) + "&t=' + t + ',' + encodeURIComponent(answer))).finally(() => " +
            (n + 1 < DOCUMENTS ? "location.replace('/chain?n=" + std::to_string(n + 1) + "')" : "0") + ");</script>",
        "text/html");
  });
  server.http.Get("/seen", [seen, mutex](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(*mutex);
    seen->push_back(req.get_param_value("n") + ":" + req.get_param_value("t"));
    res.set_content("", "text/plain");
  });
  server.start();
  ClientHarness client(store_with({{server.origin(), "Chain"}}, server.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", server.origin()));
  client.pages().navigate_page(client.id("server-1"), server.origin() + "/chain?n=0");
  ASSERT_TRUE(pump_until(
      [&] {
        std::lock_guard lock(*mutex);
        return seen->size() >= DOCUMENTS;
      },
      300s));
  std::lock_guard lock(*mutex);
  for (const auto& entry : *seen) EXPECT_TRUE(entry.ends_with(":object,object,ok1")) << entry;
}

TEST(ShellTest, F5AndControlRReloadTheServerPageAndPlainKeysReachIt) {
  LoopbackServer server;
  server.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><p>keys</p>", "text/html");
  });
  server.start();
  ClientHarness client(store_with({{server.origin(), "Keys"}}, server.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", server.origin()));
  const webview::PageId page = client.id("server-1");
  struct Case {
    const char* init;
    bool reloads;
  };
  const Case cases[] = {
      {"{key: 'r'}", false},
      {"{key: 'R', shiftKey: true}", false},
      {"{key: 'F5'}", true},
      {"{key: 'r', ctrlKey: true}", true},
      {"{key: 'R', ctrlKey: true, shiftKey: true}", true},
  };
  const std::size_t loads_before = client.events().loads_of(page);
  std::size_t reloads = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init);
    const std::size_t loads = client.events().loads_of(page);
    auto prevented = client.js(page, std::string("window.marker = 1; const e = new KeyboardEvent('keydown', "
                                                 "Object.assign({bubbles: true, cancelable: true}, ") +
                                         c.init + ")); window.dispatchEvent(e); return e.defaultPrevented;");
    EXPECT_EQ(prevented, c.reloads);
    if (c.reloads) {
      ++reloads;
      ASSERT_TRUE(pump_until([&] { return client.events().loads_of(page) > loads; }));
      ASSERT_TRUE(client.wait_loaded("server-1", server.origin()));
    }
    EXPECT_EQ(client.js(page, "return window.marker === undefined"), c.reloads);
  }
  // A plain key that had reloaded the page would show as a load more, long before the last one.
  EXPECT_EQ(client.events().loads_of(page), loads_before + reloads);
}

TEST(ShellTest, StoredCurrentServerOpensAtItsLastPageAndTheStartPageComesWhenFirstShown) {
  LoopbackServer server;
  server.http.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("<!doctype html><title>page " + req.path + "</title>", "text/html");
  });
  server.start();
  auto origin = server.origin();
  ClientHarness client(R"({"servers":[{"origin":")" + origin + R"(","title":"Loop","last_url":")" + origin +
                       R"(/deep/page"}],"current":")" + origin + R"("})");
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", origin + "/deep/page"));
  EXPECT_EQ(client.js("server-1", "return document.visibilityState"), "visible");
  EXPECT_FALSE(client.find("start"));
  client.app().on_menu_event("manage-servers");
  ASSERT_TRUE(client.wait_loaded("start", "tovanu://app/"));
  EXPECT_EQ(client.js("start", "return document.visibilityState"), "visible");
  EXPECT_EQ(client.js("server-1", "return document.visibilityState"), "hidden");
}

// A server's root page that answers only when the test lets it. It counts the requests of pages
// (the engine's, by their user agent), not the client's own build checks.
class HeldServer {
 public:
  HeldServer() {
    server.http.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex);
      if (req.get_header_value("User-Agent").find("Mozilla") != std::string::npos) ++asked;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      res.set_content("<!doctype html><title>slow</title>", "text/html");
    });
    server.start();
  }
  ~HeldServer() {
    release();
    server.stop();
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  int requests() {
    std::lock_guard lock(mutex);
    return asked;
  }

  LoopbackServer server;

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int asked = 0;
  bool released = false;
};

// At start only the current server's page is made and loads; the start page, made when it is
// first shown, loads at once then, even while the server keeps its page waiting.
TEST(ShellTest, TheStartPageShownWhileTheServerPageLoadsLoadsAtOnce) {
  HeldServer held;
  auto origin = held.server.origin();
  ClientHarness client(store_with({{origin, "Slow"}}, origin));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(pump_until([&] { return held.requests() > 0; }));
  EXPECT_FALSE(client.find("start"));
  client.app().on_menu_event("add-server");
  ASSERT_TRUE(client.wait_loaded("start", "tovanu://app/"));
  EXPECT_EQ(client.page_url("start"), "tovanu://app/index.html#add");
  EXPECT_EQ(client.js("start", "return document.visibilityState"), "visible");
  EXPECT_NE(client.js("server-1", "return document.title"), "slow");
  held.release();
  ASSERT_TRUE(client.wait_loaded("server-1", origin));
}

}  // namespace
}  // namespace tovanu::testing
