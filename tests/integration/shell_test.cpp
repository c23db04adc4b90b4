// The main window, the start page on the asset origin and the desktop bridge object, in real pages.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

const char* IFRAME_FACTS = R"(
  const f = document.createElement('iframe');
  f.srcdoc = '<p>inner</p>';
  const loaded = new Promise(r => f.onload = r);
  document.body.append(f);
  await loaded;
  const w = f.contentWindow;
  const direct = await w.webkit.messageHandlers.tovanu.postMessage(
      JSON.stringify({t: 'guess', k: 'call', n: 'list_servers', a: {}}));
  const bare = await w.webkit.messageHandlers.tovanu.postMessage(JSON.stringify({k: 'call', n: 'server_count'}));
  return {desktop: typeof w.__TOVANU_DESKTOP__, host: typeof w.__HOST__, direct: JSON.parse(direct), bare: JSON.parse(bare)};)";

TEST(ShellTest, FirstStartShowsTheStartPageInAFramelessMainWindow) {
  ClientHarness client;
  ASSERT_TRUE(client.app().setup());
  EXPECT_TRUE(client.backend().has_window());
  ASSERT_TRUE(client.wait_loaded("start", "tovanu://app/"));
  EXPECT_EQ(client.backend().page_url("start"), "tovanu://app/index.html");
  EXPECT_EQ(client.js("start", "return document.title"), "Tovanu");
  // No server page, and the list was not written just by starting.
  EXPECT_FALSE(client.backend().has_page("server-1"));
  EXPECT_FALSE(std::filesystem::exists(client.store_path()));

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
  EXPECT_TRUE(client.pump_until([&] { return client.js("start", "return document.querySelector('#connect-view').hidden") == false; }));

  auto inner = client.js("start", IFRAME_FACTS);
  EXPECT_EQ(inner["desktop"], "undefined");
  EXPECT_EQ(inner["host"], "undefined");
  EXPECT_EQ(inner["direct"]["err"], "Command list_servers not allowed by ACL");
  EXPECT_EQ(inner["bare"]["err"], "Command server_count not allowed by ACL");
}

TEST(ShellTest, ServerPagesGetTheBridgeInTheirTopFrameOnly) {
  LoopbackServer server;
  server.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    // The page's own first script already sees the bridge: it is there before the page's scripts.
    res.set_content("<!doctype html><script>window.early = typeof window.__TOVANU_DESKTOP__;</script><p>server</p>",
                    "text/html");
  });
  server.start();
  ClientHarness client;
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.backend().create_page("server-9", server.origin() + "/"));
  ASSERT_TRUE(client.wait_loaded("server-9", server.origin()));
  EXPECT_EQ(client.js("server-9", "return window.early"), "object");
  auto facts = client.js("server-9", DESKTOP_FACTS);
  EXPECT_EQ(facts["platform"], "linux");
  EXPECT_EQ(facts["count"], 0);
  auto inner = client.js("server-9", IFRAME_FACTS);
  EXPECT_EQ(inner["desktop"], "undefined");
  EXPECT_EQ(inner["host"], "undefined");
  EXPECT_EQ(inner["direct"]["err"], "Command list_servers not allowed by ACL");
}

TEST(ShellTest, F5AndControlRReloadTheServerPageAndPlainKeysReachIt) {
  LoopbackServer server;
  server.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><p>keys</p>", "text/html");
  });
  server.start();
  ClientHarness client;
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.backend().create_page("server-3", server.origin() + "/"));
  ASSERT_TRUE(client.wait_loaded("server-3", server.origin()));
  struct Case {
    const char* init;
    bool reloads;
  };
  const Case cases[] = {
      {"{key: 'r'}", false},        {"{key: 'R', shiftKey: true}", false}, {"{key: 'F5'}", true},
      {"{key: 'r', ctrlKey: true}", true}, {"{key: 'R', ctrlKey: true, shiftKey: true}", true},
  };
  for (const auto& c : cases) {
    auto prevented = client.js("server-3", std::string("window.marker = 1; const e = new KeyboardEvent('keydown', Object.assign({"
                                                       "bubbles: true, cancelable: true}, ") + c.init +
                                               ")); window.dispatchEvent(e); return e.defaultPrevented;");
    EXPECT_EQ(prevented, c.reloads) << c.init;
    client.pump_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(client.wait_loaded("server-3", server.origin()));
    EXPECT_EQ(client.js("server-3", "return window.marker === undefined"), c.reloads) << c.init;
  }
}

TEST(ShellTest, StoredCurrentServerOpensAtItsLastPageBehindWhichTheStartPageWaits) {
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
  EXPECT_TRUE(client.backend().has_page("start"));
  EXPECT_EQ(client.js("server-1", "return document.visibilityState"), "visible");
  EXPECT_EQ(client.js("start", "return document.visibilityState"), "hidden");
}

// At start the current server's page loads first; the start page behind it waits until that
// load has finished, or a few seconds at most when the server is slow.
TEST(ShellTest, TheHiddenStartPageLoadsAfterTheServerPageInFront) {
  struct Case {
    std::chrono::milliseconds answer_after;
    bool start_page_first;  // the start page has loaded before the server page
  };
  for (const Case c : {Case{1500ms, false}, Case{9000ms, true}}) {
    SCOPED_TRACE(c.answer_after.count());
    LoopbackServer server;
    server.http.Get("/", [&](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(c.answer_after);
      res.set_content("<!doctype html><title>slow</title>", "text/html");
    });
    server.start();
    auto origin = server.origin();
    ClientHarness client(R"({"servers":[{"origin":")" + origin + R"(","title":"Slow"}],"current":")" + origin + R"("})");
    ASSERT_TRUE(client.app().setup());
    client.pump_until([] { return false; }, 700ms);
    EXPECT_FALSE(client.js("start", "return location.href").get<std::string>().starts_with("tovanu://app/"));
    if (c.start_page_first) {
      ASSERT_TRUE(client.wait_loaded("start", "tovanu://app/"));
      EXPECT_NE(client.js("server-1", "return document.title"), "slow");
    }
    ASSERT_TRUE(client.wait_loaded("server-1", origin));
    ASSERT_TRUE(client.wait_loaded("start", "tovanu://app/"));
    EXPECT_EQ(client.js("start", "return document.visibilityState"), "hidden");
  }
}

}  // namespace
}  // namespace tovanu::testing
