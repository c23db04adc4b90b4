// SPDX-License-Identifier: GPL-3.0-or-later
// Failed loads, the failure page, crash loops, the last page and modifier clicks with real pages
// and loopback servers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <thread>

#include "integration/harness.h"
#include "pages/recovery.h"
#include "unit/loopback_server.h"
#include "unit/test_origin.h"
#include "util/gobject.h"

// Runs a client against servers that are down, untrusted, unknown or crashing, and checks which
// page it ends on and which URL it remembers. Each test stores one server, calls setup(), waits
// for the page labelled "server-1" to load a given URL, then acts and looks at events, the log,
// opened links or last_url. The client and the servers work asynchronously, so conditions are
// polled with pump_until() or wait_loaded() instead of being checked once. A server's origin has
// to be known before its client is built, which is why ports are picked ahead of any listening.
// The remembered URL is read after on_close_requested().
extern char** environ;

namespace tovanu::testing {
namespace {

using nlohmann::json;

// A port of 127.0.0.1 nothing listens on (yet): taken from the system, then let go.
int free_port() {
  // Port 0, left by the zeroed address, asks the kernel to choose, and getsockname() reads the
  // choice back. Once the socket is closed the port is free for anyone, so whoever binds it later
  // must be ready to fail, as LateServer::start() is.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  // The port comes back in network byte order and is turned into the host's, as callers print it
  // into URLs and pass it to bind again.
  return ntohs(address.sin_port);
}

// A server web app that starts on a given port when the test says so.
class LateServer {
 public:
  // Sets up the route but binds nothing, so connections to the port are refused until start(). The
  // route matches any path, and the title repeats the path.
  explicit LateServer(int port) : port_(port) {
    http.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<!doctype html><title>app " + req.path + "</title><body><p>app</p></body>", "text/html");
    });
  }
  // A failed ASSERT returns from the test early, past its own stop(). Destroying a thread that is
  // still joinable would end the whole process, so the join has to happen here too.
  ~LateServer() { stop(); }
  bool start() {
    // Binding happens on the caller's thread, so a port taken in the meantime shows as false here
    // and no thread is started.
    if (!http.bind_to_port("127.0.0.1", port_)) return false;
    // Listening blocks, hence the thread. start() then waits until the server reports that it
    // runs, so that a stop() right afterwards has a running server to stop.
    thread_ = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  void stop() {
    // Does nothing when the server was not started or has been stopped already, so the destructor
    // may follow an explicit call. The server is told to stop before the join, because the thread
    // does not return from listening until then.
    if (thread_.joinable()) {
      http.stop();
      thread_.join();
    }
  }
  // Needs just the port, so it can go into the client's store while the server is still down.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Server http;

 private:
  int port_;
  std::thread thread_;
};

const std::string FAILURE = "tovanu://app/failure.html";

// What the failure page shows, once its script has run.
json failure_text(ClientHarness& client, const std::string& label) {
  // Gives a JSON array in the order name, host, reason; tests that care about the sentence alone
  // take index 2.
  return client.js(label,
                   "return [document.getElementById('name').textContent, document.getElementById('host').textContent,"
                   " document.getElementById('reason').textContent]");
}

// The server object exists but is not started, so the first load fails. The test then walks
// through the failure page's buttons, a failed retry, the remembered URL and at last the recovery,
// all with the same client.
TEST(RecoveryTest, AServerDownAtStartIsLoadedWhenItComesUpAndTheFailurePageWorks) {
  LateServer server(free_port());
  ClientHarness client(store_with({{server.origin(), "Late"}}, server.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", FAILURE));
  const std::string host = server.origin().substr(std::string("http://").size());
  EXPECT_EQ(failure_text(client, "server-1"),
            json({"Late", host, "The server could not be reached. It may be down or restarting."}));
  // The computed value is the declared list of families, so this shows that the page's styles
  // apply, not that the font itself was loaded.
  EXPECT_EQ(client.js("server-1", "return getComputedStyle(document.body).fontFamily.split(',')[0]"), "Inter");

  // Its buttons: the window's, the switcher, and the way to the servers view and back.
  client.js("server-1", "document.querySelector('[data-action=minimize]').click(); return 0");
  ASSERT_TRUE(pump_until([&] { return !client.host().window_ops.empty(); }));
  EXPECT_EQ(client.host().window_ops.front(), webview::WindowOp::minimize);
  client.js("server-1", "document.getElementById('switcher').click(); return 0");
  ASSERT_TRUE(pump_until([&] { return client.host().menus == 1; }));
  ClientHarness::dismiss_menus();
  client.js("server-1", "document.getElementById('servers').click(); return 0");
  // The start page is looked up before its id is asked for, since it may not exist yet on the
  // first passes.
  ASSERT_TRUE(pump_until([&] { return client.find("start") && client.pages().front_page() == client.id("start"); }));
  ASSERT_TRUE(client.pages().open_server_page(as_origin(server.origin())));

  // "Try again" while the server is still down keeps the failure page.
  client.js("server-1", "document.getElementById('retry').click(); return 0");
  // The failure page has the same URL before and after a retry, so the count of failures is what
  // shows that another load was tried. It is "at least 2" because the client also retries by
  // itself and may have added more.
  ASSERT_TRUE(pump_until([&] { return client.events().load_failures.size() >= 2; }));
  ASSERT_TRUE(client.wait_loaded("server-1", FAILURE));
  // It never becomes the last page: the failed URL does.
  client.app().on_close_requested();
  // The view shows the failure page at this moment, yet the registry has to hold the server's
  // address with its root path.
  EXPECT_EQ(client.registry().find(server.origin())->last_url, server.origin() + "/");

  // The server comes up: the next try loads it with no one asking.
  ASSERT_TRUE(server.start());
  // No button is pressed and no event sent here, so the load can come from nothing but the
  // client's own retry.
  ASSERT_TRUE(client.wait_loaded("server-1", server.origin() + "/"));
  client.end();
  server.stop();
}

// An HTTPS server with a certificate no one vouches for: python3's own, on a given port.
class SelfSignedServer {
 public:
  // Makes a key and certificate in `dir`, then starts the server as a child process. If either
  // step fails, pid_ stays or becomes -1, which makes ready() false and leaves the destructor
  // nothing to do. `dir` has to outlive the child's start, since the child reads both files from
  // it.
  SelfSignedServer(const TempDir& dir, int port) : port_(port) {
    const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
    // The -nodes option leaves the key without a passphrase; otherwise the child would have to ask
    // for one when loading it.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + key +
                             " -out " + cert + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    const std::string script = R"(
import http.server, ssl, sys
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(b"<p>secure</p>")
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Page)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)";
    std::string port_text = std::to_string(port);
    // With -c, Python's sys.argv[0] is "-c" itself, so the port is sys.argv[1], the certificate
    // sys.argv[2] and the key sys.argv[3], the order the script reads them in. The list must end
    // in a null pointer.
    const char* argv[] = {"python3", "-c", script.c_str(), port_text.c_str(), cert.c_str(), key.c_str(), nullptr};
    // posix_spawnp() returns an error number and may leave the pid unspecified on failure, hence
    // the explicit -1. Success means that the child exists, not that it listens yet; ready() finds
    // that out.
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~SelfSignedServer() {
    // The check matters: kill() with -1 would signal every process this user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // Collects the killed child, which would otherwise stay as a zombie until the test program
      // ends.
      waitpid(pid_, nullptr, 0);
    }
  }
  // Whether it takes connections, waiting for it to start.
  bool ready() {
    return pid_ > 0 && pump_until([&] {
             // Each try uses a new socket, because one whose connect() failed cannot be relied on
             // for another attempt.
             int fd = socket(AF_INET, SOCK_STREAM, 0);
             sockaddr_in address{};
             address.sin_family = AF_INET;
             address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             address.sin_port = htons(static_cast<uint16_t>(port_));
             // A plain TCP connection is enough to show that the child listens. No TLS handshake
             // is made, so the certificate is first judged by the client under test.
             bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             close(fd);
             return connected;
           });
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_;
  pid_t pid_ = -1;
};

// Real failures of the engine's network stack, each told in its own plain sentence.
TEST(RecoveryTest, ACertificateNoOneVouchesForAndAnUnknownHostGetTheirOwnSentences) {
  TempDir dir;
  // Declared after `dir`, so the child is killed before the directory goes away.
  SelfSignedServer tls(dir, free_port());
  ASSERT_TRUE(tls.ready()) << "the HTTPS stand-in did not start";
  struct Case {
    std::string origin;
    std::string sentence;
  };
  // The name under .invalid is reserved never to resolve, so the lookup fails with or without a
  // network.
  const Case cases[] = {
      {tls.origin(), "A secure connection to the server could not be made."},
      {"http://nowhere.invalid", "The server's address could not be found. Check your network connection."},
  };
  for (const auto& c : cases) {
    // A new client for each case, so that the label "server-1" and the store belong to this origin
    // alone.
    ClientHarness client(store_with({{c.origin, "Odd"}}, c.origin));
    ASSERT_TRUE(client.app().setup());
    ASSERT_TRUE(client.wait_loaded("server-1", FAILURE)) << c.origin;
    EXPECT_EQ(failure_text(client, "server-1")[2], c.sentence) << c.origin;
    EXPECT_EQ(client.js("server-1", "return document.body.textContent.includes('certificate errors')"), false);
    client.app().on_close_requested();
    // Neither server has delivered a page, and still the address that was tried is remembered, not
    // the failure page's.
    EXPECT_EQ(client.registry().find(c.origin)->last_url, c.origin + "/");
    client.end();
  }
}

// The end of a suspend, as logind announces it on the system bus. The test's session bus stands
// in for the system bus, with the test owning logind's name on it.
TEST(RecoveryTest, TheEndOfASuspendOnTheSystemBusRetriesAtOnce) {
  const char* session_address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session_address) GTEST_SKIP() << "no session bus";
  // Has to be set before this process first asks for the system bus: GIO keeps one shared
  // connection per bus type, and an existing one would ignore the new address.
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", session_address, TRUE);
  auto session = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  auto system = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
  ASSERT_TRUE(session);
  // Both connections report the same GUID when they lead to the same bus. A different one means
  // that the system connection was made earlier, to another bus, where the test's signal would not
  // arrive.
  if (!system || std::string(g_dbus_connection_get_guid(system.get())) != g_dbus_connection_get_guid(session.get()))
    GTEST_SKIP() << "this process is connected to a real system bus";
  // The flag is shared with the callback, which holds its own heap-allocated pointer to it,
  // released by the last lambda. So a callback that comes after the test has returned early still
  // writes to live memory.
  auto owned = std::make_shared<bool>(false);
  guint name = g_bus_own_name_on_connection(
      session.get(), "org.freedesktop.login1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<std::shared_ptr<bool>*>(data)->get() = true; },
      nullptr, new std::shared_ptr<bool>(owned),
      [](gpointer data) { delete static_cast<std::shared_ptr<bool>*>(data); });
  // Gives the name up on each way out, a failed ASSERT included. Being declared before the server
  // and client, it does so after both are gone.
  struct Unown {
    guint id;
    ~Unown() { g_bus_unown_name(id); }
  } unown{name};
  // A subscription that names org.freedesktop.login1 as its sender gets signals from that name's
  // owner alone, so nothing is sent before the name is held.
  ASSERT_TRUE(pump_until([&] { return *owned; }));

  LateServer server(free_port());
  ClientHarness client(store_with({{server.origin(), "Late"}}, server.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", FAILURE));
  // Started before the signal, so that the retry the signal causes finds a server to load from.
  ASSERT_TRUE(server.start());
  // The client subscribes once it has the bus; until its line shows, the signal is sent again.
  auto last_sent = std::chrono::steady_clock::now() - 1s;
  ASSERT_TRUE(pump_until([&] {
    if (client.log().contains("the machine resumed; loading failed pages again")) return true;
    if (std::chrono::steady_clock::now() - last_sent >= 200ms) {
      last_sent = std::chrono::steady_clock::now();
      // logind sends PrepareForSleep with true before the machine sleeps and with false after it
      // wakes, so FALSE stands for the resume. The null destination makes it a broadcast.
      g_dbus_connection_emit_signal(session.get(), nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                    "PrepareForSleep", g_variant_new("(b)", FALSE), nullptr);
    }
    return false;
  }));
  // The log line above ties the retry to the signal; a successful load alone could also come from
  // the client's regular retry.
  ASSERT_TRUE(client.wait_loaded("server-1", server.origin() + "/"));
  client.end();
  server.stop();
}

TEST(RecoveryTest, TheNetworkComingBackRetriesAtOnce) {
  LateServer server(free_port());
  ClientHarness client(store_with({{server.origin(), "Late"}}, server.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", FAILURE));
  ASSERT_TRUE(server.start());
  // The event is handed straight to the client, so the test needs no real change of network. The
  // log is checked on the next line without pumping, which means the line has to be written within
  // this call.
  client.app().on_system_event(webview::SystemEvent::network_available);
  EXPECT_TRUE(client.log().contains("the network is back; loading failed pages again"));
  ASSERT_TRUE(client.wait_loaded("server-1", server.origin() + "/"));
  client.end();
  server.stop();
}

// Serves two sites: `a` is the app the client stores, and `b` is the other site that its links
// lead to. The pages of `a` hold an image of their own and two links to `b`, one around text and
// one around an image.
class RecoveryPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before the catch-all below, which matches /cover.png too; httplib takes the first
    // handler that fits.
    a.http.Get(R"(/cover\.png)", [](const httplib::Request&, httplib::Response& res) {
      // A 1x1 PNG.
      static const unsigned char png[] = {
          0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
          0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
          0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
          0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
      // The length is given explicitly because the image contains zero bytes, at which a string
      // made from the pointer alone would end.
      res.set_content(std::string(reinterpret_cast<const char*>(png), sizeof png), "image/png");
    });
    a.http.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      // The 80 px block and the 120 px image give the simulated clicks large targets, though the
      // picture is a single pixel. `b` is asked for its origin at each request, by which time
      // SetUp() has started it.
      res.set_content("<!doctype html><title>alpha " + req.path +
                          "</title><body style='margin:0'><img id=cover src=/cover.png>"
                          "<a id=away href='" +
                          b.origin() +
                          "/elsewhere' style='display:block;height:80px'>away</a>"
                          "<a id=linked href='" +
                          b.origin() +
                          "/gallery'><img src=/cover.png width=120 height=120></a>"
                          "</body>",
                      "text/html");
    });
    b.http.Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { res.set_content("b", "text/html"); });
    a.start();
    b.start();
  }
  void TearDown() override {
    a.stop();
    b.stop();
  }
  // The view of the server page in front, once on screen, and the middle of an element in it.
  static std::optional<std::pair<GtkWidget*, std::pair<double, double>>> on_screen(ClientHarness& client,
                                                                                   const std::string& selector) {
    // The point returned goes with this widget and is meant for click_widget(). When no middle is
    // found the result is nullopt, so callers assert on it before taking it apart.
    GtkWidget* view = GTK_WIDGET(client.backend().web_view(client.id("server-1")));
    auto at = element_middle(
        view, [&](const std::string& body) { return client.js("server-1", body); }, selector);
    if (!at) return std::nullopt;
    return std::pair{view, *at};
  }

  LoopbackServer a, b;
};

TEST_F(RecoveryPagesTest, AnImageOpenedInThePageNeverBecomesTheLastPage) {
  ClientHarness client(store_with({{a.origin(), "Alpha"}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  auto id = client.id("server-1");
  client.pages().navigate_page(id, a.origin() + "/notes/3");
  // Waits for a real page other than the root, so that the URL kept at the end can be told from
  // the one the client started with.
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/notes/3"));
  // What "Open Image in New Window" did for a same-origin image: the image in the page's place.
  client.app().on_new_window(id, a.origin() + "/cover.png", webview::NewWindowKind::link);
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/cover.png"));
  ASSERT_FALSE(client.events().document_types.empty());
  EXPECT_EQ(client.events().document_types.back().second, "image/png");
  client.app().on_close_requested();
  // The image is the loaded document by now, under a URL of the same origin, but the page before
  // it is what has to be remembered.
  EXPECT_EQ(client.registry().find(a.origin())->last_url, a.origin() + "/notes/3");
  client.end();
}

// A right click on an image that links to another site: the engine's menu, as the client leaves it,
// offers nothing that opens a window or puts the image in the page's place, and its own "Open Link
// in Browser" goes through the link table.
TEST_F(RecoveryPagesTest, TheContextMenuOfALinkedImageKeepsThePageAndOpensTheLinkInTheBrowser) {
  ClientHarness client(store_with({{a.origin(), "Alpha"}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/"));
  auto id = client.id("server-1");
  auto target = on_screen(client, "#linked img");
  ASSERT_TRUE(target);
  auto [view, at] = *target;
  click_widget(view, at.first, at.second, GDK_BUTTON_SECONDARY);
  GtkMenu* menu = nullptr;
  // The menu comes up some time after the click, so the pointer is set inside the condition and
  // stays null until a menu is shown.
  ASSERT_TRUE(pump_until([&] { return (menu = shown_menu()) != nullptr; }));
  // The engine makes every item a check item (none checked), and its labels may carry mnemonic marks.
  auto texts = menu_texts(menu);
  // Brings labels to plain text: "[ ] Copy _Image" loses its first four characters and then the
  // underscore, and becomes "Copy Image".
  for (auto& text : texts) {
    if (text.starts_with("[ ] ")) text.erase(0, 4);
    std::erase(text, '_');
  }
  std::string all;
  for (const auto& text : texts) all += "[" + text + "] ";
  EXPECT_EQ(texts.front(), "Open Link in Browser") << all;
  // Matched by their beginning, so an ending such as an ellipsis does not matter.
  for (const char* kept : {"Copy Link Location", "Copy Image", "Save Image As", "Download Linked File"})
    EXPECT_TRUE(std::ranges::any_of(texts, [&](const std::string& t) { return t.starts_with(kept); }))
        << kept << " in " << all;
  for (const auto& text : texts) {
    EXPECT_EQ(text.find("New Window"), std::string::npos) << all;
    EXPECT_EQ(text.find("Inspect"), std::string::npos) << all;
  }
  // Taking items out must not leave a separator dangling at the end of the menu.
  EXPECT_NE(texts.back(), "---") << all;

  choose_menu_item(menu, "Open Link in Browser");
  ASSERT_TRUE(pump_until([&] { return !client.host().opened.empty(); }));
  EXPECT_EQ(client.host().opened, std::vector<std::string>{b.origin() + "/gallery"});
  // A round trip to the page before its URL is read, so that the check does not run straight after
  // the link was opened, when a wrong navigation might not show yet.
  client.js(id, "return 0");
  EXPECT_EQ(client.page_url("server-1"), a.origin() + "/");
  client.end();
}

TEST_F(RecoveryPagesTest, ModifierClicksOnAnotherSitesLinkGoToTheOpenerAndLeaveThePage) {
  ClientHarness client(store_with({{a.origin(), "Alpha"}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/"));
  auto id = client.id("server-1");
  auto target = on_screen(client, "#away");
  ASSERT_TRUE(target);
  auto [view, at] = *target;
  // Control-click, Shift-click and a plain middle click, each a usual way to ask a browser for a
  // new tab or window.
  const std::pair<guint, GdkModifierType> clicks[] = {
      {GDK_BUTTON_PRIMARY, GDK_CONTROL_MASK}, {GDK_BUTTON_PRIMARY, GDK_SHIFT_MASK}, {GDK_BUTTON_MIDDLE, {}}};
  for (std::size_t i = 0; i < std::size(clicks); ++i) {
    click_widget(view, at.first, at.second, clicks[i].first, clicks[i].second);
    // Waits for exactly one more opened link after each click, 1, 2, then 3, so a click that opens
    // nothing is reported with its index instead of being hidden by the next one.
    ASSERT_TRUE(pump_until([&] { return client.host().opened.size() == i + 1; })) << i;
  }
  EXPECT_EQ(client.host().opened, std::vector<std::string>(3, b.origin() + "/elsewhere"));
  client.js(id, "return 0");
  EXPECT_EQ(client.page_url("server-1"), a.origin() + "/");

  // window.open() without a URL is dropped with its log line.
  client.js(id, "window.open(); return 0");
  EXPECT_TRUE(pump_until([&] { return client.log().contains("dropped a link with the scheme about: about:blank"); }));
  client.end();
}

TEST_F(RecoveryPagesTest, ACrashLoopStopsAtTheFailurePage) {
  ClientHarness client(store_with({{a.origin(), "Alpha"}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/"));
  auto id = client.id("server-1");
  webkit_web_view_terminate_web_process(client.backend().web_view(id));
  // The page has the same URL before the crash and after the reload, so the loss is waited for
  // first; otherwise the earlier load could pass for the new one.
  ASSERT_TRUE(pump_until([&] { return client.events().processes_gone.size() == 1; }));
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/")) << "the first loss is reloaded";

  // Follows the first loss at once, as the two have to fall within the minute that the failure
  // page's sentence speaks of.
  webkit_web_view_terminate_web_process(client.backend().web_view(id));
  ASSERT_TRUE(pump_until([&] { return client.events().processes_gone.size() == 2; }));
  ASSERT_TRUE(client.wait_loaded("server-1", FAILURE));
  EXPECT_EQ(failure_text(client, "server-1")[2], "The page stopped working twice within a minute.");
  // Unlike the page for a server that is down, this one does not retry by itself: the server is
  // up, and another load could crash again.
  EXPECT_EQ(client.js("server-1", "return document.getElementById('status').textContent"),
            "Waiting for you to try again.");
  client.js("server-1", "document.getElementById('retry').click(); return 0");
  // A retry by hand loads the server's page again in spite of the two losses.
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/"));
  client.end();
}

}  // namespace
}  // namespace tovanu::testing
