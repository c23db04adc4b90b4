// SPDX-License-Identifier: GPL-3.0-or-later
// The page manager, the link policy, the server switcher and the signed-in user with real pages.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <mutex>

#include "integration/harness.h"
#include "unit/loopback_server.h"
#include "unit/test_origin.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;

// A small server web app: every path answers a page naming it.
void serve_pages(LoopbackServer& server, const std::string& name) {
  // The pattern matches every path, so a test can invent deep links without registering them:
  // "/about" on Alpha answers 200 with the title "alpha /about". The name is captured by value
  // because the handler outlives this call.
  server.http.Get(R"(/.*)", [name](const httplib::Request& req, httplib::Response& res) {
    res.set_content("<!doctype html><title>" + name + " " + req.path + "</title><body><p>" + name + "</p></body>",
                    "text/html");
  });
}

// Gives each test two fresh servers with different origins. Tests that need redirects, cookies or
// an API bring a LoopbackServer of their own instead.
class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Routes go in before start(), since the server's thread reads them without a lock once it
    // listens.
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
  auto& pages = client.pages();

  // The store names no current server, so the test opens the pages itself. Labels count pages in
  // the order they are opened, not by place in the list: Alpha is opened first here and becomes
  // server-1.
  ASSERT_TRUE(pages.open_server_page(as_origin(a.origin())));
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin()));
  // The marker lives only in this document's window object, so a reload would lose it. Reading 42
  // again later proves that the document survived.
  client.js("server-1", "window.marker = 42; return null");
  // The start page, hidden before its first load, loads once the page in front has.
  EXPECT_TRUE(pump_until([&] { return client.page_url("start") == "tovanu://app/index.html"; }));

  ASSERT_TRUE(pages.open_server_page(as_origin(b.origin())));
  ASSERT_TRUE(client.wait_loaded("server-2", b.origin()));
  EXPECT_EQ(client.js("server-1", "return document.visibilityState"), "hidden");

  // Taken before switching back, so that an equal count afterwards rules out a reload
  // independently of the marker.
  const std::size_t loads = client.events().loads_of(client.id("server-1"));
  ASSERT_TRUE(pages.open_server_page(as_origin(a.origin())));
  // The web process learns of its visibility some time after the switch, hence the polling before
  // both values are read together.
  EXPECT_TRUE(pump_until([&] { return client.js("server-1", "return document.visibilityState") == "visible"; }));
  EXPECT_EQ(client.js("server-1", "return [window.marker, document.visibilityState]"), json::parse(R"([42,"visible"])"))
      << "switching back shows the page as it was, without a reload";
  EXPECT_EQ(client.events().loads_of(client.id("server-1")), loads);
  EXPECT_EQ(client.js("server-2", "return document.visibilityState"), "hidden");

  // New-window requests from the page of A, as the webview raises them for target=_blank links.
  const std::size_t logged = client.log().lines().size();
  // Dumping the address as JSON gives a quoted and escaped JavaScript string literal, so any
  // address can be spliced into the script.
  auto click_new_tab = [&](const std::string& href) {
    client.js("server-1", "const l = document.createElement('a'); l.href = " + json(href).dump() +
                              "; l.target = '_blank'; document.body.append(l); l.click(); return null");
  };
  click_new_tab(b.origin() + "/elsewhere");
  // Another listed server's link: that server's page, at the link's URL, in front.
  ASSERT_TRUE(client.wait_loaded("server-2", b.origin() + "/elsewhere"));
  EXPECT_EQ(pages.visible_origin(), b.origin());
  // These two links load no page that could be waited for. The same-origin link clicked after them
  // serves as the barrier: once /about has loaded, the requests raised earlier are taken as
  // decided, and the exact comparisons below need no wait of their own.
  click_new_tab("mailto:someone@example.org");
  click_new_tab("tel:+123456");
  click_new_tab(a.origin() + "/about");
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/about")) << "a same-origin new tab stays in the page";
  // Comparing the whole list shows both that mailto went to the host once and that neither tel nor
  // the two http links were handed out.
  EXPECT_EQ(client.host().opened, (std::vector<std::string>{"mailto:someone@example.org"}));
  auto lines = client.log().lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end()),
            std::vector<std::string>{"dropped a link with the scheme tel: tel:+123456"});
  // Beta's link reused server-2, so four new-window requests leave the two pages as they were.
  EXPECT_FALSE(client.find("server-3"));
  EXPECT_EQ(pages.open_origins().size(), 2u);
}

TEST_F(PagesTest, ClosingTheWindowRecordsWhereEachServerStoodAndTheNextStartReturnsThere) {
  std::string saved;
  {
    ClientHarness client(store_with({{a.origin(), "Alpha"}, {b.origin(), "Beta"}}));
    ASSERT_TRUE(client.app().setup());
    // Beta is opened first and takes server-1 although it is second in the list; Alpha then
    // becomes server-2 and, being opened last, the current server.
    ASSERT_TRUE(client.pages().open_server_page(as_origin(b.origin())));
    ASSERT_TRUE(client.pages().open_server_page(as_origin(a.origin())));
    ASSERT_TRUE(client.wait_loaded("server-2", a.origin()));
    client.js("server-2", "location.href = '/deep/place?x=1'; return null");
    ASSERT_TRUE(client.wait_loaded("server-2", a.origin() + "/deep/place"));
    // Closes the window as the user does, and ends as the client does.
    client.end();
    // Read after the client has ended, when the final state is written, but before the client
    // leaves the scope.
    saved = read_file(client.store_path());
  }
  auto stored = json::parse(saved, nullptr, false);
  EXPECT_EQ(stored["current"], a.origin()) << saved;
  EXPECT_EQ(stored["servers"][0]["last_url"], a.origin() + "/deep/place?x=1") << saved;
  // Beta was behind Alpha at closing and never navigated, so its place is the root of its origin.
  EXPECT_EQ(stored["servers"][1]["last_url"], b.origin() + "/") << saved;

  // The second client starts from the saved text alone. Numbering begins again, so Alpha, restored
  // as current without any call to open it, is server-1 now. Beta has a stored place too, but gets
  // no page until it is asked for.
  ClientHarness again(saved);
  ASSERT_TRUE(again.app().setup());
  ASSERT_TRUE(again.wait_loaded("server-1", a.origin() + "/deep/place?x=1"));
  EXPECT_FALSE(again.find("server-2"));
}

// A server page never reaches the start page's origin, neither by its own navigation nor by its
// server's redirect: the navigation is refused and logged, the page keeps its document, and it
// still cannot call what only the start page may.
TEST_F(PagesTest, AServerPageCannotBecomeTheStartPage) {
  LoopbackServer site;
  site.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>site</title><p>site</p>", "text/html");
  });
  // The request for /jump is an ordinary same-origin navigation; the forbidden address appears
  // only in the answer. This reaches the policy as a redirect, not as a navigation the page asked
  // for.
  site.http.Get("/jump", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("tovanu://app/index.html", 302);
  });
  site.start();
  ClientHarness client(store_with({{site.origin(), "Site"}}, site.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", site.origin()));
  // The id is kept to compare at the end: a replacement page could carry the same label, but not
  // pass as the same id.
  const webview::PageId page = client.id("server-1");
  const std::string start_url = "tovanu://app/index.html";
  const std::string refused_line = "refused to take a server page to " + start_url;

  struct Case {
    std::string how;
    std::string script;
    bool is_redirect;
  };
  const Case cases[] = {
      {"its own navigation", "location.href = " + json(start_url).dump(), false},
      {"its server's redirect", "location.href = '/jump'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    client.js(page, "window.marker = 7; return null");
    // Marks where this case's navigations begin. Both cases aim at the same address, so without
    // the index the second would be satisfied by the event of the first.
    const std::size_t asked = client.events().navigations.size();
    client.js(page, c.script + "; return null");
    ASSERT_TRUE(pump_until([&] {
      const auto& seen = client.events().navigations;
      return std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(asked), seen.end(),
                         [&](const EventTap::Navigation& n) { return n.page == page && n.url == start_url; });
    }));
    for (auto it = client.events().navigations.begin() + static_cast<std::ptrdiff_t>(asked);
         it != client.events().navigations.end(); ++it) {
      // The redirect case also records the navigation to /jump, which is not the one judged here.
      if (it->url != start_url) continue;
      EXPECT_FALSE(it->allowed);
      EXPECT_EQ(it->is_redirect, c.is_redirect);
    }
    EXPECT_TRUE(client.log().contains(refused_line));

    // Whatever the view says in between, the page is still the server's document, and calls of
    // the start page stay out of its reach.
    for (int call = 0; call < 3; ++call) {
      EXPECT_EQ(client.invoke("server-1", "list_servers"), json({{"err", "Command list_servers not allowed by ACL"}}));
      // The permitted command is the counterpart to the refused one: its answer shows that calls
      // from this page still get through, so the refusal concerns the command and not a broken
      // bridge.
      EXPECT_EQ(client.invoke("server-1", "server_count"), json({{"ok", 1}}));
    }
    EXPECT_EQ(client.js(page, "return [window.marker, location.href]"), json({7, site.origin() + "/"}));
    EXPECT_TRUE(client.page_url("server-1").value_or("").starts_with(site.origin()))
        << client.page_url("server-1").value_or("(none)");
  }
  EXPECT_EQ(client.id("server-1"), page);
  EXPECT_TRUE(client.events().processes_gone.empty());
}

TEST_F(PagesTest, TheSwitcherPopsUpInTheWindowAndItsChoiceSwitchesThePage) {
  ClientHarness client(store_with({{a.origin(), "Alpha"}, {b.origin(), ""}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin()));
  std::string b_host = b.origin().substr(7);

  EXPECT_EQ(client.js("server-1", "return await __TOVANU_DESKTOP__.showServerSwitcher(24, 40)"), nullptr);
  GtkMenu* menu = nullptr;
  // The script's call returns null without reporting the menu, so the test polls for it; the
  // condition also stores the pointer used below.
  ASSERT_TRUE(pump_until([&] { return (menu = shown_menu()) != nullptr; }, std::chrono::seconds(10)));
  EXPECT_EQ(menu_texts(menu), (std::vector<std::string>{"[x] Alpha (" + a.origin().substr(7) + ")", "[ ] " + b_host,
                                                        "---", "Add Server…", "Manage Servers…"}));
  choose_menu_item(menu, b_host);
  ASSERT_TRUE(client.wait_loaded("server-2", b.origin()));
  EXPECT_TRUE(pump_until([&] { return client.js("server-1", "return document.visibilityState") == "hidden"; }));
  EXPECT_EQ(client.js("server-2", "return document.visibilityState"), "visible");
  // The choice is written a moment later, with whatever else changes meanwhile.
  EXPECT_TRUE(pump_until([&] {
    // Without a "current" entry the default is null, which equals no origin, so polling goes on
    // until the choice is written.
    return json::parse(read_file(client.store_path()), nullptr, false).value("current", json()) == b.origin();
  }));

  // "Manage Servers…" brings the start page back with its servers view.
  EXPECT_EQ(client.js("server-2", "return await __TOVANU_DESKTOP__.showServerSwitcher(5, 5)"), nullptr);
  ASSERT_TRUE(pump_until([&] { return (menu = shown_menu()) != nullptr; }, std::chrono::seconds(10)));
  choose_menu_item(menu, "Manage Servers…");
  // The start page is navigated to its servers view: until the new document has its views, the
  // script finds nothing to read.
  ASSERT_TRUE(pump_until([&] {
    return client.try_js(client.id("start"),
                         "return document.visibilityState === 'visible' && "
                         "!document.querySelector('#servers-view').hidden") == json(true);
  }));
}

TEST_F(PagesTest, ServerDetailsSeesTheSignInThatAServerPageReceived) {
  LoopbackServer site;
  // The handlers run on the server's threads while the test reads from its own, hence the atomic
  // counter and the mutex around the string.
  std::atomic<int> profile_requests{0};
  std::mutex seen_mutex;
  std::string seen_authorization;
  site.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><p>home</p>", "text/html");
  });
  site.http.Get("/signin", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "auth_token=tok-123; Path=/; HttpOnly; SameSite=Lax");
    res.set_content("<!doctype html><p>signed in</p>", "text/html");
  });
  // The origin is read when the request arrives, since the port is known only after start().
  site.http.Get("/api/v1/instance", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"title":"Site","thumbnail":")" + site.origin() + R"(/cover.png"})", "application/json");
  });
  site.http.Get("/api/v1/accounts/profile", [&](const httplib::Request& req, httplib::Response& res) {
    ++profile_requests;
    std::lock_guard lock(seen_mutex);
    seen_authorization = req.get_header_value("Authorization");
    res.set_content(R"({"users":[{"id":"1","displayName":"Ada","username":"ada","avatar":null}],"selectedUserId":"1"})",
                    "application/json");
  });
  site.start();

  ClientHarness client(store_with({{site.origin(), "Site"}}, site.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", site.origin()));
  ASSERT_TRUE(client.make_start_page());
  auto before = client.invoke("start", "server_details", "{origin: " + json(site.origin()).dump() + "}");
  EXPECT_EQ(before["ok"]["user"], nullptr);
  EXPECT_EQ(profile_requests, 0) << "no cookie, no profile request";

  client.js("server-1", "location.href = '/signin'; return null");
  ASSERT_TRUE(client.wait_loaded("server-1", site.origin() + "/signin"));
  EXPECT_EQ(client.js("server-1", "return document.cookie"), "") << "the cookie is HttpOnly";

  auto after = client.invoke("start", "server_details", "{origin: " + json(site.origin()).dump() + "}");
  // JSON objects keep their keys sorted, so the dumps match regardless of the order written here.
  // The comparison is exact: the user's id from the profile answer must not appear.
  EXPECT_EQ(after["ok"].dump(),
            json::parse(R"({"reachable":true,"image":")" + site.origin() +
                        R"(/cover.png","user":{"displayName":"Ada","username":"ada","avatar":null}})")
                .dump());
  std::lock_guard lock(seen_mutex);
  // Page script could not read the cookie, yet its value arrives as the bearer token of the
  // profile request.
  EXPECT_EQ(seen_authorization, "Bearer tok-123");
}

}  // namespace
}  // namespace tovanu::testing
