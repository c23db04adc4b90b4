// SPDX-License-Identifier: GPL-3.0-or-later
// Notifications and attention in real pages, on the private session bus of the test run with the
// recording notification service (notification_service.py) on it.
#include <signal.h>
#include <sys/wait.h>

#include "integration/harness.h"
#include "unit/loopback_server.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;

// The recording service, started for a test and ended with it.
class NotificationService {
 public:
  NotificationService() {
    std::string script = (std::filesystem::path(__FILE__).parent_path() / "notification_service.py").string();
    const char* argv[] = {"/usr/bin/python3", script.c_str(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                       &error)) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot start the notification service: " + message);
    }
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    owned_ = std::make_shared<bool>(false);
    watch_ = g_bus_watch_name_on_connection(
        bus_, "org.freedesktop.Notifications", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { **static_cast<std::shared_ptr<bool>*>(data) = true; },
        [](GDBusConnection*, const gchar*, gpointer data) { **static_cast<std::shared_ptr<bool>*>(data) = false; },
        new std::shared_ptr<bool>(owned_), [](gpointer data) { delete static_cast<std::shared_ptr<bool>*>(data); });
    if (!pump_until([&] { return *owned_; })) throw std::runtime_error("the notification service did not start");
  }
  ~NotificationService() { stop(); }

  void stop() {
    if (watch_) g_bus_unwatch_name(std::exchange(watch_, 0));
    if (pid_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(std::exchange(pid_, 0));
    }
    if (bus_) g_object_unref(std::exchange(bus_, nullptr));
  }

  // Calls a method of the recorder; its answer, or none when it did not come.
  std::optional<json> call(const char* method, GVariant* args) {
    auto answer = std::make_shared<std::optional<std::string>>();
    g_dbus_connection_call(
        bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "social.tovanu.Test.NotificationRecorder", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::optional<std::string>>> out(
              static_cast<std::shared_ptr<std::optional<std::string>>*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (!reply) return (void)(**out = "null");
          if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)"))) {
            const char* text = nullptr;
            g_variant_get(reply, "(&s)", &text);
            **out = text;
          } else {
            **out = "true";
          }
          g_variant_unref(reply);
        },
        new std::shared_ptr<std::optional<std::string>>(answer));
    if (!pump_until([&] { return answer->has_value(); }, 20s)) return std::nullopt;
    return json::parse(**answer);
  }

  json records() { return call("Records", nullptr).value_or(json::array()); }
  std::vector<json> records_of(const std::string& kind) {
    std::vector<json> found;
    for (auto& record : records())
      if (record["call"] == kind) found.push_back(record);
    return found;
  }
  void invoke(std::uint32_t id, const std::string& action) {
    call("Invoke", g_variant_new("(us)", id, action.c_str()));
  }

 private:
  GPid pid_ = 0;
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;
  std::shared_ptr<bool> owned_;
};

// A server's page: a notification helper, and an iframe of another site that asks for permission.
void serve_pages(LoopbackServer& server, const std::string& frame_origin) {
  server.http.Get("/", [frame_origin](const httplib::Request&, httplib::Response& res) {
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
    const auto* page = client.pages().find_server(origin);
    return page ? page->label : "";
  }

  LoopbackServer a, b, other;
};

TEST_F(NotificationsTest, APageNotifiesAClickBringsItBackTitlesCountAndTheSwitchStopsThem) {
  NotificationService service;
  ClientHarness client(store_with({{a.origin(), "Alpha"}, {b.origin(), "Beta"}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(pump_until([&] { return client.app().pages() && !label_of(client, a.origin()).empty(); }));
  const std::string page_a = label_of(client, a.origin());
  ASSERT_TRUE(client.wait_loaded(page_a, a.origin()));

  // The server's own origin is granted from the start; the frame of another site is refused.
  EXPECT_EQ(client.js(page_a, "return Notification.permission"), "granted");
  ASSERT_TRUE(pump_until([&] { return client.js(page_a, "return window.frameAnswer").is_string(); }));
  EXPECT_EQ(client.js(page_a, "return window.frameAnswer"), "default denied");

  // A notification of a page in the background reaches the service with the server's title.
  ASSERT_TRUE(client.pages().open_server_page(b.origin()));
  const std::string page_b = label_of(client, b.origin());
  ASSERT_TRUE(client.wait_loaded(page_b, b.origin()));
  client.js(page_a, "return notify('Mention', 'ann: hello')");
  ASSERT_TRUE(pump_until([&] { return !service.records_of("Notify").empty(); }));
  json shown = service.records_of("Notify").at(0);
  EXPECT_EQ(shown["summary"], "Mention");
  EXPECT_EQ(shown["body"], "ann: hello\nAlpha");
  EXPECT_EQ(shown["hints"]["desktop-entry"], "social.tovanu.Desktop");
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
  auto start = client.pages().start_page();
  ASSERT_TRUE(start);
  auto off = client.js(*start, "try { return {ok: await window.__HOST__.invoke('set_server_notifications', {origin: " +
                                   json(a.origin()).dump() + ", state: 'off'})}; } catch (e) { return {err: e}; }");
  EXPECT_TRUE(off.contains("ok")) << off.dump();
  // Its notifications are refused from now on, even by the document already open.
  client.js(page_a, "return notify('Muted', '')");
  ASSERT_TRUE(pump_until([&] {
    return std::ranges::any_of(client.log().lines(), [](const std::string& l) { return l.find("was refused") != l.npos; });
  }));
  for (const auto& record : service.records_of("Notify")) EXPECT_NE(record["summary"], "Muted");
  servers::Store reread(client.store_path());
  client.state().flush();
  EXPECT_FALSE(reread.open().list.servers.at(0).notifications);

  // The engine hands permissions to new web processes only: once out of sight the page is
  // closed, and the server's next page is no longer granted.
  client.js(page_a, "history.pushState({}, '', '/?view=drafts'); return true");
  client.pages().show_start_page();
  ASSERT_TRUE(pump_until([&] { return label_of(client, a.origin()).empty(); }));
  ASSERT_TRUE(client.pages().open_server_page(a.origin()));
  const std::string renewed = label_of(client, a.origin());
  ASSERT_TRUE(client.wait_loaded(renewed, a.origin() + "/?view=drafts"));
  // The engine tells a refused origin's page "default" and answers its request with "denied".
  EXPECT_EQ(client.js(renewed, "return [Notification.permission, await Notification.requestPermission()]"),
            json::parse(R"(["default", "denied"])"));
}

TEST_F(NotificationsTest, WithoutANotificationServiceTheClientKeepsAnswering) {
  ClientHarness client(store_with({{a.origin(), "Alpha"}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(pump_until([&] { return client.app().pages() && !label_of(client, a.origin()).empty(); }));
  const std::string page_a = label_of(client, a.origin());
  ASSERT_TRUE(client.wait_loaded(page_a, a.origin()));
  for (int i = 0; i < 3; ++i) client.js(page_a, "return notify('Mention " + std::to_string(i) + "', 'x')");
  ASSERT_TRUE(pump_until([&] { return client.events().web_notifications.size() == 3; }));
  EXPECT_EQ(client.js(page_a, "return 6 * 7"), 42);
  auto lines = client.log().lines();
  EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.find("was dropped") != l.npos; }), 3);
}

}  // namespace
}  // namespace tovanu::testing
