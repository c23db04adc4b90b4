// SPDX-License-Identifier: GPL-3.0-or-later
// The WebKitGTK backend alone, with real pages from a loopback server and a recording HostEvents:
// pages, the channel's answers (late ones included), the page events, new-window requests, the
// navigation hook, cookies and the backend's end. Runs under Xvfb (tests/with-display).
#include "webview/gtk/backend.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "integration/harness.h"
#include "integration/recording_events.h"
#include "unit/loopback_server.h"
#include "unit/temp_dir.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;
using webview::NewWindowKind;
using webview::PageId;
using webview::gtk::Backend;

constexpr const char* SECRET = "s3cret-Of_the-page";

const char* PAGE_HTML = R"(<!doctype html><html><head><title>page</title></head><body>
<a id="blank" href="/target" target="_blank">blank</a> <a id="plain" href="/other">plain</a>
</body></html>)";

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.http.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(hits_mutex);
        hits.push_back(request.target);
      }
      if (request.path == "/redirect-away") return response.set_redirect("/forbidden-target", 302);
      if (request.path == "/redirect-to-page") return response.set_redirect("/page?redirected", 302);
      if (request.path == "/cookie") response.set_header("Set-Cookie", "auth_token=abc; Path=/; HttpOnly");
      if (request.path == "/framed")
        return response.set_content(R"(<iframe src="/page?inframe"></iframe>)", "text/html");
      response.set_content(PAGE_HTML, "text/html");
    });
    // The engine keeps idle connections open and opens some ahead of need; one request per
    // connection and a short wait for a request keep the server's end from waiting on them.
    server.http.set_keep_alive_max_count(1);
    server.http.set_keep_alive_timeout(1);
    server.start();
    make_backend();
  }

  void make_backend() {
    auto made = Backend::create({dir / "data", dir / "cache"}, events);
    ASSERT_TRUE(made) << made.error();
    backend = std::move(*made);
    ASSERT_TRUE(backend->create_window({}));
  }

  std::string url(const std::string& target) const { return server.origin() + target; }

  std::size_t hits_of(const std::string& target) {
    std::lock_guard lock(hits_mutex);
    return std::ranges::count(hits, target);
  }

  PageId new_page(const std::string& label = "page") {
    auto made = backend->create_page({label, SECRET});
    EXPECT_TRUE(made) << made.error();
    return made.value_or(PageId{});
  }

  // Loads a URL into a page and waits for the load to end.
  bool load(PageId page, const std::string& address) {
    std::size_t before = events.loads_of(page);
    if (!backend->load_url(page, address)) return false;
    return pump_until([&] { return events.loads_of(page) > before; });
  }

  PageId loaded_page(const std::string& target, const std::string& label = "page") {
    PageId page = new_page(label);
    EXPECT_TRUE(load(page, url(target))) << target;
    return page;
  }

  // Runs an async function body in a page and returns its result. The result lives in shared
  // state: a script that times out may still answer after the test has moved on.
  json js(PageId page, const std::string& body) {
    auto answer = std::make_shared<std::optional<Result<std::string>>>();
    backend->run_javascript(page, body, [answer](Result<std::string> result) { *answer = std::move(result); });
    if (!pump_until([&] { return answer->has_value(); })) {
      ADD_FAILURE() << "script timed out: " << body;
      return "timed out";
    }
    if (!**answer) {
      ADD_FAILURE() << "script failed: " << (*answer)->error() << "\n" << body;
      return "failed";
    }
    return json::parse(***answer, nullptr, false);
  }

  // Clicks as the user does: button events on the page's view over the element's middle.
  void click(PageId page, const std::string& selector, guint button, GdkModifierType modifiers) {
    GtkWidget* view = GTK_WIDGET(backend->web_view(page));
    ASSERT_TRUE(backend->show_page(page));
    auto at = element_middle(
        view, [&](const std::string& body) { return js(page, body); }, selector);
    ASSERT_TRUE(at);
    click_widget(view, at->first, at->second, button, modifiers);
  }

  // Starts a script without waiting for it.
  void start_js(PageId page, const std::string& body) {
    backend->run_javascript(page, body, [](Result<std::string>) {});
  }

  // Waits until the page's script reports true.
  bool page_says(PageId page, const std::string& condition) {
    return pump_until([&] { return js(page, "return " + condition + ";") == json(true); });
  }

  TempDir dir;
  std::mutex hits_mutex;
  std::vector<std::string> hits;
  LoopbackServer server;   // after what its handler records into: it stops before they go
  RecordingEvents events;  // outlives the backend: late answers are released after it has gone
  std::unique_ptr<Backend> backend;
};

TEST_F(BackendTest, NewPageIsHiddenAndLoadsNothingUntilAskedTo) {
  PageId idle = new_page("idle");
  PageId busy = new_page("busy");
  ASSERT_TRUE(idle && busy);
  EXPECT_NE(idle, busy);
  EXPECT_EQ(backend->page_url(idle), std::nullopt);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(backend->web_view(idle))));

  // Once the other page has loaded, the idle one has loaded nothing at all.
  ASSERT_TRUE(load(busy, url("/page?busy")));
  EXPECT_EQ(events.loads_of(idle), 0u);
  EXPECT_EQ(backend->page_url(idle), std::nullopt);
  EXPECT_EQ(hits_of("/page?busy"), 1u);
  EXPECT_EQ(hits_of("/page?idle"), 0u);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(backend->web_view(busy))));

  ASSERT_TRUE(load(idle, url("/page?idle")));
  EXPECT_EQ(backend->page_url(idle), url("/page?idle"));
  ASSERT_TRUE(backend->show_page(idle));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(backend->web_view(idle))));
  ASSERT_TRUE(backend->hide_page(idle));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(backend->web_view(idle))));

  // Ids that are not pages fail; a closed page's id is never handed out again.
  PageId stranger{idle.value + busy.value + 100};
  EXPECT_FALSE(backend->show_page(stranger));
  EXPECT_FALSE(backend->hide_page(stranger));
  EXPECT_FALSE(backend->focus_page(stranger));
  EXPECT_FALSE(backend->reload_page(stranger));
  EXPECT_FALSE(backend->load_url(stranger, url("/page")));
  EXPECT_FALSE(backend->close_page(stranger));
  EXPECT_EQ(backend->page_url(stranger), std::nullopt);
  ASSERT_TRUE(backend->close_page(idle));
  PageId next = new_page("next");
  EXPECT_GT(next.value, busy.value);

  // A secret that would need quoting in the page's script is refused.
  EXPECT_FALSE(backend->create_page({"quoted", "it's"}));
  EXPECT_FALSE(backend->create_page({"empty", ""}));
}

TEST_F(BackendTest, CreatePageWithoutTheWindowFails) {
  RecordingEvents others;
  auto bare = Backend::create({dir / "bare-data", dir / "bare-cache"}, others);
  ASSERT_TRUE(bare) << bare.error();
  auto page = (*bare)->create_page({"start", SECRET});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "The main window does not exist.");
}

TEST_F(BackendTest, MessagesCarryTheRawTextAndTheAnswerSettlesThePagePromise) {
  PageId page = loaded_page("/page");
  const std::string call = "try { return {ok: await __HOST__.invoke('echo', {n: 1})}; } catch (e) { return {err: e}; }";
  struct Case {
    std::string answer;
    json settled;
  };
  const Case cases[] = {
      {R"({"ok":42})", {{"ok", 42}}},
      {R"({"ok":{"a":[1,"two"]}})", {{"ok", {{"a", {1, "two"}}}}}},
      {R"({"ok":null})", {{"ok", nullptr}}},
      {R"({"err":"x"})", {{"err", "x"}}},
      {R"({"ok":1,"err":"both"})", {{"err", "both"}}},
      {"not an envelope", {{"err", "not an envelope"}}},
      {"[1]", {{"err", "[1]"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    events.messages.clear();
    auto result = std::make_shared<std::optional<Result<std::string>>>();
    backend->run_javascript(page, call, [result](Result<std::string> r) { *result = std::move(r); });
    ASSERT_TRUE(pump_until([&] { return events.messages.size() == 1; }));
    const RecordedMessage& message = events.messages[0];
    EXPECT_EQ(message.page, page);
    EXPECT_EQ(events.committed_url(page), url("/page"));
    json sent = json::parse(message.text, nullptr, false);
    EXPECT_EQ(sent, json({{"t", SECRET}, {"k", "call"}, {"n", "echo"}, {"a", {{"n", 1}}}}));
    EXPECT_FALSE(result->has_value());  // nothing settles before the answer

    message.answer(c.answer);
    message.answer(R"({"ok":"twice"})");  // a second answer goes nowhere
    ASSERT_TRUE(pump_until([&] { return result->has_value(); }));
    ASSERT_TRUE(**result) << (*result)->error();
    EXPECT_EQ(json::parse(***result), c.settled);
  }

  // Answered from inside the event itself.
  events.answer_at_once = R"({"ok":"at once"})";
  EXPECT_EQ(js(page, call), json({{"ok", "at once"}}));
  events.answer_at_once.reset();

  // What is not text arrives as an empty text; the page's own script reads the bare answer.
  events.messages.clear();
  auto bare = std::make_shared<std::optional<Result<std::string>>>();
  backend->run_javascript(page,
                          "try { await window.webkit.messageHandlers.tovanu.postMessage({a: 1}); return 'no'; } catch "
                          "(e) { return e.message; }",
                          [bare](Result<std::string> r) { *bare = std::move(r); });
  ASSERT_TRUE(pump_until([&] { return events.messages.size() == 1; }));
  EXPECT_EQ(events.messages[0].text, "");
  events.messages[0].answer("refused");
  ASSERT_TRUE(pump_until([&] { return bare->has_value(); }));
  EXPECT_EQ(**bare, "\"refused\"");
}

// Many answers in flight while their pages reload, navigate away or close, all delivered late:
// nothing breaks, answers for documents that have gone are dropped, the new documents answer.
TEST_F(BackendTest, LateAnswersForChangedDocumentsAreDroppedSafely) {
  constexpr int PER_PAGE = 50;
  const std::string other_site = "http://localhost:" + std::to_string(server.port());
  PageId kept = loaded_page("/page?kept", "kept");
  PageId reloaded = loaded_page("/page?reloaded", "reloaded");
  PageId navigated = loaded_page("/page?navigated", "navigated");
  const std::string flood = "window.got = []; for (let i = 0; i < " + std::to_string(PER_PAGE) +
                            "; i++) __HOST__.invoke('n', {i}).then(v => got.push(v), e => got.push('err: ' + e));"
                            "return true;";

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PageId closed = loaded_page("/page?closed", "closed");
    events.messages.clear();
    for (PageId page : {kept, reloaded, navigated, closed}) ASSERT_EQ(js(page, flood), json(true));
    ASSERT_TRUE(pump_until([&] { return events.messages.size() == 4 * PER_PAGE; }));

    // Some answers go out while the documents are changing, the rest after they have changed.
    std::size_t reloaded_loads = events.loads_of(reloaded), navigated_loads = events.loads_of(navigated);
    ASSERT_TRUE(backend->reload_page(reloaded));
    ASSERT_TRUE(backend->load_url(navigated, (round % 2 ? url("/page?back") : other_site + "/page?away")));
    for (std::size_t i = 0; i < events.messages.size(); i += 2) events.messages[i].answer(R"({"ok":"early"})");
    ASSERT_TRUE(backend->close_page(closed));
    ASSERT_TRUE(pump_until(
        [&] { return events.loads_of(reloaded) > reloaded_loads && events.loads_of(navigated) > navigated_loads; }));
    for (std::size_t i = 1; i < events.messages.size(); i += 2) events.messages[i].answer(R"({"ok":"late"})");

    // The page that stayed has every answer; the new documents have none of the old ones.
    EXPECT_TRUE(page_says(kept, "got.length === " + std::to_string(PER_PAGE)));
    EXPECT_EQ(js(kept, "return got.filter(v => v !== 'early' && v !== 'late').length"), json(0));
    EXPECT_EQ(js(reloaded, "return typeof window.got"), json("undefined"));
    EXPECT_EQ(js(navigated, "return typeof window.got"), json("undefined"));

    // And they answer as any document does.
    events.messages.clear();
    events.answer_at_once = R"({"ok":"fresh"})";
    for (PageId page : {kept, reloaded, navigated})
      EXPECT_EQ(js(page, "return await __HOST__.invoke('n')"), json("fresh"));
    events.answer_at_once.reset();
  }
}

// Going back shows a document of its own: pages keep no documents for going back (each document
// gets a bridge secret of its own), and answers to the document that left never reach it, nor
// anything of that document.
TEST_F(BackendTest, AnswersNeverReachADocumentBroughtBack) {
  PageId page = loaded_page("/page?first");
  ASSERT_EQ(js(page,
               "window.got = []; window.mark = 'first'; for (let i = 0; i < 5; i++) "
               "__HOST__.invoke('n').then(v => got.push(v)); return true;"),
            json(true));
  ASSERT_TRUE(pump_until([&] { return events.messages.size() == 5; }));
  ASSERT_TRUE(load(page, url("/page?second")));
  for (RecordedMessage& message : events.messages) message.answer(R"({"ok":"late"})");

  std::size_t loads = events.loads_of(page);
  webkit_web_view_go_back(backend->web_view(page));
  ASSERT_TRUE(pump_until([&] { return events.loads_of(page) > loads; }));
  EXPECT_EQ(js(page, "return [location.search, window.mark || null, window.got ? got.length : null]"),
            json({"?first", nullptr, nullptr}));
}

TEST_F(BackendTest, PagesRaiseClosedWhenClosedAndWithTheWindow) {
  PageId first = loaded_page("/page?1", "first");
  PageId second = new_page("second");
  PageId third = loaded_page("/page?3", "third");
  events.messages.clear();
  start_js(third, "__HOST__.invoke('pending'); return true;");
  ASSERT_TRUE(pump_until([&] { return events.messages.size() == 1; }));

  ASSERT_TRUE(backend->close_page(first));
  EXPECT_EQ(events.closed, std::vector<PageId>{first});  // before close_page returned
  EXPECT_FALSE(backend->close_page(first));
  EXPECT_FALSE(backend->show_page(first));
  EXPECT_EQ(backend->web_view(first), nullptr);

  // The window closes as the user would close it: its pages close with it.
  ASSERT_TRUE(backend->window_op(webview::WindowOp::close));
  ASSERT_TRUE(pump_until([&] { return !backend->has_window(); }));
  EXPECT_EQ(events.order, (std::vector<std::string>{"closed", "close_requested", "closed", "closed"}));
  EXPECT_TRUE(events.was_closed(second) && events.was_closed(third));
  EXPECT_FALSE(backend->create_page({"late", SECRET}));
  events.messages[0].answer(R"({"ok":1})");  // its page has gone: dropped

  // Destroying the backend closes the pages that remain, and no event follows it.
  make_backend();
  PageId left = new_page("left");
  events.closed.clear();
  backend.reset();
  EXPECT_EQ(events.closed, std::vector<PageId>{left});
}

// The logic may close a page from inside any of that page's events.
TEST_F(BackendTest, PagesCloseFromInsideTheirOwnEvents) {
  struct Case {
    std::string event;
    std::function<void(PageId)> trigger;
  };
  const Case cases[] = {
      {"message", [&](PageId page) { start_js(page, "__HOST__.invoke('n'); return true;"); }},
      {"new_window", [&](PageId page) { start_js(page, "window.open('/popup'); return true;"); }},
      {"allow_navigation", [&](PageId page) { start_js(page, "location.href = '/page?next'; return true;"); }},
      {"load_finished", [&](PageId page) { ASSERT_TRUE(backend->reload_page(page)); }},
      {"web_process_gone", [&](PageId page) { webkit_web_view_terminate_web_process(backend->web_view(page)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    PageId page = loaded_page("/page", c.event);
    events.then = [&](std::string_view event, PageId about) {
      if (event == c.event && about == page) {
        EXPECT_TRUE(backend->close_page(about));
      }
    };
    c.trigger(page);
    ASSERT_TRUE(pump_until([&] { return events.was_closed(page); }));
    events.then = nullptr;
    for (RecordedMessage& message : events.messages) message.answer(R"({"ok":1})");
    events.messages.clear();
    loaded_page("/page?after", "after");  // the loop has gone round: the view is gone too
  }
}

// Menus show the model, report the chosen item's id, and go once closed.
TEST_F(BackendTest, MenusShowTheModelAndReportTheChoice) {
  PageId page = new_page("page");
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(backend->web_view(page)));
  auto shown = [&] {
    std::vector<GtkWidget*> menus;
    for (GList* it = gtk_menu_get_for_attach_widget(window); it; it = it->next)
      if (gtk_widget_get_visible(GTK_WIDGET(it->data))) menus.push_back(GTK_WIDGET(it->data));
    return menus;
  };
  using Kind = webview::MenuItem::Kind;
  auto entry = [](Kind kind, std::string id, std::string text, bool enabled, bool checked) {
    webview::MenuItem item;
    item.kind = kind;
    item.id = std::move(id);
    item.text = std::move(text);
    item.enabled = enabled;
    item.checked = checked;
    return item;
  };
  const webview::Menu menu = {entry(Kind::check, "one", "One", true, true), entry(Kind::separator, "", "", true, false),
                              entry(Kind::plain, "two", "Two", false, false),
                              entry(Kind::plain, "three", "Three", true, false)};
  ASSERT_TRUE(backend->popup_menu(menu, 10, 20));
  ASSERT_TRUE(backend->popup_menu(menu, 30, 40));  // replaces the first
  ASSERT_TRUE(pump_until([&] { return shown().size() == 1; }));

  GtkWidget* popup = shown()[0];
  Owned<GList, g_list_free> items(gtk_container_get_children(GTK_CONTAINER(popup)));
  ASSERT_EQ(g_list_length(items.get()), 4u);
  auto item = [&](guint n) { return GTK_WIDGET(g_list_nth_data(items.get(), n)); };
  EXPECT_TRUE(GTK_IS_CHECK_MENU_ITEM(item(0)) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item(0))));
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(item(0))), "One");
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(item(1)));
  EXPECT_FALSE(gtk_widget_get_sensitive(item(2)));
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(item(3))), "Three");

  gtk_menu_shell_activate_item(GTK_MENU_SHELL(popup), item(3), TRUE);
  EXPECT_EQ(events.menu_events, std::vector<std::string>{"three"});
  ASSERT_TRUE(pump_until([&] { return gtk_menu_get_for_attach_widget(window) == nullptr; }));

  // A menu still on screen when the backend goes reports nothing.
  ASSERT_TRUE(backend->popup_menu(menu, 10, 20));
  backend.reset();
  EXPECT_EQ(events.menu_events.size(), 1u);
}

TEST_F(BackendTest, RunRaisesReadyAndEndsWithTheWindow) {
  PageId page;
  events.when_ready = [&] {
    page = new_page("start");
    ASSERT_TRUE(backend->window_op(webview::WindowOp::close));
  };
  backend->run();
  EXPECT_EQ(events.order, (std::vector<std::string>{"ready", "close_requested", "closed", "exit"}));
  EXPECT_TRUE(events.was_closed(page));

  // With no window left after on_ready there is nothing to run for.
  events.order.clear();
  events.when_ready = nullptr;
  backend->run();
  EXPECT_EQ(events.order, (std::vector<std::string>{"ready", "exit"}));
}

TEST_F(BackendTest, LostWebProcessIsReportedAndNotReloaded) {
  PageId page = loaded_page("/page?crash", "crash");
  events.messages.clear();
  start_js(page, "__HOST__.invoke('pending'); return true;");
  ASSERT_TRUE(pump_until([&] { return events.messages.size() == 1; }));

  webkit_web_view_terminate_web_process(backend->web_view(page));
  ASSERT_TRUE(pump_until([&] { return !events.gone.empty(); }));
  EXPECT_EQ(events.gone, (std::vector<RecordedGone>{{page, false}}));
  events.messages[0].answer(R"({"ok":1})");  // its document went with the process: dropped

  // Another page's whole load later, the lost one has still not been loaded again.
  loaded_page("/page?other", "other");
  EXPECT_EQ(hits_of("/page?crash"), 1u);

  ASSERT_TRUE(load(page, url("/page?again")));
  events.answer_at_once = R"({"ok":"back"})";
  EXPECT_EQ(js(page, "return await __HOST__.invoke('n')"), json("back"));
}

TEST_F(BackendTest, NewWindowRequestsAreReportedAndNoWindowOpens) {
  PageId page = loaded_page("/page");
  auto script = [&](const std::string& opener) {
    return [this, page, opener] {
      EXPECT_EQ(js(page, "const opened = " + opener + "; return opened === null;"), json(true)) << "a window opened";
    };
  };
  struct Case {
    std::string name;
    std::function<void()> act;
    std::vector<std::string> urls;  // any of these
    NewWindowKind kind;
  };
  const Case cases[] = {
      {"target=_blank",
       [&] { js(page, "document.getElementById('blank').click(); return 0;"); },
       {url("/target")},
       NewWindowKind::link},
      {"control-click",
       [&] { click(page, "#plain", GDK_BUTTON_PRIMARY, GDK_CONTROL_MASK); },
       {url("/other")},
       NewWindowKind::link},
      {"shift-click",
       [&] { click(page, "#plain", GDK_BUTTON_PRIMARY, GDK_SHIFT_MASK); },
       {url("/other")},
       NewWindowKind::link},
      {"middle click",
       [&] { click(page, "#plain", GDK_BUTTON_MIDDLE, GdkModifierType{}); },
       {url("/other")},
       NewWindowKind::link},
      {"window.open with a URL", script("window.open('/popup')"), {url("/popup")}, NewWindowKind::script},
      {"window.open without one", script("window.open()"), {"", "about:blank"}, NewWindowKind::script},
      {"window.open of a blank page", script("window.open('about:blank')"), {"about:blank"}, NewWindowKind::script},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.new_windows.clear();
    c.act();
    ASSERT_TRUE(pump_until([&] { return !events.new_windows.empty(); }));
    js(page, "return 0");  // a round trip into the page later, still one request
    ASSERT_EQ(events.new_windows.size(), 1u);
    const RecordedNewWindow& request = events.new_windows[0];
    EXPECT_EQ(request.page, page);
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_TRUE(std::ranges::find(c.urls, request.url) != c.urls.end()) << request.url;
  }
  // The page stayed where it was, and nothing was fetched for the refused windows.
  EXPECT_EQ(backend->page_url(page), url("/page"));
  EXPECT_EQ(hits_of("/target") + hits_of("/other") + hits_of("/popup"), 0u);
}

TEST_F(BackendTest, NavigationsAreAskedForAndRefusalsHold) {
  events.navigation_policy = [](const RecordedNavigation& n) { return n.url.find("forbidden") == std::string::npos; };
  PageId page = loaded_page("/page");
  EXPECT_EQ(events.navigations, (std::vector<RecordedNavigation>{{page, url("/page"), false}}));

  // A page's own navigation, refused; the next one goes ahead.
  events.navigations.clear();
  start_js(page, "location.href = '/forbidden'; return true;");
  ASSERT_TRUE(pump_until([&] { return !events.navigations.empty(); }));
  EXPECT_EQ(events.navigations[0], (RecordedNavigation{page, url("/forbidden"), false}));
  ASSERT_TRUE(load(page, url("/page?after")));
  EXPECT_EQ(backend->page_url(page), url("/page?after"));

  // A server's redirect is asked for as a redirect; refused, the load ends there.
  events.navigations.clear();
  ASSERT_TRUE(load(page, url("/redirect-away")));
  EXPECT_EQ(events.navigations, (std::vector<RecordedNavigation>{{page, url("/redirect-away"), false},
                                                                 {page, url("/forbidden-target"), true}}));
  events.navigations.clear();
  ASSERT_TRUE(load(page, url("/redirect-to-page")));
  EXPECT_EQ(events.navigations, (std::vector<RecordedNavigation>{{page, url("/redirect-to-page"), false},
                                                                 {page, url("/page?redirected"), true}}));
  EXPECT_EQ(backend->page_url(page), url("/page?redirected"));

  // Files never replace a page, whoever asks.
  events.navigations.clear();
  std::size_t loads = events.loads_of(page);
  ASSERT_TRUE(backend->load_url(page, "file:///etc/hostname"));
  ASSERT_TRUE(load(page, url("/page?last")));
  EXPECT_EQ(events.navigations, (std::vector<RecordedNavigation>{{page, url("/page?last"), false}}));
  EXPECT_EQ(events.loads_of(page), loads + 1);

  EXPECT_EQ(hits_of("/forbidden") + hits_of("/forbidden-target"), 0u);

  // The engine asks for frames' navigations the same way, and they are not told apart.
  events.navigations.clear();
  ASSERT_TRUE(load(page, url("/framed")));
  EXPECT_TRUE(pump_until([&] { return hits_of("/page?inframe") == 1; }));
  EXPECT_TRUE(std::ranges::find(events.navigations, RecordedNavigation{page, url("/page?inframe"), false}) !=
              events.navigations.end());
}

TEST_F(BackendTest, CookiesAreReadAndNeverAnsweredAfterTheEnd) {
  PageId page = loaded_page("/cookie");
  ASSERT_TRUE(page);
  auto read = std::make_shared<std::optional<std::optional<std::vector<webview::Cookie>>>>();
  backend->read_cookies(url("/"), [read](std::optional<std::vector<webview::Cookie>> cookies) { *read = cookies; });
  EXPECT_FALSE(read->has_value());  // never inside the call
  ASSERT_TRUE(pump_until([&] { return read->has_value(); }));
  ASSERT_TRUE(**read);
  ASSERT_EQ((**read)->size(), 1u);
  const webview::Cookie& cookie = (**read)->front();
  EXPECT_EQ(cookie.name, "auth_token");
  EXPECT_EQ(cookie.value, "abc");
  EXPECT_EQ(cookie.domain, "127.0.0.1");
  EXPECT_TRUE(cookie.host_only);

  // A read in flight when the backend goes: its callback is dropped unrun.
  events.messages.clear();
  start_js(page, "__HOST__.invoke('pending'); return true;");
  ASSERT_TRUE(pump_until([&] { return events.messages.size() == 1; }));
  auto called = std::make_shared<bool>(false);
  auto token = std::make_shared<int>(0);
  backend->read_cookies(url("/"), [called, token](auto) { *called = true; });
  std::weak_ptr<int> released = token;
  token.reset();
  backend.reset();
  events.messages[0].answer(R"({"ok":1})");  // the backend has gone: dropped
  ASSERT_TRUE(pump_until([&] { return released.expired(); }));
  EXPECT_FALSE(*called);
}

TEST_F(BackendTest, AssetSchemeServesTheStartPageAndAnswersEveryRequest) {
  PageId page = new_page("start");
  ASSERT_TRUE(load(page, webview::START_PAGE_URL));
  // The start page's module ran (modules load only with a script type), and asked for the list.
  ASSERT_TRUE(pump_until([&] { return !events.messages.empty(); }));
  EXPECT_EQ(events.committed_url(page), webview::START_PAGE_URL);
  EXPECT_EQ(json::parse(events.messages[0].text).value("n", ""), "list_servers");

  json seen = js(page, R"(
    const style = await fetch('/style.css');
    let missing;
    try { await fetch('/no-such-file.css'); missing = 'served'; } catch (e) { missing = 'failed'; }
    let above;
    try { await fetch('/%2e%2e/scripts/host.js'); above = 'served'; } catch (e) { above = 'failed'; }
    return [style.status, (await style.text()).length > 0, missing, above, __TOVANU_DESKTOP__.platform,
            typeof __HOST__.invoke];)");
  EXPECT_EQ(seen, json({200, true, "failed", "failed", "linux", "function"}));
}

}  // namespace
}  // namespace tovanu::testing
