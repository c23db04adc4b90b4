// SPDX-License-Identifier: GPL-3.0-or-later
// Where a server's page meets the rest of the web, with real pages on loopback servers of distinct
// hosts: links to another listed server, windows scripts open, another site's failure, and the
// switcher of a zoomed page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>

#include "integration/harness.h"
#include "pages/page_manager.h"
#include "unit/loopback_server.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;

// A server's web app: every path a page naming it, with a link and a button filling its top.
void serve_app(LoopbackServer& server, const std::string& name, const std::string& link = "") {
  // Registered ahead of the catch-all: the server tries its handlers in order, and the pattern
  // below matches /data too.
  server.http.Get("/data",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  // The title carries the path, so pages of one server can be told apart. The link spans 80 to 140
  // from the top and the button 200 to 260, so a click in the middle of one cannot hit the other.
  server.http.Get(R"(/.*)", [name, link](const httplib::Request& req, httplib::Response& res) {
    res.set_content("<!doctype html><title>" + name + " " + req.path +
                        "</title><style>body{margin:0} a,button{display:block;position:absolute;left:100px;"
                        "width:200px;height:60px}</style><body>"
                        "<a id=out style='top:80px' target=_blank href='" +
                        link + "'>out</a><button id=later style='top:200px'>later</button><p>" + name + "</p></body>",
                    "text/html");
  });
}

class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serve_app(a, "alpha");
    serve_app(b, "beta");
    // Two loopback addresses rather than two ports on one, so that the servers differ in host and
    // each is another site to the other.
    a.start("127.0.0.1");
    b.start("127.0.0.2");
  }
  void TearDown() override {
    a.stop();
    b.stop();
  }

  // Clicks an element of the server page with the real pointer, once the view is on screen.
  static void click(ClientHarness& client, const std::string& label, const std::string& selector) {
    GtkWidget* view = GTK_WIDGET(client.backend().web_view(client.id(label)));
    // The lookup runs as a script in the page and the click is then made on the widget. A missing
    // element fails the assertion, which leaves only this helper; the test itself goes on to its
    // next wait.
    auto at = element_middle(
        view, [&](const std::string& body) { return client.js(label, body); }, selector);
    ASSERT_TRUE(at);
    click_widget(view, at->first, at->second, GDK_BUTTON_PRIMARY);
  }

  LoopbackServer a, b;
};

TEST_F(LinksTest, ABlankLinkToAnotherListedServerBringsThatServerToTheFrontAtItsUrl) {
  ClientHarness client(store_with({{a.origin(), "Alpha"}, {b.origin(), "Beta"}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/"));
  const std::string thread = b.origin() + "/thread/7?from=alpha";
  // The address is known only once the servers run, so it is put into the link here. dump() turns
  // it into a quoted script string.
  client.js("server-1", "document.getElementById('out').href = " + json(thread).dump() + "; return 0");
  click(client, "server-1", "#out");
  // The full address is awaited, path and query included: bringing the server forward at its root
  // would not do.
  ASSERT_TRUE(client.wait_loaded("server-2", thread));
  EXPECT_EQ(client.pages().visible_origin(), b.origin());
  EXPECT_EQ(client.registry().list().current, b.origin());
  EXPECT_TRUE(pump_until([&] { return client.js("server-2", "return document.visibilityState") == "visible"; }));
  // The page that held the link stays where it was and only goes out of sight.
  EXPECT_EQ(client.js("server-1", "return [location.href, document.visibilityState]"),
            json({a.origin() + "/", "hidden"}));
  EXPECT_TRUE(client.host().opened.empty());
  client.end();
}

TEST_F(LinksTest, ScriptedWindowsFollowTheLinkRuleAfterAnAwaitedFetch) {
  ClientHarness client(store_with({{a.origin(), "Alpha"}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/"));
  const auto id = client.id("server-1");

  // No input yet: another site's window is dropped, and told in the log.
  client.js(id, "await fetch('/data'); window.open(" + json(b.origin() + "/away").dump() + "); return 0");
  // A dropped link leaves no trace but the log line. Waiting for it first gives the check for an
  // empty list its meaning.
  ASSERT_TRUE(pump_until([&] {
    return client.log().contains("dropped a link a script opened without a user gesture: " + b.origin() + "/away");
  }));
  EXPECT_TRUE(client.host().opened.empty());

  // A click, an awaited fetch, then window.open: another site goes to the browser, the page's own
  // server loads in the page.
  const std::string handler =
      "document.getElementById('later').onclick = async () => { await fetch('/data'); "
      "window.open(";
  // handler stops inside the call to window.open. Each use adds the address and closes the call
  // and the function.
  client.js(id, handler + json(b.origin() + "/news").dump() + "); }; return 0");
  click(client, "server-1", "#later");
  ASSERT_TRUE(pump_until([&] { return client.host().opened.size() == 1; }));
  EXPECT_EQ(client.host().opened.front(), b.origin() + "/news");
  // Assigning onclick replaces the earlier handler, so the second click opens only /x, which
  // resolves against the page's own server.
  client.js(id, handler + "'/x'); }; return 0");
  click(client, "server-1", "#later");
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/x"));
  // Still the one from before: the page's own link did not go to the browser as well.
  EXPECT_EQ(client.host().opened.size(), 1u);
  client.end();
}

TEST_F(LinksTest, AnotherSitesFailureNamesThatHostWaitsForTheUserAndLeadsBack) {
  // The .invalid domain is reserved and never resolves, so the load fails at name lookup whatever
  // the network.
  const std::string away = "http://nowhere.invalid/page";
  ClientHarness client(store_with({{a.origin(), "Alpha"}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/"));
  // Changes the address without a load. It gives the ways back a page of the app other than its
  // root to return to.
  client.js("server-1", "history.pushState({}, '', '/inbox'); return 0");
  client.js("server-1", "location.href = " + json(away).dump() + "; return 0");
  ASSERT_TRUE(client.wait_loaded("server-1", "tovanu://app/failure.html"));
  auto shown = [&] {
    return client.js("server-1",
                     "const text = (id) => document.getElementById(id).textContent; "
                     "return [text('name'), text('reason'), text('status'), text('back'), "
                     "document.getElementById('back').hidden]");
  };
  EXPECT_EQ(shown(), json({"nowhere.invalid",
                           "nowhere.invalid could not be found. Check the address and your network connection.",
                           "Waiting for you to try again.", "Back to Alpha", false}));
  const auto* page = client.pages().find(client.id("server-1"));
  ASSERT_TRUE(page && page->failure);
  EXPECT_FALSE(page->retry_timer.armed()) << "another site is not retried by itself";

  // "Try again" fails again; Alt+Left then goes past both failure pages to the app's page.
  const auto failures = client.events().load_failures.size();
  client.js("server-1", "document.getElementById('retry').click(); return 0");
  ASSERT_TRUE(pump_until([&] { return client.events().load_failures.size() > failures; }));
  ASSERT_TRUE(pump_until([&] {
    auto now = client.pages().find(client.id("server-1"));
    // Both failures have to be in the history before Alt+Left is pressed. With one entry counted,
    // going back would not show that two are skipped.
    return now && now->failure && now->failure->history_entries == 2 &&
           client.pages().shows_failure_page(client.id("server-1"));
  }));
  ASSERT_TRUE(client.wait_loaded("server-1", "tovanu://app/failure.html"));
  // Handed straight to the app, not through the window; the one flag set is Alt.
  EXPECT_TRUE(client.app().on_key_press({"Left", false, false, true, false}));
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/inbox"));

  // Once more, and this time "Back to Alpha".
  client.js("server-1", "location.href = " + json(away).dump() + "; return 0");
  ASSERT_TRUE(client.wait_loaded("server-1", "tovanu://app/failure.html"));
  client.js("server-1", "document.getElementById('back').click(); return 0");
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/inbox"));
  client.app().on_close_requested();
  // The failing address was visited since, yet the stored address must be the app's page, so the
  // next start does not open on a failure.
  EXPECT_EQ(client.registry().find(a.origin())->last_url, a.origin() + "/inbox");
  client.end();
}

TEST_F(LinksTest, TheSwitcherOfAZoomedPageOpensAtTheCornerOfItsBox) {
  ClientHarness client(store_with({{a.origin(), "Alpha"}, {b.origin(), "Beta"}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/"));
  const auto id = client.id("server-1");
  // At 200 % page coordinates and view pixels differ by a factor of two, so a missing conversion
  // would show up in the menu's place.
  client.app().zoom()->set(id, 2.0);
  GtkWidget* view = GTK_WIDGET(client.backend().web_view(id));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(view); }));
  // The button sits 100 from the left and 200 from the top and is 60 high, so the corner handed
  // over is (100, 260) in CSS pixels. In the view that is (200, 520), the x and y below.
  json box = client.js(id,
                       "const r = document.getElementById('later').getBoundingClientRect(); "
                       "await __TOVANU_DESKTOP__.showServerSwitcher(r.left, r.bottom); return [r.left, r.bottom];");
  GtkMenu* menu = nullptr;
  // The menu is fetched anew in each round and must be mapped, since its window's position is read
  // next.
  ASSERT_TRUE(pump_until([&] { return (menu = shown_menu()) != nullptr && gtk_widget_get_mapped(GTK_WIDGET(menu)); }));
  const double x = box[0].get<double>() * 2, y = box[1].get<double>() * 2;
  EXPECT_EQ(client.host().menu_x, x);
  EXPECT_EQ(client.host().menu_y, y);
  // On screen: the menu's top-left at the box's bottom-left corner, as the view shows it.
  int view_x = 0, view_y = 0, menu_x = 0, menu_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(view), &view_x, &view_y);
  // GTK puts a menu inside a popup window of its own, and that window is what has a place on the
  // screen.
  GtkWidget* popup = gtk_widget_get_toplevel(GTK_WIDGET(menu));
  // Polled because the window may settle only after it is mapped. With the view at (50, 80) on
  // screen the menu belongs at (250, 600), give or take two pixels on each axis.
  ASSERT_TRUE(pump_until(
      [&] {
        gdk_window_get_origin(gtk_widget_get_window(popup), &menu_x, &menu_y);
        return std::abs(menu_x - view_x - x) <= 2 && std::abs(menu_y - view_y - y) <= 2;
      },
      std::chrono::seconds(10)))
      << "menu at " << menu_x - view_x << "," << menu_y - view_y << ", box corner at " << x << "," << y;
  ClientHarness::dismiss_menus();
  client.end();
}

}  // namespace
}  // namespace tovanu::testing
