// SPDX-License-Identifier: GPL-3.0-or-later
// The scope bar in a real window: a server's page that follows a link to another host, or opens
// one of its server's images, gets the client's own bar above it, pushed down by the bar's height;
// the bar's buttons do what they say, and a sign-in through another host ends without it.
#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <set>

#include "integration/harness.h"
#include "unit/loopback_server.h"

namespace tovanu::testing {
namespace {

// A 1×1 PNG.
const std::string PIXEL(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\x0f\x04\0\x09\xfb\x03\xfd\xe3U\xf2\x9c\0\0\0\0IEND\xae\x42\x60\x82",
    67);

// The server's web app on 127.0.0.1 and another site on 127.0.0.2: distinct hosts to the pages.
struct Sites {
  LoopbackServer app, other;
  Sites() {
    other.start("127.0.0.2");
    const std::string other_origin = other.origin();
    app.http.Get(R"(/.*)", [other_origin](const httplib::Request& req, httplib::Response& res) {
      if (req.path.starts_with("/api/") || req.path == "/favicon.ico") {
        res.status = 404;
        return;
      }
      if (req.path == "/pixel.png") return res.set_content(PIXEL, "image/png");
      if (req.path == "/callback") res.set_header("Set-Cookie", "session=signed-in; Path=/");
      res.set_content("<!doctype html><title>App " + req.path + "</title><body style='margin:0'>" + "<a id=out href='" +
                          other_origin + "/site'>out</a> " + "<a id=signin href='" + other_origin +
                          "/signin'>sign in</a> " + "<a id=pixel href='/pixel.png'>pixel</a></body>",
                      "text/html");
    });
    app.start();
    const std::string app_origin = app.origin();
    other.http.Get(R"(/.*)", [app_origin](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/signin")
        return res.set_content("<!doctype html><title>Example ID</title><body><a id=allow href='" + app_origin +
                                   "/callback?code=7'>Allow</a></body>",
                               "text/html");
      res.set_content("<!doctype html><title>Another site</title><body>elsewhere</body>", "text/html");
    });
  }
};

// Every widget under `widget` (itself included), each once.
void each_widget(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
  std::set<GtkWidget*> seen;
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* at) {
    if (!seen.insert(at).second) return;
    visit(at);
    // A header bar's custom title may not be among its children.
    if (GTK_IS_HEADER_BAR(at))
      if (GtkWidget* title = gtk_header_bar_get_custom_title(GTK_HEADER_BAR(at))) walk(title);
    if (!GTK_IS_CONTAINER(at)) return;
    Owned<GList, g_list_free> children(gtk_container_get_children(GTK_CONTAINER(at)));
    for (GList* it = children.get(); it; it = it->next) walk(GTK_WIDGET(it->data));
  };
  walk(widget);
}

// The scope bar on screen in the window of a page, if one shows.
GtkWidget* shown_bar(ClientHarness& client, const std::string& label) {
  auto* view = GTK_WIDGET(client.backend().web_view(client.id(label)));
  GtkWidget* found = nullptr;
  each_widget(gtk_widget_get_parent(view), [&](GtkWidget* widget) {
    if (GTK_IS_HEADER_BAR(widget) &&
        gtk_style_context_has_class(gtk_widget_get_style_context(widget), "tovanu-scope-bar") &&
        gtk_widget_is_visible(widget))
      found = widget;
  });
  return found;
}

std::string accessible_name(GtkWidget* widget) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
  return name ? name : "";
}

// The bar's buttons by their accessible names, and the texts its labels show.
std::vector<std::string> button_names(GtkWidget* bar) {
  std::vector<std::string> names;
  each_widget(bar, [&](GtkWidget* widget) {
    if (GTK_IS_BUTTON(widget) && gtk_widget_is_visible(widget)) names.push_back(accessible_name(widget));
  });
  std::ranges::sort(names);
  return names;
}
std::vector<std::string> label_texts(GtkWidget* bar) {
  std::vector<std::string> texts;
  each_widget(bar, [&](GtkWidget* widget) {
    if (GTK_IS_LABEL(widget) && gtk_widget_is_visible(widget) && !gtk_widget_get_ancestor(widget, GTK_TYPE_BUTTON))
      texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  });
  return texts;
}
void press(GtkWidget* bar, const std::string& name) {
  GtkWidget* found = nullptr;
  each_widget(bar, [&](GtkWidget* widget) {
    if (GTK_IS_BUTTON(widget) && accessible_name(widget) == name) found = widget;
  });
  ASSERT_NE(found, nullptr) << "no button " << name;
  gtk_button_clicked(GTK_BUTTON(found));
}

class ScopeBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::make_unique<ClientHarness>(store_with({{sites.app.origin(), "Alpha"}}, sites.app.origin()));
    ASSERT_TRUE(client->app().setup());
    ASSERT_TRUE(client->wait_loaded("server-1", sites.app.origin() + "/"));
    app_height = client->js("server-1", "return innerHeight").get<int>();
  }
  void TearDown() override { client->end(); }

  // Follows a link of the page in place, as a click does, and waits for its document.
  void follow(const std::string& link, const std::string& url) {
    client->js("server-1", "document.getElementById('" + link + "').click(); return 0");
    ASSERT_TRUE(client->wait_loaded("server-1", url));
  }
  bool bar_shows() { return shown_bar(*client, "server-1") != nullptr; }
  int height() { return client->js("server-1", "return innerHeight").get<int>(); }

  Sites sites;
  std::unique_ptr<ClientHarness> client;
  int app_height = 0;
};

TEST_F(ScopeBarTest, ALinkToAnotherHostShowsTheBarAboveThePageAndItsButtonsLeadBack) {
  const std::string app = sites.app.origin(), other = sites.other.origin();
  EXPECT_FALSE(bar_shows());
  follow("out", other + "/site");
  ASSERT_TRUE(pump_until([&] { return bar_shows(); }));
  GtkWidget* bar = shown_bar(*client, "server-1");
  EXPECT_EQ(button_names(bar),
            (std::vector<std::string>{"Back", "Back to Alpha", "Close", "Maximize", "Minimize", "Open in Browser"}));
  // Loopback http is not flagged; the title comes once the document has one.
  ASSERT_TRUE(pump_until([&] { return label_texts(bar).size() == 2; }));
  EXPECT_EQ(label_texts(bar), (std::vector<std::string>{"Another site", other.substr(7)}));
  // The page is pushed down by the bar, not covered by it.
  ASSERT_TRUE(pump_until([&] { return height() < app_height; }));
  EXPECT_EQ(app_height - height(), gtk_widget_get_allocated_height(gtk_widget_get_parent(bar)));

  // Back: the page's history, and the bar goes with the other site.
  press(bar, "Back");
  ASSERT_TRUE(client->wait_loaded("server-1", app + "/"));
  ASSERT_TRUE(pump_until([&] { return !bar_shows() && height() == app_height; }));

  // Open in Browser: the other site goes to the system's opener, the page back to the web app
  // where its own history had got to.
  client->js("server-1", "history.pushState(null, '', '/notes/7'); return 0");
  follow("out", other + "/site");
  ASSERT_TRUE(pump_until([&] { return bar_shows(); }));
  press(shown_bar(*client, "server-1"), "Open in Browser");
  ASSERT_TRUE(client->wait_loaded("server-1", app + "/notes/7"));
  EXPECT_EQ(client->host().opened, std::vector<std::string>{other + "/site"});
  ASSERT_TRUE(pump_until([&] { return !bar_shows(); }));

  // Back to the server's web app, and the window's own buttons.
  follow("out", other + "/site");
  ASSERT_TRUE(pump_until([&] { return bar_shows(); }));
  press(shown_bar(*client, "server-1"), "Close");  // recorded only: the test owns the window
  ASSERT_TRUE(pump_until([&] { return !client->host().window_ops.empty(); }));
  EXPECT_EQ(client->host().window_ops, std::vector<webview::WindowOp>{webview::WindowOp::close});
  press(shown_bar(*client, "server-1"), "Back to Alpha");
  ASSERT_TRUE(client->wait_loaded("server-1", app + "/notes/7"));
  ASSERT_TRUE(pump_until([&] { return !bar_shows() && height() == app_height; }));
}

TEST_F(ScopeBarTest, ASignInThroughAnotherHostEndsWithoutTheBarAndAnImageOfTheServerShowsIt) {
  const std::string app = sites.app.origin(), other = sites.other.origin();
  follow("signin", other + "/signin");
  ASSERT_TRUE(pump_until([&] { return bar_shows(); }));
  follow("allow", app + "/callback?code=7");
  ASSERT_TRUE(pump_until([&] { return !bar_shows() && height() == app_height; }));
  EXPECT_EQ(client->js("server-1", "return document.cookie"), "session=signed-in");

  // An image of the server itself is not its web app either.
  follow("pixel", app + "/pixel.png");
  ASSERT_TRUE(pump_until([&] { return bar_shows(); }));
  auto texts = label_texts(shown_bar(*client, "server-1"));
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), app.substr(7));
  // The bar is there at once; the page learns of its smaller view when its web process has.
  EXPECT_TRUE(pump_until([&] { return height() < app_height; })) << height() << " vs " << app_height;
}

}  // namespace
}  // namespace tovanu::testing
