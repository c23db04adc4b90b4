// SPDX-License-Identifier: GPL-3.0-or-later
// The client as a desktop citizen: one instance per session, clean ends on signals, windows that
// fit the screen and keep their size, and downloads that lose nothing. Runs the real binary (and,
// for downloads, the client in-process) on the private display and session bus of with-display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "integration/client_process.h"
#include "integration/harness.h"
#include "servers/data_lock.h"
#include "unit/loopback_server.h"
#include "unit/temp_dir.h"

namespace tovanu::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// A client process of the test, its output in "{name}.log" under the test's directory.
struct Client : ClientProcess {
  Client(const TempDir& dir, const std::string& name, std::vector<std::string> extra_env = {},
         std::vector<std::string> args = {})
      : ClientProcess(dir, dir / (name + ".log"), std::move(extra_env), std::move(args)) {}
};

bool exited_zero(std::optional<int> status) { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }

template <class Pred>
bool wait_until(Pred&& done, std::chrono::milliseconds limit = PATIENCE) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

// The geometry of the client's window (the process's visible top-level), from xdotool: x, y,
// width, height in screen pixels; none while it has no mapped window.
std::optional<std::array<int, 4>> window_of(pid_t pid) {
  std::istringstream ids(run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
  std::string id;
  while (ids >> id) {
    auto shape = run("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
    std::array<int, 4> g{};
    if (std::sscanf(shape.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g[0], &g[1], &g[2], &g[3]) == 4 &&
        g[2] > 100)
      return g;
  }
  return std::nullopt;
}

bool name_owned(const std::string& name) {
  return run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
             "org.freedesktop.DBus.NameHasOwner " +
             name + " 2>/dev/null")
             .find("true") != std::string::npos;
}

// A server whose page moves to an address of its own once it has loaded, then tells the server.
// `body` goes into the page before its script.
struct MovingSite {
  std::shared_ptr<std::atomic<bool>> moved = std::make_shared<std::atomic<bool>>(false);
  LoopbackServer site;
  explicit MovingSite(std::string body = "") {
    site.http.Get(R"(/.*)", [moved = moved, body](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/arrived") {
        *moved = true;
        return res.set_content("ok", "text/plain");
      }
      if (req.path.starts_with("/api/") || req.path == "/favicon.ico") {
        res.status = 404;
        return;
      }
      // The page tells the site it has moved only once the client has answered a call sent after
      // the move, and so has heard of the new address (the page's messages reach it in order).
      res.set_content("<!doctype html><title>Moving</title>" + body +
                          "<script>history.replaceState(null, '', '/moved/on?x=1');"
                          "window.__HOST__.invoke('server_count').finally(() => fetch('/arrived'));</script>",
                      "text/html");
    });
    site.start();
  }
};

TEST(DesktopTest, ASecondStartHandsOverAndTheFirstEndsCleanlyOnSigterm) {
  MovingSite moving;
  TempDir dir;
  const std::string origin = moving.site.origin();
  const auto store = dir / "data" / "social.tovanu.Desktop" / "servers.json";
  write_file(store, json{{"servers", {{{"origin", origin}, {"title", "Moving"}, {"last_url", origin + "/first"}}}},
                         {"current", origin}}
                        .dump());

  Client first(dir, "first");
  ASSERT_TRUE(wait_until([&] { return *moving.moved || first.ended(); }, 90s)) << first.log();
  ASSERT_FALSE(first.ended()) << first.log();
  ASSERT_TRUE(wait_until([&] { return name_owned("social.tovanu.Desktop"); }, 10s));
  const std::string bytes_before = read_file(store);
  const auto written_before = fs::last_write_time(store);

  const auto started = std::chrono::steady_clock::now();
  Client second(dir, "second");
  auto status = second.wait_for_end(30s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(status) << "the second start did not end\n" << second.log();
  EXPECT_TRUE(exited_zero(status)) << second.log();
  // A second on an idle machine; room for a busy one.
  EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  RecordProperty("second_start_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(read_file(store), bytes_before);
  EXPECT_EQ(fs::last_write_time(store), written_before);
  ASSERT_FALSE(first.ended()) << "the first client ended\n" << first.log();
  EXPECT_TRUE(window_of(first.pid())) << "the first client has no window";

  // SIGTERM ends the first as closing its window does: the page it shows is recorded.
  first.signal(SIGTERM);
  status = first.wait_for_end(60s);
  ASSERT_TRUE(status) << first.log();
  EXPECT_TRUE(exited_zero(status)) << first.log();
  auto saved = json::parse(read_file(store), nullptr, false);
  EXPECT_EQ(saved["servers"][0]["last_url"], origin + "/moved/on?x=1") << saved.dump();
}

// The data directory of the test's clients, holding a store that shows `origin` at `last_url`.
fs::path data_folder_showing(const TempDir& dir, const std::string& origin, const std::string& last_url) {
  const auto folder = dir / "data" / "social.tovanu.Desktop";
  write_file(folder / "servers.json",
             json{{"servers", {{{"origin", origin}, {"title", "Moving"}, {"last_url", last_url}}}}, {"current", origin}}
                 .dump());
  return folder;
}

std::string last_url_in(const fs::path& folder) {
  auto saved = json::parse(read_file(folder / "servers.json"), nullptr, false);
  return saved.is_object() ? saved["servers"][0].value("last_url", "") : "";
}

TEST(DesktopTest, SigtermFollowedAtOnceBySighupEndsCleanlyWithTheLastPagesWritten) {
  // What logind sends at the end of a session. The second signal used to end the process before
  // the first had recorded anything.
  MovingSite moving;
  TempDir dir;
  const std::string origin = moving.site.origin();
  const auto folder = data_folder_showing(dir, origin, origin + "/first");
  Client client(dir, "client");
  ASSERT_TRUE(wait_until([&] { return *moving.moved || client.ended(); }, 90s)) << client.log();
  ASSERT_FALSE(client.ended()) << client.log();

  const auto asked = std::chrono::steady_clock::now();
  client.signal(SIGTERM);
  client.signal(SIGHUP);
  auto status = client.wait_for_end(60s);
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(status) << client.log();
  EXPECT_TRUE(exited_zero(status)) << client.log();
  EXPECT_LT(took, 6s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(last_url_in(folder), origin + "/moved/on?x=1");
}

TEST(DesktopTest, ControlQAndASecondStartWithQuitEndTheClientWithTheLastPagesWritten) {
  for (const bool by_key : {true, false}) {
    SCOPED_TRACE(by_key ? "Ctrl+Q" : "--quit");
    MovingSite moving;
    TempDir dir;
    const std::string origin = moving.site.origin();
    const auto folder = data_folder_showing(dir, origin, origin + "/first");
    Client client(dir, "client");
    std::string id;
    ASSERT_TRUE(wait_until(
        [&] {
          id = run("xdotool search --onlyvisible --pid " + std::to_string(client.pid()) + " 2>/dev/null");
          return (*moving.moved && !id.empty()) || client.ended();
        },
        90s))
        << client.log();
    ASSERT_FALSE(client.ended()) << client.log();
    if (by_key) {
      id = id.substr(0, id.find('\n'));
      run("xdotool windowfocus --sync " + id + " key ctrl+q");
    } else {
      Client quit(dir, "quit", {}, {"--quit"});
      EXPECT_TRUE(exited_zero(quit.wait_for_end(30s))) << quit.log();
    }
    auto status = client.wait_for_end(60s);
    ASSERT_TRUE(status) << client.log();
    EXPECT_TRUE(exited_zero(status)) << client.log();
    EXPECT_EQ(last_url_in(folder), origin + "/moved/on?x=1");
  }
}

// The number of the process's visible top-level windows.
std::size_t windows_shown(pid_t pid) {
  std::istringstream ids(run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
  std::size_t count = 0;
  for (std::string id; ids >> id;) ++count;
  return count;
}

TEST(DesktopTest, ASignalWhileADialogIsOpenEndsCleanlyWithTheLastPagesWritten) {
  // The left half of the page is a file field's label, the right half prints: real clicks open a
  // file chooser and the engine's print dialog (which runs a loop of its own), each modal.
  const char* page = R"html(<style>html, body { margin: 0; height: 100%; }
    #pick, #print { position: fixed; top: 0; width: 50%; height: 100%; display: block; }
    #pick { left: 0; background: #cde; } #print { right: 0; background: #edc; }</style>
    <input type="file" id="file" style="position: fixed; opacity: 0; width: 1px; height: 1px">
    <label for="file" id="pick"></label><div id="print" onclick="window.print()"></div>)html";
  struct Case {
    const char* dialog;
    double across;  // where to click, as a share of the window's width
  };
  for (auto [dialog, across] : {Case{"file chooser", 0.25}, Case{"print dialog", 0.75}}) {
    SCOPED_TRACE(dialog);
    MovingSite moving(page);
    TempDir dir;
    const std::string origin = moving.site.origin();
    const auto folder = data_folder_showing(dir, origin, origin + "/first");
    Client client(dir, "client");
    std::optional<std::array<int, 4>> shape;
    ASSERT_TRUE(wait_until([&] { return (*moving.moved && (shape = window_of(client.pid()))) || client.ended(); }, 90s))
        << client.log();
    ASSERT_TRUE(shape) << client.log();
    auto [x, y, width, height] = *shape;
    const std::string click = "xdotool mousemove " + std::to_string(x + static_cast<int>(width * across)) + " " +
                              std::to_string(y + height / 2) + " click 1";
    bool open = false;
    for (int attempt = 0; attempt < 10 && !open && !client.ended(); ++attempt) {
      run(click);
      open = wait_until([&] { return windows_shown(client.pid()) > 1; }, 5s);
    }
    ASSERT_TRUE(open) << "no " << dialog << " came\n" << client.log();

    client.signal(SIGTERM);
    auto status = client.wait_for_end(60s);
    ASSERT_TRUE(status) << client.log();
    EXPECT_TRUE(exited_zero(status)) << client.log();
    EXPECT_EQ(last_url_in(folder), origin + "/moved/on?x=1");
  }
}

// The files under a folder with their bytes and times of last change.
std::map<fs::path, std::pair<std::string, fs::file_time_type>> snapshot(const fs::path& folder) {
  std::map<fs::path, std::pair<std::string, fs::file_time_type>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    files[entry.path()] = {entry.is_regular_file() ? read_file(entry.path()) : "", entry.last_write_time()};
  return files;
}

// The processes of the client's group besides the client itself (its web processes).
std::vector<pid_t> helpers_of(pid_t client) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0 || pid == client) continue;
    std::string stat = read_file(entry.path() / "stat");
    auto end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) continue;
    char state = 0;
    int parent = 0, group = 0;
    if (std::sscanf(stat.c_str() + end_of_name + 1, " %c %d %d", &state, &parent, &group) == 3 && group == client)
      found.push_back(pid);
  }
  return found;
}

TEST(DesktopTest, ASecondClientOnAnotherBusRefusesTheDataFolderInUseAndTouchesNothing) {
  MovingSite moving;
  TempDir dir;
  const std::string origin = moving.site.origin();
  const auto folder = data_folder_showing(dir, origin, origin + "/first");
  write_file(folder / "window.json", R"({"width": 900, "height": 700})");
  const std::vector<std::string> no_bus{"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()};
  const std::string refusal = "Tovanu is already running with the data folder " + folder.string();

  {
    // The folder is held here, as a client in another session holds it.
    servers::DataLock held(folder);
    ASSERT_EQ(held.state(), servers::DataLock::State::held);
    const auto before = snapshot(dir.path());
    Client second(dir, "refused", no_bus);
    auto status = second.wait_for_end(60s);
    ASSERT_TRUE(status) << second.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status << "\n" << second.log();
    EXPECT_NE(second.log().find(refusal), std::string::npos) << second.log();
    fs::remove(dir / "refused.log");
    EXPECT_EQ(snapshot(dir.path()), before);
  }

  // A real client holds it, and its web processes do not.
  Client first(dir, "first");
  ASSERT_TRUE(wait_until([&] { return *moving.moved || first.ended(); }, 90s)) << first.log();
  ASSERT_FALSE(first.ended()) << first.log();
  const auto helpers = helpers_of(first.pid());
  EXPECT_FALSE(helpers.empty());
  for (pid_t helper : helpers) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(helper) + "/fd", ec))
      EXPECT_NE(fs::read_symlink(fd.path(), ec), folder / servers::DataLock::FILE_NAME) << "process " << helper;
  }
  const std::string bytes_before = read_file(folder / "servers.json");
  Client second(dir, "second", no_bus);
  auto status = second.wait_for_end(60s);
  ASSERT_TRUE(status) << second.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status << "\n" << second.log();
  EXPECT_NE(second.log().find(refusal), std::string::npos) << second.log();
  EXPECT_EQ(read_file(folder / "servers.json"), bytes_before);
  ASSERT_FALSE(first.ended()) << first.log();
  first.signal(SIGTERM);
  EXPECT_TRUE(exited_zero(first.wait_for_end(60s))) << first.log();
}

TEST(DesktopTest, AWindowAtTwiceTheScaleFitsTheScreenAndKeepsItsSizeAndPlaceAcrossARestart) {
  TempDir dir;
  // with-display's screen is 1600x1000: 800x500 logical pixels at scale 2.
  {
    Client client(dir, "scaled", {"GDK_SCALE=2"});
    std::optional<std::array<int, 4>> shape;
    ASSERT_TRUE(wait_until([&] { return (shape = window_of(client.pid())) || client.ended(); }, 90s)) << client.log();
    ASSERT_TRUE(shape) << client.log();
    auto [x, y, width, height] = *shape;
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + width, 1600) << width;
    EXPECT_LE(y + height, 1000) << height;
    client.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(client.wait_for_end(60s))) << client.log();
  }

  const auto state = dir / "data" / "social.tovanu.Desktop" / "window.json";
  std::optional<std::array<int, 4>> resized;
  {
    Client client(dir, "resized");
    std::optional<std::array<int, 4>> shape;
    ASSERT_TRUE(wait_until([&] { return (shape = window_of(client.pid())) || client.ended(); }, 90s)) << client.log();
    ASSERT_TRUE(shape) << client.log();
    std::istringstream ids(run("xdotool search --onlyvisible --pid " + std::to_string(client.pid())));
    std::string id;
    while (ids >> id) run("xdotool windowsize " + id + " 900 700");
    // The frame is 900x700; the state holds the content's size, a border less.
    ASSERT_TRUE(wait_until(
        [&] {
          auto saved = json::parse(read_file(state), nullptr, false);
          return saved.is_object() && saved["width"].is_number() && saved["width"] <= 900 && saved["width"] > 850 &&
                 saved["height"] <= 700 && saved["height"] > 650;
        },
        30s))
        << read_file(state) << client.log();
    resized = window_of(client.pid());
    client.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(client.wait_for_end(60s))) << client.log();
  }
  Client again(dir, "again");
  std::optional<std::array<int, 4>> shape;
  ASSERT_TRUE(wait_until([&] { return (shape = window_of(again.pid())) || again.ended(); }, 90s)) << again.log();
  ASSERT_TRUE(shape) << again.log();
  ASSERT_TRUE(resized);
  EXPECT_EQ((*shape)[2], (*resized)[2]);
  EXPECT_EQ((*shape)[3], (*resized)[3]);
  EXPECT_EQ((*resized)[2], 900);
  // And where it was: the place saved is the one the window is moved to.
  EXPECT_EQ((*shape)[0], (*resized)[0]);
  EXPECT_EQ((*shape)[1], (*resized)[1]);
  again.signal(SIGTERM);
  EXPECT_TRUE(exited_zero(again.wait_for_end(60s))) << again.log();
}

// The widget of this name under `root`, internal children included.
GtkWidget* named_widget(GtkWidget* root, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  struct Search {
    const char* name;
    GtkWidget* found = nullptr;
  } search{name};
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer data) {
        auto* search = static_cast<Search*>(data);
        if (!search->found) search->found = named_widget(child, search->name);
      },
      &search);
  return search.found;
}

// The texts of the visible labels under `root`, in order.
void visible_texts(GtkWidget* root, std::vector<std::string>& out) {
  if (!gtk_widget_get_visible(root)) return;
  if (GTK_IS_LABEL(root)) out.emplace_back(gtk_label_get_text(GTK_LABEL(root)));
  if (GTK_IS_CONTAINER(root))
    gtk_container_forall(
        GTK_CONTAINER(root),
        [](GtkWidget* child, gpointer data) { visible_texts(child, *static_cast<std::vector<std::string>*>(data)); },
        &out);
}

// The main window's download button, once made.
GtkWidget* download_button() {
  Owned<GList, g_list_free> toplevels(gtk_window_list_toplevels());
  for (GList* it = toplevels.get(); it; it = it->next)
    if (GtkWidget* found = named_widget(GTK_WIDGET(it->data), "tovanu-download-button")) return found;
  return nullptr;
}

// The window as GTK draws it once laid out anew, in ARGB pixels of its own coordinates.
Owned<cairo_surface_t, cairo_surface_destroy> window_drawn(GtkWidget* window) {
  bool painted = false;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  gulong handler =
      g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* done) { *done = true; }), &painted);
  gtk_widget_queue_draw(window);
  EXPECT_TRUE(pump_until([&] { return painted; })) << "the window was never painted";
  g_signal_handler_disconnect(clock, handler);
  Owned<cairo_surface_t, cairo_surface_destroy> surface(cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(window), gtk_widget_get_allocated_height(window)));
  Owned<cairo_t, cairo_destroy> cr(cairo_create(surface.get()));
  gtk_widget_draw(window, cr.get());
  cairo_surface_flush(surface.get());
  return surface;
}

// How many of the pixels of `widget`'s place in the window differ between two drawings of it.
int differing_pixels(GtkWidget* widget, cairo_surface_t* a, cairo_surface_t* b) {
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y)) return 0;
  const int width = cairo_image_surface_get_width(a), height = cairo_image_surface_get_height(a);
  const int stride = cairo_image_surface_get_stride(a);
  int differing = 0;
  for (int row = std::max(y, 0); row < std::min(y + gtk_widget_get_allocated_height(widget), height); ++row)
    for (int col = std::max(x, 0); col < std::min(x + gtk_widget_get_allocated_width(widget), width); ++col) {
      const auto at = static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(col) * 4;
      if (std::memcmp(cairo_image_surface_get_data(a) + at, cairo_image_surface_get_data(b) + at, 4) != 0) ++differing;
    }
  return differing;
}

// The bottom edge of `widget` in its window's coordinates.
int bottom_in_window(GtkWidget* widget) {
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, gtk_widget_get_allocated_height(widget),
                                   &x, &y);
  return y;
}

TEST(DesktopTest, DownloadsGoToTheDownloadsFolderAndTheDownloadButtonListsThem) {
  LoopbackServer site;
  std::string body(300 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  site.http.Get("/report", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"../report.txt\"");
    res.set_content(body, "application/octet-stream");
  });
  // Says a megabyte, sends a piece and hangs up.
  site.http.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"broken.bin\"");
    res.set_content_provider(1024 * 1024, "application/octet-stream",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;
                               std::string piece(4096, 'x');
                               return sink.write(piece.data(), piece.size());
                             });
  });
  site.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Site</title>", "text/html");
  });
  site.start();

  // No download folder configured: "Downloads" in the home folder, made for the first download.
  ASSERT_EQ(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), nullptr) << "run under tests/with-display";
  const fs::path folder = fs::path(g_get_home_dir()) / "Downloads";
  // Gone, unless something other than this suite's files is in it.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    if (auto name = entry.path().filename().string(); name.starts_with("report") || name.starts_with("driveby-"))
      fs::remove(entry.path());
  fs::remove(folder, ignored);
  ASSERT_FALSE(fs::exists(folder)) << folder << " holds files of its own";
  ClientHarness client(store_with({{site.origin(), "Site"}}, site.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", site.origin()));
  EXPECT_EQ(download_button(), nullptr);  // nothing to show yet
  auto page = client.id("server-1");
  auto ends = [&] {
    return std::ranges::count_if(client.host().notified,
                                 [](const webview::Notification& n) { return n.title.ends_with("downloaded"); });
  };
  for (const char* path : {"/report", "/report", "/broken"}) {
    auto before = ends();
    client.app().on_user_input(page);  // the user's click that asked for it
    webkit_web_view_download_uri(client.backend().web_view(page), (site.origin() + path).c_str());
    ASSERT_TRUE(pump_until([&] { return ends() == before + 1; })) << path << " never ended";
  }
  EXPECT_EQ(read_file(folder / "report.txt"), body);
  EXPECT_EQ(read_file(folder / "report (1).txt"), body);
  ASSERT_EQ(client.host().notified.size(), 3u);
  EXPECT_EQ(client.host().notified[0].title, "Site: report.txt downloaded");
  EXPECT_EQ(client.host().notified[1].title, "Site: report (1).txt downloaded");
  EXPECT_EQ(client.host().notified[2].title, "Site: broken.bin was not downloaded");
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();

  // The button shows; its popover lists the three, newest first, the failure with its reason.
  GtkWidget* button = download_button();
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(gtk_widget_get_mapped(button));
  GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)));
  gtk_widget_activate(button);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(popover); }));
  std::vector<std::string> texts;
  visible_texts(popover, texts);
  ASSERT_GE(texts.size(), 9u);
  EXPECT_EQ(texts[0], "broken.bin");
  EXPECT_FALSE(texts[1].empty());  // the engine's reason
  EXPECT_EQ(std::vector<std::string>(texts.begin() + 2, texts.begin() + 6),
            (std::vector<std::string>{"report (1).txt", "307.2\u00a0kB", "Open", "Show in Folder"}));
  EXPECT_EQ(texts[6], "report.txt");

  // The find bar, at the same corner, draws over the page and keeps the button below it.
  gtk_popover_popdown(GTK_POPOVER(popover));
  GtkWidget* window = gtk_widget_get_toplevel(button);
  ASSERT_TRUE(client.backend().find_in_page(page, webview::FindOp::open));
  GtkWidget* bar = nullptr;
  ASSERT_TRUE(pump_until([&] {
    bar = nullptr;
    for (GtkWidget* at = button; at && !bar; at = gtk_widget_get_parent(at)) {
      Owned<GList, g_list_free> children(GTK_IS_CONTAINER(at) ? gtk_container_get_children(GTK_CONTAINER(at))
                                                              : nullptr);
      for (GList* it = children.get(); it; it = it->next) {
        auto* child = GTK_WIDGET(it->data);
        if (GTK_IS_OVERLAY(child)) {
          Owned<GList, g_list_free> inner(gtk_container_get_children(GTK_CONTAINER(child)));
          for (GList* i = inner.get(); i; i = i->next) {
            auto* shown = GTK_WIDGET(i->data);
            GtkWidget* frame = GTK_IS_EVENT_BOX(shown) ? gtk_bin_get_child(GTK_BIN(shown)) : shown;
            if (gtk_widget_get_mapped(shown) && frame &&
                gtk_style_context_has_class(gtk_widget_get_style_context(frame), "app-notification"))
              bar = shown;
          }
        }
      }
    }
    if (!bar) return false;
    int top = 0, ignored = 0;
    gtk_widget_translate_coordinates(button, window, 0, 0, &ignored, &top);
    return top >= bottom_in_window(bar);
  })) << "the download button is not below the find bar";
  auto with_bar = window_drawn(window);
  gtk_widget_hide(bar);
  auto without_bar = window_drawn(window);
  gtk_widget_show(bar);
  EXPECT_GT(differing_pixels(bar, with_bar.get(), without_bar.get()),
            gtk_widget_get_allocated_width(bar) * gtk_widget_get_allocated_height(bar) / 2)
      << "the find bar is not drawn over the page";
  ASSERT_TRUE(client.backend().find_in_page(page, webview::FindOp::close));
  gtk_widget_activate(button);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(popover); }));

  // "Open" goes to the system's opener; when that fails, the popover says why.
  client.host().open_failure = "No application is registered for plain text.";
  struct Find {
    GtkWidget* button = nullptr;
    static void in(GtkWidget* widget, gpointer data) {
      auto* find = static_cast<Find*>(data);
      if (find->button) return;
      if (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), "Open") == 0)
        find->button = widget;
      else if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), in, data);
    }
  } find;
  Find::in(popover, &find);
  ASSERT_NE(find.button, nullptr);
  gtk_button_clicked(GTK_BUTTON(find.button));
  EXPECT_EQ(client.host().opened.back(), "file://" + (folder / "report%20(1).txt").string());
  texts.clear();
  visible_texts(popover, texts);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "Cannot open report (1).txt: No application is registered for plain text.");
  EXPECT_TRUE(gtk_widget_get_mapped(popover));
  client.end();
}

}  // namespace
}  // namespace tovanu::testing
