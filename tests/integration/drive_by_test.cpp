// SPDX-License-Identifier: GPL-3.0-or-later
// What a page out of sight, or a frame of another site inside the page in front, can start on its
// own: no print dialog and no download. The page in front still prints and downloads once the
// user has clicked in it. The whole client on real pages, with the user's clicks as GTK events.
#include <gtest/gtest.h>
#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "integration/harness.h"
#include "unit/loopback_server.h"
#include "unit/test_origin.h"

namespace tovanu::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Any print dialog on screen, the engine's own or the client's.
bool print_dialog_shown() {
  Owned<GList, g_list_free> toplevels(gtk_window_list_toplevels());
  for (GList* it = toplevels.get(); it; it = it->next)
    if (GTK_IS_PRINT_UNIX_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) return true;
  return false;
}

class DriveByTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Beta, the page behind: asks to print every 200 ms and downloads whatever it can, files,
    // data: and blob: URLs alike, without the user.
    beta.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"html(<!doctype html><title>Beta</title><script>
        window.asked = 0;
        function save(href, name) {
          const a = document.createElement('a');
          a.href = href;
          a.download = name;
          document.body.appendChild(a);
          a.click();
        }
        setInterval(() => {
          window.asked++;
          window.print();
          save('/file?' + window.asked, 'driveby-beta-' + window.asked + '.txt');
          save('data:text/plain,beta', 'driveby-beta-data.txt');
          save(URL.createObjectURL(new Blob(['beta'])), 'driveby-beta-blob.txt');
        }, 200);
      </script><body></body>)html",
                      "text/html");
    });
    // A frame of Beta's site inside Alpha's page: asks to print every 200 ms, saves a data: URL,
    // and sends itself to an attachment.
    beta.http.Get("/frame", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"html(<!doctype html><script>
        setInterval(() => window.print(), 200);
        const a = document.createElement('a');
        a.href = 'data:text/plain,frame';
        a.download = 'driveby-frame-data.txt';
        a.click();
        setTimeout(() => { location.href = '/file?frame'; }, 100);
      </script>)html",
                      "text/html");
    });
    for (auto* server : {&alpha, &beta}) {
      server->http.Get("/file", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"driveby-" + req.target.substr(6) + ".txt\"");
        res.set_content("saved", "application/octet-stream");
      });
    }
    alpha.http.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"html(<!doctype html><title>Alpha</title>
        <button id="save" style="position:fixed;left:20px;top:100px;width:200px;height:60px"
          onclick="location.href = '/file?alpha'">Save</button>
        <button id="print" style="position:fixed;left:20px;top:200px;width:200px;height:60px"
          onclick="window.print()">Print</button>
        <iframe id="frame" style="position:fixed;left:300px;top:100px" src=")html" +
                          beta.origin() + R"html(/frame"></iframe>)html",
                      "text/html");
    });
    alpha.start();
    beta.start();
  }
  void TearDown() override {
    alpha.stop();
    beta.stop();
  }

  // A click of the user on an element of the page in front.
  void click(ClientHarness& client, const std::string& label, const std::string& selector) {
    GtkWidget* view = GTK_WIDGET(client.backend().web_view(client.id(label)));
    auto at = element_middle(
        view, [&](const std::string& body) { return client.js(label, body); }, selector);
    ASSERT_TRUE(at);
    click_widget(view, at->first, at->second, GDK_BUTTON_PRIMARY);
  }

  static std::vector<fs::path> saved_files() {
    std::vector<fs::path> out;
    std::error_code none;  // the folder is made by the first download
    for (const auto& entry : fs::directory_iterator(pages::download_folder(), none))
      if (entry.path().filename().string().starts_with("driveby-")) out.push_back(entry.path().filename());
    return out;
  }

  LoopbackServer alpha, beta;
};

TEST_F(DriveByTest, PagesBehindAndFramesOfOtherSitesNeitherPrintNorDownload) {
  for (const auto& file : saved_files()) fs::remove(pages::download_folder() / file);
  ClientHarness client(store_with({{alpha.origin(), "Alpha"}, {beta.origin(), "Beta"}}, beta.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", beta.origin()));
  ASSERT_TRUE(client.pages().open_server_page(as_origin(alpha.origin())));  // Beta goes behind, still running
  ASSERT_TRUE(client.wait_loaded("server-2", alpha.origin()));
  const auto alpha_page = client.id("server-2"), beta_page = client.id("server-1");

  // Beta keeps asking (its top document through the bridge), and the frame inside Alpha too (the
  // engine's request): the client refuses every one; no dialog shows, nothing is saved.
  auto& events = client.events();
  auto asked = [&] { return client.js("server-1", "return window.asked").get<int>(); };
  int before = asked();
  ASSERT_TRUE(pump_until([&] {
    return asked() >= before + 2 && std::ranges::count(events.print_requests, alpha_page) >= 5 &&
           std::ranges::any_of(events.downloads_refused,
                               [&](const webview::DownloadRequest& r) { return r.page == beta_page; }) &&
           std::ranges::any_of(events.downloads_refused,
                               [](const webview::DownloadRequest& r) { return r.from_frame; });
  })) << asked()
      << " rounds, " << events.print_requests.size() << " print requests, " << events.downloads_refused.size()
      << " downloads refused";
  EXPECT_FALSE(print_dialog_shown());
  EXPECT_TRUE(client.host().printed.empty());
  EXPECT_TRUE(events.downloads_allowed.empty());
  for (const char* url : {"data:", "blob:"})
    EXPECT_TRUE(std::ranges::any_of(events.downloads_refused, [&](const webview::DownloadRequest& r) {
      return r.url.starts_with(url);
    })) << url;

  // The user clicks in Alpha: its own download and its own print go ahead, the frame's prints
  // still do not.
  click(client, "server-2", "#save");
  ASSERT_TRUE(pump_until([&] { return !events.downloads_allowed.empty(); }));
  EXPECT_EQ(events.downloads_allowed.front().url, alpha.origin() + "/file?alpha");
  ASSERT_TRUE(pump_until([&] {
    return std::ranges::any_of(client.host().notified, [](const webview::Notification& n) {
      return n.title == "Alpha: driveby-alpha.txt downloaded";
    });
  }));
  click(client, "server-2", "#print");
  ASSERT_TRUE(pump_until([&] { return !client.host().printed.empty(); }));
  pump_for(1s);
  EXPECT_EQ(client.host().printed, std::vector<webview::PageId>{alpha_page});
  EXPECT_EQ(events.downloads_allowed.size(), 1u);
  EXPECT_EQ(saved_files(), std::vector<fs::path>{"driveby-alpha.txt"});
  EXPECT_FALSE(print_dialog_shown());
  for (const auto& file : saved_files()) fs::remove(pages::download_folder() / file);
  client.end();
}

}  // namespace
}  // namespace tovanu::testing
