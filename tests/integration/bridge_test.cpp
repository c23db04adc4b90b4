// SPDX-License-Identifier: GPL-3.0-or-later
// The command bridge as pages meet it: who may call what, the bridge's own error texts, and the
// drag regions.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "integration/harness.h"
#include "servers/server.h"
#include "unit/loopback_server.h"
#include "unit/test_origin.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;

std::string acl(const std::string& name) { return "Command " + name + " not allowed by ACL"; }

void serve_page(LoopbackServer& server) {
  server.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>server</title><p>server page</p>", "text/html");
  });
  server.start();
}

// Every page below is the client's own (it holds their secrets), except the stranger: what a page
// may call depends on the URL it shows. server-1 shows its server's page, server-2 a blank page
// and server-3 a data: URL; the stranger is a page of a server the client never made. server-1 is
// in front.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* s : {&server, &blank_server, &data_server}) serve_page(*s);
    // A server that answers its instance with a 404 and a body that stalls after a while.
    not_tovanu.http.Get("/api/v1/instance", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_chunked_content_provider("text/html", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= (100u << 10)) not_tovanu.pause(std::chrono::seconds(60));
        std::string piece(16u << 10, 'x');
        return sink.write(piece.data(), piece.size());
      });
    });
    not_tovanu.start();

    client = std::make_unique<ClientHarness>(
        store_with({{server.origin(), "Seven"}, {blank_server.origin(), ""}, {data_server.origin(), ""}}));
    ASSERT_TRUE(client->app().setup());
    for (auto* s : {&server, &blank_server, &data_server})
      ASSERT_TRUE(client->pages().show_server_page(as_origin(s->origin())));
    client->pages().navigate_page(client->id("server-2"), "about:blank");
    client->pages().navigate_page(client->id("server-3"), "data:text/html,<p>data page</p>");
    client->open_raw_page("stranger", server.origin() + "/");
    ASSERT_TRUE(client->wait_loaded("start", "tovanu://app/"));
    ASSERT_TRUE(client->wait_loaded("server-1", server.origin()));
    ASSERT_TRUE(client->wait_loaded("server-2", "about:blank"));
    ASSERT_TRUE(client->wait_loaded("server-3", "data:"));
    ASSERT_TRUE(client->wait_loaded("stranger", server.origin()));
    ASSERT_TRUE(client->pages().show_server_page(as_origin(server.origin())));
  }

  // Brings the start page to the front, as "Manage Servers…" does: it loads again.
  void show_start_page() {
    const auto loads = client->events().loads_of(client->id("start"));
    client->pages().show_start_page();
    ASSERT_TRUE(pump_until([&] { return client->events().loads_of(client->id("start")) > loads; }));
    ASSERT_TRUE(client->wait_loaded("start", "tovanu://app/"));
  }

  LoopbackServer server, blank_server, data_server, not_tovanu;
  std::unique_ptr<ClientHarness> client;
};

TEST_F(BridgeTest, EachKindOfPageReachesExactlyWhatItIsAllowed) {
  const json list = servers::to_json(client->registry().list());
  ASSERT_EQ(list["servers"].size(), 3u);
  const std::string nowhere = "https://nowhere.example";
  const std::string not_tovanu_address = not_tovanu.origin();
  struct Case {
    std::string command;
    std::string args;
    json local;   // expected answer in the start page
    json remote;  // in a page of an http server
  };
  const Case cases[] = {
      {"list_servers", "undefined", {{"ok", list}}, {{"err", acl("list_servers")}}},
      {"server_count", "undefined", {{"ok", 3}}, {{"ok", 3}}},
      {"server_count", "{extra: true}", {{"ok", 3}}, {{"ok", 3}}},
      {"add_server",
       "{}",
       {{"err", "invalid args `address` for command `add_server`: command add_server missing required key address"}},
       {{"err", acl("add_server")}}},
      {"preview_server",
       "{address: ''}",
       {{"err", "Enter a server address, for example tovanu.social."}},
       {{"err", acl("preview_server")}}},
      // The status decides before the body is read: a 404 whose body stalls is no Tovanu server,
      // not an unreachable one.
      {"preview_server",
       "{address: " + json(not_tovanu_address).dump() + "}",
       {{"err", not_tovanu_address.substr(7) + " is not a Tovanu server."}},
       {{"err", acl("preview_server")}}},
      {"server_details",
       "{origin: '" + nowhere + "'}",
       {{"err", nowhere + " is not in the server list."}},
       {{"err", acl("server_details")}}},
      {"open_server",
       "{origin: '" + nowhere + "'}",
       {{"err", nowhere + " is not in the server list."}},
       {{"err", acl("open_server")}}},
      {"remove_server", "{origin: '" + nowhere + "'}", {{"ok", list}}, {{"err", acl("remove_server")}}},
      {"show_server_switcher",
       "{x: '10', y: 20}",
       {{"err", "invalid args `x` for command `show_server_switcher`: invalid type: string \"10\", expected a number"}},
       {{"err",
         "invalid args `x` for command `show_server_switcher`: invalid type: string \"10\", expected a number"}}},
      {"no_such_command", "{}", {{"err", acl("no_such_command")}}, {{"err", acl("no_such_command")}}},
      // Spellings that must not borrow the rule of a command or of a window operation.
      {"server-count", "undefined", {{"err", acl("server-count")}}, {{"err", acl("server-count")}}},
      {"Server_Count", "undefined", {{"err", acl("Server_Count")}}, {{"err", acl("Server_Count")}}},
      {"window_close", "{}", {{"err", acl("window_close")}}, {{"err", acl("window_close")}}},
  };
  // Each page asks while it is in front, as the user meets it.
  show_start_page();
  for (const auto& c : cases) {
    EXPECT_EQ(client->invoke("start", c.command, c.args), c.local) << "start page: " << c.command << " " << c.args;
  }
  ASSERT_TRUE(client->pages().show_server_page(as_origin(server.origin())));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(client->invoke("server-1", c.command, c.args), c.remote) << "server page";
    // Pages on neither origin have the bridge, and it refuses them everything; so does it a page
    // the client does not know, whatever it shows.
    for (const char* nobody : {"server-2", "server-3", "stranger"}) {
      auto answer = client->js(nobody,
                               "if (!window.__HOST__) return {err: 'no bridge'}; try { return {ok: await "
                               "__HOST__.invoke(" +
                                   json(c.command).dump() + ", " + c.args + ")}; } catch (e) { return {err: e}; }");
      EXPECT_EQ(answer, json({{"err", acl(c.command)}})) << nobody;
    }
  }
  // Nothing the refused calls asked for happened.
  EXPECT_FALSE(std::filesystem::exists(client->store_path().string() + ".bak"));
  EXPECT_EQ(servers::to_json(client->registry().list()), list);
  EXPECT_EQ(client->pages().open_origins().size(), 3u);
  EXPECT_TRUE(client->host().opened.empty());
}

TEST_F(BridgeTest, SwitcherAndWindowButtonsFromAServerPage) {
  auto shown = client->js("server-1", "return await __TOVANU_DESKTOP__.showServerSwitcher(10, 20.5)");
  EXPECT_EQ(shown, nullptr);
  ASSERT_TRUE(client->host().last_menu);
  EXPECT_EQ(client->host().menu_x, 10);
  EXPECT_EQ(client->host().menu_y, 20.5);
  std::vector<std::string> ids;
  for (const auto& item : *client->host().last_menu) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"server:" + server.origin(), "server:" + blank_server.origin(),
                                           "server:" + data_server.origin(), "", "add-server", "manage-servers"}));

  EXPECT_EQ(client->js("server-1", "return await __TOVANU_DESKTOP__.windowControls.minimize()"), nullptr);
  EXPECT_EQ(client->js("server-1", "return await __HOST__.toggleMaximize()"), nullptr);

  // Only the page in front takes the window's controls: hidden, the server's page no longer does,
  // and the start page does once it is in front.
  const int menus = client->host().menus;
  show_start_page();
  EXPECT_EQ(client->js("server-1", "try { await __HOST__.minimize(); return 'ran'; } catch (e) { return e; }"),
            acl("minimize"));
  EXPECT_EQ(client->invoke("server-1", "show_server_switcher", "{x: 1, y: 2}"),
            json({{"err", acl("show_server_switcher")}}));
  EXPECT_EQ(client->host().menus, menus);
  EXPECT_EQ(client->js("start", "return await __HOST__.toggleMaximize()"), nullptr);
  EXPECT_EQ(client->host().window_ops,
            (std::vector<webview::WindowOp>{webview::WindowOp::minimize, webview::WindowOp::toggle_maximize,
                                            webview::WindowOp::toggle_maximize}));

  // A page on neither the asset origin nor http(s), and a page the client does not know, cannot
  // even use the window buttons.
  for (const char* nobody : {"server-2", "server-3", "stranger"}) {
    auto answer = client->js(nobody,
                             "if (!window.__HOST__) return 'no bridge'; try { await __HOST__.minimize(); "
                             "return 'ran'; } catch (e) { return e; }");
    EXPECT_EQ(answer, acl("minimize")) << nobody;
  }
  EXPECT_EQ(client->host().window_ops.size(), 3u);
}

TEST_F(BridgeTest, DragRegionsMoveTheWindowOnlyFromTheirOwnSurface) {
  client->js("server-1", R"(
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
      {"bar", 1, true},  {"bar", 2, true},       {"bar", 3, false},       {"text", 1, false},
      {"btn", 1, false}, {"deep", 1, true},      {"deep-text", 1, true},  {"deep-link", 1, false},
      {"off", 1, false}, {"off-text", 1, false}, {"role-text", 1, false}, {"tab", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " detail " + std::to_string(c.detail));
    client->host().window_ops.clear();
    const std::size_t messages = client->events().messages;
    auto prevented = client->js("server-1", std::string("const e = new MouseEvent('mousedown', {bubbles: true, "
                                                        "cancelable: true, button: 0, detail: ") +
                                                std::to_string(c.detail) + "}); document.getElementById('" + c.id +
                                                "').dispatchEvent(e); return e.defaultPrevented;");
    EXPECT_EQ(prevented, c.drag);
    if (c.drag) {
      // The page posts the window operation without waiting for it.
      ASSERT_TRUE(pump_until([&] { return !client->host().window_ops.empty(); }));
      ASSERT_EQ(client->host().window_ops.size(), 1u);
      EXPECT_EQ(client->host().window_ops[0],
                c.detail == 2 ? webview::WindowOp::drag_toggle_maximize : webview::WindowOp::start_drag);
    } else {
      // A call posted after the press arrives after anything the press posted.
      client->invoke("server-1", "server_count");
      EXPECT_EQ(client->events().messages, messages + 1);
      EXPECT_TRUE(client->host().window_ops.empty());
    }
  }
}

}  // namespace
}  // namespace tovanu::testing
