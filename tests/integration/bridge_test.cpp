// The command bridge as pages meet it: who may call what, the bridge's own error texts, and the
// drag regions.
#include <gtest/gtest.h>

#include "integration/harness.h"
#include "unit/loopback_server.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;

std::string acl(const std::string& name) { return "Command " + name + " not allowed by ACL"; }

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>server</title><p>server page</p>", "text/html");
    });
    server.start();
    ASSERT_TRUE(client.app().setup());
    ASSERT_TRUE(client.backend().create_page("server-7", server.origin() + "/"));
    ASSERT_TRUE(client.backend().create_page("blank", "about:blank"));
    ASSERT_TRUE(client.backend().create_page("data", "data:text/html,<p>data page</p>"));
    ASSERT_TRUE(client.wait_loaded("start", "tovanu://app/"));
    ASSERT_TRUE(client.wait_loaded("server-7", server.origin()));
    ASSERT_TRUE(client.wait_loaded("data", "data:"));
    ASSERT_TRUE(client.wait_loaded("blank", "about:blank"));
  }

  LoopbackServer server;
  ClientHarness client;
};

TEST_F(BridgeTest, EachKindOfPageReachesExactlyWhatItIsAllowed) {
  const json empty_list = json::parse(R"({"servers":[],"current":null})");
  struct Case {
    std::string command;
    std::string args;
    json local;   // expected answer in the start page
    json remote;  // in a page of an http server
  };
  const Case cases[] = {
      {"list_servers", "undefined", {{"ok", empty_list}}, {{"err", acl("list_servers")}}},
      {"server_count", "undefined", {{"ok", 0}}, {{"ok", 0}}},
      {"server_count", "{extra: true}", {{"ok", 0}}, {{"ok", 0}}},
      {"add_server", "{}",
       {{"err", "invalid args `address` for command `add_server`: command add_server missing required key address"}},
       {{"err", acl("add_server")}}},
      {"preview_server", "{address: ''}",
       {{"err", "Enter a server address, for example tovanu.social."}},
       {{"err", acl("preview_server")}}},
      {"server_details", "{origin: 'https://nowhere.example'}",
       {{"err", "https://nowhere.example is not in the server list."}},
       {{"err", acl("server_details")}}},
      {"open_server", "{origin: 'https://nowhere.example'}",
       {{"err", "https://nowhere.example is not in the server list."}},
       {{"err", acl("open_server")}}},
      {"remove_server", "{origin: 'https://nowhere.example'}", {{"ok", empty_list}}, {{"err", acl("remove_server")}}},
      {"show_server_switcher", "{x: '10', y: 20}",
       {{"err", "invalid args `x` for command `show_server_switcher`: invalid type: string \"10\", expected a number"}},
       {{"err", "invalid args `x` for command `show_server_switcher`: invalid type: string \"10\", expected a number"}}},
      {"no_such_command", "{}", {{"err", acl("no_such_command")}}, {{"err", acl("no_such_command")}}},
      // Spellings that must not borrow the rule of a command or of a window operation.
      {"server-count", "undefined", {{"err", acl("server-count")}}, {{"err", acl("server-count")}}},
      {"Server_Count", "undefined", {{"err", acl("Server_Count")}}, {{"err", acl("Server_Count")}}},
      {"window_close", "{}", {{"err", acl("window_close")}}, {{"err", acl("window_close")}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client.invoke("start", c.command, c.args), c.local) << "start page: " << c.command;
    EXPECT_EQ(client.invoke("server-7", c.command, c.args), c.remote) << "server page: " << c.command;
    for (const char* nobody : {"blank", "data"}) {
      auto answer = client.js(nobody, "if (!window.__HOST__) return {err: 'no bridge'}; try { return {ok: await "
                                      "__HOST__.invoke(" + json(c.command).dump() + ", " + c.args +
                                          ")}; } catch (e) { return {err: e}; }");
      if (answer["err"] != "no bridge") {
        EXPECT_EQ(answer, json({{"err", acl(c.command)}})) << nobody << ": " << c.command;
      }
    }
  }
  // Nothing the refused calls asked for happened.
  EXPECT_FALSE(std::filesystem::exists(client.store_path().string() + ".bak"));
  EXPECT_EQ(client.ctx().state->count(), 0u);
}

TEST_F(BridgeTest, SwitcherAndWindowButtonsFromAServerPage) {
  auto shown = client.js("server-7", "return await __TOVANU_DESKTOP__.showServerSwitcher(10, 20.5)");
  EXPECT_EQ(shown, nullptr);
  ASSERT_TRUE(client.host().last_menu);
  EXPECT_EQ(client.host().menu_x, 10);
  EXPECT_EQ(client.host().menu_y, 20.5);
  EXPECT_EQ(client.host().last_menu->size(), 2u);
  // Close the popup again, as a user pressing Escape would.
  client.js("server-7", "return null");

  EXPECT_EQ(client.js("server-7", "return await __TOVANU_DESKTOP__.windowControls.minimize()"), nullptr);
  EXPECT_EQ(client.js("server-7", "return await __HOST__.toggleMaximize()"), nullptr);
  EXPECT_EQ(client.js("start", "return await __HOST__.toggleMaximize()"), nullptr);
  EXPECT_EQ(client.host().window_ops.size(), 3u);

  // A page on neither the asset origin nor http(s) cannot even use the window buttons.
  for (const char* nobody : {"blank", "data"}) {
    auto answer = client.js(nobody, "if (!window.__HOST__) return 'no bridge'; try { await __HOST__.minimize(); "
                                    "return 'ran'; } catch (e) { return e; }");
    EXPECT_TRUE(answer == "no bridge" || answer == acl("minimize")) << nobody << ": " << answer;
  }
  EXPECT_EQ(client.host().window_ops.size(), 3u);
}

TEST_F(BridgeTest, DragRegionsMoveTheWindowOnlyFromTheirOwnSurface) {
  client.js("server-7", R"(
    document.body.innerHTML = `
      <header id="bar" data-drag-region><span id="text">title</span><button id="btn">b</button>
        <div id="deep" data-drag-region="deep"><span id="deep-text">x</span><a id="deep-link" href="#">l</a></div>
        <div id="off" data-drag-region="false"><span id="off-text">y</span></div>
        <div id="role" role="button"><span id="role-text">z</span></div>
        <div id="tab" tabindex="0">t</div>
      </header>`;
    return null;)");
  struct Case {
    const char* id;
    int detail;
    bool drag;
  };
  const Case cases[] = {
      {"bar", 1, true},        {"bar", 2, true},       {"bar", 3, false},     {"text", 1, false},
      {"btn", 1, false},       {"deep", 1, true},      {"deep-text", 1, true}, {"deep-link", 1, false},
      {"off", 1, false},       {"off-text", 1, false}, {"role-text", 1, false}, {"tab", 1, false},
  };
  for (const auto& c : cases) {
    client.host().window_ops.clear();
    auto prevented = client.js("server-7", std::string("const e = new MouseEvent('mousedown', {bubbles: true, cancelable: true, "
                                                       "button: 0, detail: ") +
                                               std::to_string(c.detail) + "}); document.getElementById('" + c.id +
                                               "').dispatchEvent(e); return e.defaultPrevented;");
    client.pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(prevented, c.drag) << c.id << " detail " << c.detail;
    if (c.drag) {
      ASSERT_EQ(client.host().window_ops.size(), 1u) << c.id;
      EXPECT_EQ(client.host().window_ops[0],
                c.detail == 2 ? webview::WindowOp::drag_toggle_maximize : webview::WindowOp::start_drag);
    } else {
      EXPECT_TRUE(client.host().window_ops.empty()) << c.id;
    }
  }
}

}  // namespace
}  // namespace tovanu::testing
