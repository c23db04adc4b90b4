// SPDX-License-Identifier: GPL-3.0-or-later
// Notifications and attention in real pages, on the private session bus of the test run with the
// recording notification service (notification_service.py) on it.
#include "integration/harness.h"
#include "integration/notification_service.h"
#include "unit/loopback_server.h"
#include "unit/test_origin.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;

// A server's page: a notification helper, and an iframe of another site that asks for permission.
void serve_pages(LoopbackServer& server, const std::string& frame_origin) {
  server.http.Get("/",
                  [frame_origin](const httplib::Request&, httplib::Response& res) {
                    res.set_content(R"(<!doctype html><title>Home</title><body>
<script>
window.clicks = 0; window.errors = 0; window.shown = 0; window.frameAnswer = null;
window.addEventListener('message', (e) => { window.frameAnswer = e.data; });
window.notify = (title, body, tag) => {
  const n = new Notification(title, {body, tag});
  n.onclick = () => { window.clicks++; };
  n.onshow = () => { window.shown++; };
  n.onerror = () => { window.errors++; };
  return Notification.permission;
};
</script>
<iframe src=")" + frame_origin + R"(/frame"></iframe></body>)",
                                    "text/html");
                  });
  // A frame that shows a notification of its own, and a page of the server that holds one of another.
  server.http.Get("/notifying-frame", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"(<!doctype html><script>
const n = new Notification('from a frame');
n.onshow = () => parent.postMessage('shown', '*');
n.onerror = () => parent.postMessage('error', '*');
parent.postMessage('asked ' + Notification.permission, '*');
</script>)",
                    "text/html");
  });
  server.http.Get("/holder", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(
        "<!doctype html><title>Holder</title><script>window.frameAnswers = [];"
        "addEventListener('message', (e) => frameAnswers.push(e.data));</script>"
        "<iframe src=\"" +
            req.get_param_value("frame") + "/notifying-frame\"></iframe>",
        "text/html");
  });
  server.http.Get("/frame", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"(<!doctype html><script>
const before = Notification.permission;
Notification.requestPermission().then((after) => parent.postMessage(before + ' ' + after, '*'));
</script>)",
                    "text/html");
  });
}

class NotificationsTest : public ::testing::Test {
 protected:
  NotificationsTest() {
    other.start();
    serve_pages(a, other.origin());
    serve_pages(b, other.origin());
    serve_pages(other, other.origin());
    a.start();
    b.start();
  }
  ~NotificationsTest() override {
    a.stop();
    b.stop();
    other.stop();
  }

  std::string label_of(ClientHarness& client, const std::string& origin) {
    const auto* page = client.pages().find_server(as_origin(origin));
    return page ? page->label : "";
  }

  // Starts the client (on Alpha and Beta, Alpha current) and gives the label of Alpha's page once loaded.
  void alpha_loaded(ClientHarness& client, std::string& page) {
    ASSERT_TRUE(client.app().setup());
    ASSERT_TRUE(pump_until([&] { return client.app().pages() && !label_of(client, a.origin()).empty(); }));
    page = label_of(client, a.origin());
    ASSERT_TRUE(client.wait_loaded(page, a.origin()));
  }

  LoopbackServer a, b, other;
};

TEST_F(NotificationsTest, APageNotifiesAClickBringsItBackTitlesCountAndTheSwitchStopsThem) {
  NotificationService service;
  ClientHarness client(store_with({{a.origin(), "Alpha"}, {b.origin(), "Beta"}}, a.origin()));
  std::string page_a;
  ASSERT_NO_FATAL_FAILURE(alpha_loaded(client, page_a));

  // The server's own origin is granted from the start; the frame of another site is refused.
  EXPECT_EQ(client.js(page_a, "return Notification.permission"), "granted");
  ASSERT_TRUE(pump_until([&] { return client.js(page_a, "return window.frameAnswer").is_string(); }));
  EXPECT_EQ(client.js(page_a, "return window.frameAnswer"), "default denied");

  // A notification of a page in the background reaches the service with the server's title.
  ASSERT_TRUE(client.pages().open_server_page(as_origin(b.origin())));
  const std::string page_b = label_of(client, b.origin());
  ASSERT_TRUE(client.wait_loaded(page_b, b.origin()));
  client.js(page_a, "return notify('Mention', 'ann: hello')");
  ASSERT_TRUE(pump_until([&] { return !service.records_of("Notify").empty(); }));
  json shown = service.records_of("Notify").at(0);
  EXPECT_EQ(shown["summary"], "Alpha: Mention");
  EXPECT_EQ(shown["body"], "ann: hello");
  EXPECT_EQ(shown["hints"]["desktop-entry"], "social.tovanu.Desktop");
  // The client by its name and icon, as the service shows it.
  EXPECT_EQ(shown["app_name"], "Tovanu") << shown.dump();
  EXPECT_EQ(shown["hints"]["image-path"], "social.tovanu.Desktop") << shown.dump();
  EXPECT_NE(std::find(shown["actions"].begin(), shown["actions"].end(), "default"), shown["actions"].end());

  // A click puts the server's page in front and the page sees it.
  service.invoke(shown["id"].get<std::uint32_t>(), "default");
  ASSERT_TRUE(pump_until([&] { return client.pages().visible_origin() == a.origin(); }));
  ASSERT_TRUE(pump_until([&] { return client.js(page_a, "return window.clicks") == 1; }));

  // An unread count in a hidden page's title: the switcher's badge and the launcher's total.
  client.js(page_b, "document.title = '(3) Home'; return true");
  ASSERT_TRUE(pump_until([&] { return client.app().attention()->total() == 3; }));
  auto menu = client.invoke(page_a, "show_server_switcher", "{x: 5, y: 5}");
  EXPECT_TRUE(menu.contains("ok")) << menu.dump();
  ASSERT_TRUE(client.host().last_menu);
  EXPECT_EQ((*client.host().last_menu)[1].text, "Beta (127.0.0.1:" + std::to_string(b.port()) + ")");
  EXPECT_EQ((*client.host().last_menu)[1].badge, "(3)");
  EXPECT_EQ((*client.host().last_menu)[0].badge, "");
  ClientHarness::dismiss_menus();
  ASSERT_TRUE(pump_until([&] {
    auto updates = service.records_of("LauncherUpdate");
    return !updates.empty() && updates.back()["count"] == 3 && updates.back()["count_visible"] == true &&
           updates.back()["app_uri"] == "application://social.tovanu.Desktop.desktop";
  }));

  // The servers view's switch stops the server's notifications.
  ASSERT_TRUE(client.make_start_page());
  auto start = client.pages().start_page();
  ASSERT_TRUE(start);
  auto off = client.js(*start, "try { return {ok: await window.__HOST__.invoke('set_server_notifications', {origin: " +
                                   json(a.origin()).dump() + ", state: 'off'})}; } catch (e) { return {err: e}; }");
  EXPECT_TRUE(off.contains("ok")) << off.dump();
  // Its notifications are refused from now on, even by the document already open.
  client.js(page_a, "return notify('Muted', '')");
  ASSERT_TRUE(pump_until([&] {
    return std::ranges::any_of(client.log().lines(),
                               [](const std::string& l) { return l.find("was refused") != l.npos; });
  }));
  for (const auto& record : service.records_of("Notify")) EXPECT_EQ(record["summary"], "Alpha: Mention");
  servers::Store reread(client.store_path());
  client.registry().flush();
  EXPECT_FALSE(reread.open().list.servers.at(0).notifications);

  // The engine hands permissions to new web processes only: once out of sight the page is
  // closed, and the server's next page is no longer granted.
  client.js(page_a, "history.pushState({}, '', '/?view=drafts'); return true");
  client.pages().show_start_page();
  ASSERT_TRUE(pump_until([&] { return label_of(client, a.origin()).empty(); }));
  ASSERT_TRUE(client.pages().open_server_page(as_origin(a.origin())));
  const std::string renewed = label_of(client, a.origin());
  ASSERT_TRUE(client.wait_loaded(renewed, a.origin() + "/?view=drafts"));
  // The engine tells a refused origin's page "default" and answers its request with "denied".
  EXPECT_EQ(client.js(renewed, "return [Notification.permission, await Notification.requestPermission()]"),
            json::parse(R"(["default", "denied"])"));
}

// WebKitGTK names neither the frame nor the origin of a notification: only the origins' permissions
// tell frames apart. A frame of a site that is not a listed server is refused; a frame of another
// listed server that may notify cannot be told from the page itself.
TEST_F(NotificationsTest, FramesOfOtherOriginsAreRefusedAsFarAsTheEngineTells) {
  NotificationService service;
  ClientHarness client(store_with({{a.origin(), "Alpha"}, {b.origin(), "Beta"}}, a.origin()));
  std::string page_a;
  ASSERT_NO_FATAL_FAILURE(alpha_loaded(client, page_a));
  // The page of A holding a frame of `frame`: what the frame said.
  auto visit = [&](const std::string& frame) {
    client.js(page_a, "location.href = '/holder?frame=" + frame + "'; return true");
    const std::string here = "window.frameAnswers && location.search.includes(" + json(frame).dump() + ")";
    EXPECT_TRUE(
        pump_until([&] { return client.js(page_a, "return " + here + " && frameAnswers.length >= 2") == true; }, 30s));
    pump_for(pages::NOTIFICATION_BURST);
    return client.js(page_a, "return frameAnswers.join(', ')");
  };
  EXPECT_EQ(visit(other.origin()), "asked default, error");
  EXPECT_TRUE(service.records_of("Notify").empty());
  // The listed server's frame is granted as its own pages are, and the engine does not say where
  // its notification comes from: it is shown as the page's own, named after the page's server.
  EXPECT_EQ(visit(b.origin()), "asked granted, shown");
  auto shown = service.records_of("Notify");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["summary"], "Alpha: from a frame");
}

// Texts far beyond what the session bus carries (it once dropped the client, which then ended)
// reach the desktop cut to a few lines.
TEST_F(NotificationsTest, AGiantNotificationIsCutAndTheClientGoesOn) {
  NotificationService service;
  ClientHarness client(store_with({{a.origin(), "Alpha"}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(pump_until([&] { return client.app().pages() && !label_of(client, a.origin()).empty(); }));
  const std::string page_a = label_of(client, a.origin());
  ASSERT_TRUE(client.wait_loaded(page_a, a.origin()));

  client.js(page_a, "return notify('big ' + 'y'.repeat(1 << 20), 'x'.repeat(40 << 20), 't'.repeat(1 << 20))", 120s);
  ASSERT_TRUE(pump_until([&] { return !service.records_of("Notify").empty(); }, 120s));
  json shown = service.records_of("Notify").at(0);
  EXPECT_TRUE(shown["summary"].get<std::string>().starts_with("Alpha: big yyy")) << shown["summary"];
  EXPECT_LE(shown["summary"].get<std::string>().size(), 800u);
  EXPECT_TRUE(shown["body"].get<std::string>().starts_with("xxx"));
  EXPECT_LE(shown["body"].get<std::string>().size(), 2000u);
  // Still on the bus: the next one arrives as well.
  pump_for(pages::NOTIFICATION_BURST);
  client.js(page_a, "return notify('small', 'z')");
  ASSERT_TRUE(pump_until([&] { return service.records_of("Notify").size() == 2; }));
  EXPECT_EQ(service.records_of("Notify").at(1)["summary"], "Alpha: small");
  EXPECT_EQ(client.js(page_a, "return 6 * 7"), 42);
}

TEST_F(NotificationsTest, WithoutANotificationServiceTheClientKeepsAnswering) {
  ClientHarness client(store_with({{a.origin(), "Alpha"}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(pump_until([&] { return client.app().pages() && !label_of(client, a.origin()).empty(); }));
  const std::string page_a = label_of(client, a.origin());
  ASSERT_TRUE(client.wait_loaded(page_a, a.origin()));
  for (int i = 0; i < 3; ++i) {
    client.js(page_a, "return notify('Mention " + std::to_string(i) + "', 'x')");
    pump_for(pages::NOTIFICATION_BURST);  // one burst each
  }
  ASSERT_TRUE(pump_until([&] { return client.events().web_notifications.size() == 3; }));
  EXPECT_EQ(client.js(page_a, "return 6 * 7"), 42);
  auto lines = client.log().lines();
  EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.find("was dropped") != l.npos; }), 3);
}

}  // namespace
}  // namespace tovanu::testing
