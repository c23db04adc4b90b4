// The page manager, the link policy, the server switcher and the signed-in user with real pages.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "integration/harness.h"
#include "pages/links.h"
#include "pages/pages.h"
#include "unit/loopback_server.h"
#include "util/log.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;

// A small server web app: every path answers a page naming it.
void serve_pages(LoopbackServer& server, const std::string& name) {
  server.http.Get(R"(/.*)", [name](const httplib::Request& req, httplib::Response& res) {
    res.set_content("<!doctype html><title>" + name + " " + req.path + "</title><body><p>" + name + "</p></body>",
                    "text/html");
  });
}

std::string store_with(const std::vector<std::pair<std::string, std::string>>& servers,
                       const std::optional<std::string>& current = std::nullopt) {
  json list = json::array();
  for (const auto& [origin, title] : servers) list.push_back({{"origin", origin}, {"title", title}});
  return json{{"servers", list}, {"current", current ? json(*current) : json(nullptr)}}.dump();
}

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serve_pages(a, "alpha");
    serve_pages(b, "beta");
    a.start();
    b.start();
  }
  LoopbackServer a, b;
};

TEST_F(PagesTest, SwitchingKeepsEachPageAsItWasAndLinksFollowThePolicy) {
  ClientHarness client(store_with({{a.origin(), "Alpha"}, {b.origin(), "Beta"}}));
  ASSERT_TRUE(client.app().setup());
  auto& ctx = client.ctx();

  ASSERT_TRUE(pages::open_server_page(ctx, a.origin()));
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin()));
  client.js("server-1", "window.marker = 42; return null");
  EXPECT_EQ(client.backend().page_url("start"), "tovanu://app/index.html");

  ASSERT_TRUE(pages::open_server_page(ctx, b.origin()));
  ASSERT_TRUE(client.wait_loaded("server-2", b.origin()));
  EXPECT_EQ(client.js("server-1", "return document.visibilityState"), "hidden");

  ASSERT_TRUE(pages::open_server_page(ctx, a.origin()));
  client.pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(client.js("server-1", "return [window.marker, document.visibilityState]"), json::parse(R"([42,"visible"])"))
      << "switching back shows the page as it was, without a reload";
  EXPECT_EQ(client.js("server-2", "return document.visibilityState"), "hidden");

  // New-window requests from the page of A, as the webview raises them for target=_blank links.
  std::vector<std::string> logs;
  set_log_sink([&](std::string_view line) { logs.emplace_back(line); });
  auto click_new_tab = [&](const std::string& href) {
    client.js("server-1", "const l = document.createElement('a'); l.href = " + json(href).dump() +
                              "; l.target = '_blank'; document.body.append(l); l.click(); return null");
    client.pump_for(std::chrono::milliseconds(300));
  };
  click_new_tab(b.origin() + "/elsewhere");
  click_new_tab("mailto:someone@example.org");
  click_new_tab("tel:+123456");
  click_new_tab(a.origin() + "/about");
  set_log_sink(nullptr);
  EXPECT_EQ(client.host().opened, (std::vector<std::string>{b.origin() + "/elsewhere", "mailto:someone@example.org"}));
  EXPECT_EQ(logs, std::vector<std::string>{"dropped a link with the scheme tel: tel:+123456"});
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/about")) << "a same-origin new tab stays in the page";
  EXPECT_FALSE(client.backend().has_page("server-3"));
}

TEST_F(PagesTest, ClosingTheWindowRecordsWhereEachServerStoodAndTheNextStartReturnsThere) {
  std::string saved;
  {
    ClientHarness client(store_with({{a.origin(), "Alpha"}, {b.origin(), "Beta"}}));
    ASSERT_TRUE(client.app().setup());
    ASSERT_TRUE(pages::open_server_page(client.ctx(), b.origin()));
    ASSERT_TRUE(pages::open_server_page(client.ctx(), a.origin()));
    ASSERT_TRUE(client.wait_loaded("server-2", a.origin()));
    client.js("server-2", "location.href = '/deep/place?x=1'; return null");
    ASSERT_TRUE(client.wait_loaded("server-2", a.origin() + "/deep/place"));
    client.app().on_close_requested();
    saved = read_file(client.store_path());
  }
  auto stored = json::parse(saved);
  EXPECT_EQ(stored["current"], a.origin());
  EXPECT_EQ(stored["servers"][0]["last_url"], a.origin() + "/deep/place?x=1");
  EXPECT_EQ(stored["servers"][1]["last_url"], b.origin() + "/");

  ClientHarness again(saved);
  ASSERT_TRUE(again.app().setup());
  ASSERT_TRUE(again.wait_loaded("server-1", a.origin() + "/deep/place?x=1"));
  EXPECT_FALSE(again.backend().has_page("server-2"));
}

// The popup as GTK shows it: the menu of the one popup window on screen.
GtkMenu* shown_menu() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkMenu* found = nullptr;
  for (GList* it = toplevels; it; it = it->next) {
    auto* window = GTK_WIDGET(it->data);
    if (gtk_window_get_window_type(GTK_WINDOW(window)) != GTK_WINDOW_POPUP || !gtk_widget_get_visible(window)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child && GTK_IS_MENU(child)) found = GTK_MENU(child);
  }
  g_list_free(toplevels);
  return found;
}

std::vector<std::string> describe(GtkMenu* menu) {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* it = children; it; it = it->next) {
    auto* item = GTK_WIDGET(it->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      out.push_back("---");
      continue;
    }
    std::string text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    if (GTK_IS_CHECK_MENU_ITEM(item))
      text = (gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) ? "[x] " : "[ ] ") + text;
    out.push_back(text);
  }
  g_list_free(children);
  return out;
}

void activate(GtkMenu* menu, const std::string& label) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* it = children; it; it = it->next) {
    auto* item = GTK_WIDGET(it->data);
    if (!GTK_IS_SEPARATOR_MENU_ITEM(item) && label == gtk_menu_item_get_label(GTK_MENU_ITEM(item))) {
      gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), item, TRUE);
      break;
    }
  }
  g_list_free(children);
}

TEST_F(PagesTest, TheSwitcherPopsUpInTheWindowAndItsChoiceSwitchesThePage) {
  ClientHarness client(store_with({{a.origin(), "Alpha"}, {b.origin(), ""}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin()));
  std::string b_host = b.origin().substr(7);

  EXPECT_EQ(client.js("server-1", "return await __TOVANU_DESKTOP__.showServerSwitcher(24, 40)"), nullptr);
  GtkMenu* menu = nullptr;
  ASSERT_TRUE(client.pump_until([&] { return (menu = shown_menu()) != nullptr; }, std::chrono::seconds(10)));
  EXPECT_EQ(describe(menu), (std::vector<std::string>{"[x] Alpha (" + a.origin().substr(7) + ")", "[ ] " + b_host, "---",
                                                      "Add Server…", "Manage Servers…"}));
  activate(menu, b_host);
  ASSERT_TRUE(client.wait_loaded("server-2", b.origin()));
  client.pump_until([&] { return client.js("server-1", "return document.visibilityState") == "hidden"; });
  EXPECT_EQ(client.js("server-2", "return document.visibilityState"), "visible");
  EXPECT_EQ(json::parse(read_file(client.store_path()))["current"], b.origin());

  // "Manage Servers…" brings the start page back with its servers view.
  EXPECT_EQ(client.js("server-2", "return await __TOVANU_DESKTOP__.showServerSwitcher(5, 5)"), nullptr);
  ASSERT_TRUE(client.pump_until([&] { return (menu = shown_menu()) != nullptr; }, std::chrono::seconds(10)));
  activate(menu, "Manage Servers…");
  ASSERT_TRUE(client.pump_until([&] {
    return client.js("start", "return document.visibilityState === 'visible' && !document.querySelector('#servers-view').hidden") == true;
  }));
}

TEST_F(PagesTest, ServerDetailsSeesTheSignInThatAServerPageReceived) {
  LoopbackServer site;
  std::atomic<int> profile_requests{0};
  std::string seen_authorization;
  site.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><p>home</p>", "text/html");
  });
  site.http.Get("/signin", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "auth_token=tok-123; Path=/; HttpOnly; SameSite=Lax");
    res.set_content("<!doctype html><p>signed in</p>", "text/html");
  });
  site.http.Get("/api/v1/instance", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"title":"Site","thumbnail":")" + site.origin() + R"(/cover.png"})", "application/json");
  });
  site.http.Get("/api/v1/accounts/profile", [&](const httplib::Request& req, httplib::Response& res) {
    ++profile_requests;
    seen_authorization = req.get_header_value("Authorization");
    res.set_content(R"({"users":[{"id":"1","displayName":"Ada","username":"ada","avatar":null}],"selectedUserId":"1"})",
                    "application/json");
  });
  site.start();

  ClientHarness client(store_with({{site.origin(), "Site"}}, site.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", site.origin()));
  auto before = client.invoke("start", "server_details", "{origin: " + json(site.origin()).dump() + "}");
  EXPECT_EQ(before["ok"]["user"], nullptr);
  EXPECT_EQ(profile_requests, 0) << "no cookie, no profile request";

  client.js("server-1", "location.href = '/signin'; return null");
  ASSERT_TRUE(client.wait_loaded("server-1", site.origin() + "/signin"));
  EXPECT_EQ(client.js("server-1", "return document.cookie"), "") << "the cookie is HttpOnly";

  auto after = client.invoke("start", "server_details", "{origin: " + json(site.origin()).dump() + "}");
  EXPECT_EQ(after["ok"].dump(), json::parse(R"({"reachable":true,"image":")" + site.origin() +
                                            R"(/cover.png","user":{"displayName":"Ada","username":"ada","avatar":null}})")
                                    .dump());
  EXPECT_EQ(seen_authorization, "Bearer tok-123");
}

}  // namespace
}  // namespace tovanu::testing
