// SPDX-License-Identifier: GPL-3.0-or-later
// The scope bar: when a server's page shows it and what it says (a table), and what its buttons do
// to the page, through the whole client around the recording fake host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pages/scope_bar.h"
#include "unit/app_fixture.h"
#include "unit/test_origin.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using webview::ScopeBarAction;

// One row of the policy table. An expected nullopt means no bar at all, which differs from a bar
// whose title is empty.
struct BarCase {
  const char* name;
  pages::ScopeBarFacts facts;
  std::optional<webview::ScopeBar> expected;
};

const std::string APP = "https://app.example";
const std::string LOCAL = "http://127.0.0.1:3000";
const url::Origin APP_ORIGIN = as_origin(APP);
const url::Origin LOCAL_ORIGIN = as_origin(LOCAL);

// The defaults fit a server titled Harbor and a document that a browser can open. Rows for an
// untitled server, about:blank and data: override them.
webview::ScopeBar bar(std::string host, bool not_secure, std::string title, std::string back_to = "Back to Harbor",
                      bool can_open = true) {
  return {std::move(host), not_secure, std::move(title), std::move(back_to), can_open};
}

TEST(ScopeBarPolicyTest, ShowsWhereTheDocumentIsWheneverItIsNotTheServersWebApp) {
  // In UTF-8 this is 298 + 2 + 2 = 302 bytes. Its row expects 300 back: the first two-byte
  // character whole and the second dropped entirely, so no half character reaches the bar.
  const std::string long_title = std::string(298, 'a') + "\u00e9\u00e9";  // the cut falls inside a character
  // The facts stand in the order server origin, server title, document URL, media type, document
  // title. On the server's own origin the media type decides: HTML and XHTML are the web app and
  // get no bar, an image, JSON or an empty type does. Elsewhere the bar names the host, with its
  // port where the URL gives one, as in app.example:8443. A URL without a host is shown itself,
  // cut to 100 characters for the long data: row, and cannot be opened.
  const std::vector<BarCase> cases = {
      {"the web app", {APP_ORIGIN, "Harbor", APP + "/notes/1", "text/html", "Notes"}, std::nullopt},
      {"the web app with parameters", {APP_ORIGIN, "Harbor", APP + "/", "Text/HTML; charset=utf-8", "x"}, std::nullopt},
      {"XHTML of the web app", {APP_ORIGIN, "Harbor", APP + "/x", "application/xhtml+xml", ""}, std::nullopt},
      {"the client's own failure page",
       {APP_ORIGIN, "Harbor", "tovanu://app/failure.html?name=Harbor", "text/html", ""},
       std::nullopt},
      {"an image of the server",
       {APP_ORIGIN, "Harbor", APP + "/media/cat.png", "image/png", "cat.png (640\u00d7480)"},
       bar("app.example", false, "cat.png (640\u00d7480)")},
      {"JSON of the server",
       {APP_ORIGIN, "Harbor", APP + "/api/v1/instance", "application/json", ""},
       bar("app.example", false, "")},
      {"a document of unknown type", {APP_ORIGIN, "Harbor", APP + "/file", "", ""}, bar("app.example", false, "")},
      {"another site",
       {APP_ORIGIN, "Harbor", "https://id.example.org/login?next=1", "text/html", "Sign in"},
       bar("id.example.org", false, "Sign in")},
      {"another port of the server's host",
       {APP_ORIGIN, "Harbor", "https://app.example:8443/", "text/html", ""},
       bar("app.example:8443", false, "")},
      {"plain http elsewhere",
       {APP_ORIGIN, "Harbor", "http://news.example/a", "text/html", "News"},
       bar("news.example", true, "News")},
      {"plain http of a loopback server",
       {LOCAL_ORIGIN, "Harbor", "http://127.0.0.2:4000/", "text/html", ""},
       bar("127.0.0.2:4000", false, "")},
      {"localhost and names under it",
       {LOCAL_ORIGIN, "Harbor", "http://id.localhost/", "text/html", ""},
       bar("id.localhost", false, "")},
      {"IPv6 loopback", {LOCAL_ORIGIN, "Harbor", "http://[::1]:8080/", "text/html", ""}, bar("[::1]:8080", false, "")},
      {"a name that only starts like loopback",
       {LOCAL_ORIGIN, "Harbor", "http://127.0.0.1.evil.example/", "text/html", ""},
       bar("127.0.0.1.evil.example", true, "")},
      {"a server without a title",
       {APP_ORIGIN, "", "https://other.example/", "text/html", ""},
       bar("other.example", false, "", "Back to app.example")},
      {"a title on several lines, bounded",
       {APP_ORIGIN, "Harbor", "https://other.example/", "text/html", "a\nb\tc"},
       bar("other.example", false, "a b c")},
      {"a very long title",
       {APP_ORIGIN, "Harbor", "https://other.example/", "text/html", long_title},
       bar("other.example", false, std::string(298, 'a') + "\u00e9")},
      {"about:blank",
       {APP_ORIGIN, "Harbor", "about:blank", "text/html", ""},
       bar("about:blank", false, "", "Back to Harbor", false)},
      {"a data: URL",
       {APP_ORIGIN, "Harbor", "data:text/plain," + std::string(500, 'x') + "?q", "text/plain", ""},
       bar(("data:text/plain," + std::string(500, 'x')).substr(0, 100), false, "", "Back to Harbor", false)},
  };
  for (const auto& c : cases) EXPECT_EQ(pages::decide_scope_bar(c.facts), c.expected) << c.name;
}

const std::string A = "https://alpha.localhost";

// Runs the client with a single listed server, Alpha, whose page the fake host knows as
// "server-1". Tests drive the page with go() and read the outcome from what the host recorded.
class ScopeBarTest : public AppTest {
 protected:
  void SetUp() override {
    start(json{{"servers", {{{"origin", A}, {"title", "Alpha"}}}}, {"current", A}}.dump());
    // The page's id is read after the posted work has run; later events and button presses are
    // addressed with it.
    loop.run_posted();
    id = host.page("server-1").id;
  }
  // The page goes to a URL in place, as a link or a redirect takes it.
  void go(const std::string& url, const std::string& mime = "text/html") {
    // The type is set before the load, so that the host has it when the document arrives. The
    // client is asked for permission first, as for a real navigation. A failed ASSERT here leaves
    // go() but not the test that called it.
    host.mime_types[url] = mime;
    ASSERT_TRUE(app->allow_navigation(id, url, false));
    ASSERT_TRUE(host.load_url(id, url));
  }
  // Null stands for no bar. The pointer leads into the host's map, so ask again after each step
  // instead of keeping it: a bar that goes away takes its entry along.
  const webview::ScopeBar* shown() {
    auto it = host.scope_bars.find("server-1");
    return it == host.scope_bars.end() ? nullptr : &it->second;
  }
  webview::PageId id;
};

TEST_F(ScopeBarTest, ASignInThroughAnotherSiteShowsTheBarUntilThePageIsBack) {
  EXPECT_EQ(shown(), nullptr);
  go(A + "/login");
  go("https://id.example.org/authorize");
  ASSERT_NE(shown(), nullptr);
  // The title is empty here because none has been reported for this document yet; on_title_changed
  // brings it.
  EXPECT_EQ(*shown(), bar("id.example.org", false, "", "Back to Alpha"));
  app->on_title_changed(id, "Sign in to Example ID");
  EXPECT_EQ(shown()->title, "Sign in to Example ID");
  go("https://id.example.org/consent");  // the same bar, its title as the engine reports it
  EXPECT_EQ(shown()->title, "Sign in to Example ID");
  // Counts the host's bar updates, so a repeated title that caused a needless redraw would show up
  // here even though the bar looks the same.
  int changes = host.scope_bar_changes;
  app->on_title_changed(id, "Sign in to Example ID");
  EXPECT_EQ(host.scope_bar_changes, changes);  // nothing new to say

  go(A + "/callback?code=1");
  EXPECT_EQ(shown(), nullptr);
  // The start page never has one, whatever it shows.
  EXPECT_THAT(host.scope_bars, IsEmpty());
  // A title change is what updated the bar above, so the same event is sent for the start page.
  make_start_page();
  app->on_title_changed(host.page("start").id, "x");
  EXPECT_THAT(host.scope_bars, IsEmpty());
}

TEST_F(ScopeBarTest, AnImageOfTheServerShowsTheBarAndItsButtonsDoWhatTheySay) {
  go(A + "/notes/1");
  // Set directly on the fake, with no navigation for the client to see. The client has to read the
  // page's URL as it leaves the web app; remembering the last allowed URL would bring the page
  // back to /notes/1.
  host.page("server-1").url = A + "/notes/7";  // the web app's own history moved on
  go(A + "/media/cat.png", "image/png");
  ASSERT_NE(shown(), nullptr);
  EXPECT_EQ(shown()->host, "alpha.localhost");

  app->on_scope_bar_action(id, ScopeBarAction::back);
  EXPECT_THAT(host.key_ops, ElementsAre("back server-1"));
  for (auto action : {ScopeBarAction::minimize, ScopeBarAction::toggle_maximize, ScopeBarAction::close})
    app->on_scope_bar_action(id, action);
  EXPECT_THAT(host.window_ops,
              ElementsAre(webview::WindowOp::minimize, webview::WindowOp::toggle_maximize, webview::WindowOp::close));

  // Back to the web app: where it had got to when the page left it.
  app->on_scope_bar_action(id, ScopeBarAction::back_to_app);
  // The way back is a posted load, so the URL and the bar are checked after the loop has run.
  loop.run_posted();
  EXPECT_EQ(host.page("server-1").url, A + "/notes/7");
  EXPECT_EQ(shown(), nullptr);
  // A press from a bar that has gone meanwhile does nothing.
  app->on_scope_bar_action(id, ScopeBarAction::open_in_browser);
  app->on_scope_bar_action(id, ScopeBarAction::back);
  EXPECT_THAT(host.opened_uris, IsEmpty());
  // Still the single entry from the first press of back, while the bar was there.
  EXPECT_THAT(host.key_ops, ElementsAre("back server-1"));
}

TEST_F(ScopeBarTest, OpenInBrowserHandsTheSiteOverAndTakesThePageBackUnlessNothingOpenedIt) {
  go(A + "/notes/1");
  go("https://news.example/story");
  // What is handed over must be the page's present URL, fragment included, and not the one the
  // navigation was allowed for.
  host.page("server-1").url = "https://news.example/story#comments";  // the view follows the document
  host.failing = {"open"};
  app->on_scope_bar_action(id, ScopeBarAction::open_in_browser);
  loop.run_posted();
  // Nothing opened it: the page stays, and the user is told.
  EXPECT_EQ(host.page("server-1").url, "https://news.example/story#comments");
  EXPECT_NE(shown(), nullptr);
  EXPECT_EQ(host.notifications.size(), 1u);

  host.failing.clear();
  app->on_scope_bar_action(id, ScopeBarAction::open_in_browser);
  // The list holds one entry, so the failed attempt left none. The site is handed over during the
  // press itself; the page returns once the posted work runs.
  EXPECT_THAT(host.opened_uris, ElementsAre("https://news.example/story#comments"));
  loop.run_posted();
  EXPECT_EQ(host.page("server-1").url, A + "/notes/1");
  EXPECT_EQ(shown(), nullptr);

  // about:blank is nothing a browser could open.
  go("about:blank");
  ASSERT_NE(shown(), nullptr);
  EXPECT_FALSE(shown()->can_open);
  // The button's state is not enough: the action itself must also refuse, so the list of opened
  // addresses stays as it was.
  app->on_scope_bar_action(id, ScopeBarAction::open_in_browser);
  EXPECT_THAT(host.opened_uris, ElementsAre("https://news.example/story#comments"));
}

TEST_F(ScopeBarTest, APageThatNeverShowedItsWebAppGoesBackToTheServersRoot) {
  // Set before the second start, so that the very first document of the page is JSON and there is
  // no web app address to go back to.
  host.mime_types[A + "/"] = "application/json";
  start(json{{"servers", {{{"origin", A}, {"title", "Alpha"}}}}, {"current", A}}.dump());
  loop.run_posted();
  // The client was started anew, so the id from SetUp is replaced.
  id = host.page("server-1").id;
  ASSERT_NE(shown(), nullptr);
  go(A + "/api/other", "application/json");
  app->on_scope_bar_action(id, ScopeBarAction::back_to_app);
  loop.run_posted();
  EXPECT_EQ(host.page("server-1").url, A + "/");
  // The three loads are the root at the start, /api/other, and the root again.
  EXPECT_EQ(host.page("server-1").loads, 3);
}

}  // namespace
}  // namespace tovanu::testing
