// SPDX-License-Identifier: GPL-3.0-or-later
// The client's keys in a real window: switching servers, zoom that survives a restart, find in
// page, and the spelling of editable fields. Keys and scrolls go in as the toolkit delivers them
// to the window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "integration/harness.h"
#include "pages/page_manager.h"
#include "unit/loopback_server.h"

namespace tovanu::testing {
namespace {

using nlohmann::json;

// Picks the first toplevel that is visible, of the ordinary kind and not the holder of a menu, so
// an open context menu is not taken for the client's window. Only the list is freed: GTK owns the
// windows in it. Null when no such window is up, which send_key checks for.
GtkWidget* main_window() {
  Owned<GList, g_list_free> toplevels(gtk_window_list_toplevels());
  for (GList* it = toplevels.get(); it; it = it->next) {
    GtkWidget* window = GTK_WIDGET(it->data);
    if (gtk_widget_get_visible(window) && gtk_window_get_window_type(GTK_WINDOW(window)) == GTK_WINDOW_TOPLEVEL &&
        !GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(window))))
      return window;
  }
  return nullptr;
}

// A hand-made event carries no device, so each sender sets one from the default seat: the keyboard
// for keys, the pointer for scrolls.
GdkDevice* seat_device(GdkWindow* window, bool keyboard) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  return keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat);
}

// A key press and release on the main window, as the toolkit delivers them.
void send_key(guint keyval, GdkModifierType state = GdkModifierType(0)) {
  GtkWidget* window = main_window();
  // A fatal assertion in a helper leaves only the helper. The calling test goes on and has to
  // notice through its own waits.
  ASSERT_NE(window, nullptr);
  GdkWindow* target = gtk_widget_get_window(window);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    webview::gtk::EventPtr owned(gdk_event_new(type));
    GdkEvent* event = owned.get();
    // The event owns a reference to its window and drops it when it is freed, so one is added here
    // for each of the two events.
    event->key.window = GDK_WINDOW(g_object_ref(target));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    int count = 0;
    const bool found = gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(target)),
                                                         keyval, &keys, &count);
    Owned<GdkKeymapKey, g_free> owned_keys(keys);
    // The first keymap entry is enough. A keyval the current layout lacks keeps hardware code 0
    // and is known by its keyval alone.
    if (found && count > 0) event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    gdk_event_set_device(event, seat_device(target, true));
    gtk_main_do_event(event);
  }
}

void type_text(const std::string& text) {
  // One byte makes one key, so the text must be ASCII. No modifier is set, not even for capitals.
  for (char c : text) send_key(gdk_unicode_to_keyval(static_cast<guint32>(c)));
}

// A scroll with Control held over a page's view.
void send_control_scroll(GtkWidget* view, GdkScrollDirection direction) {
  // The view must be realized by now, since its own GdkWindow is the target. The position set
  // below is in that window's coordinates.
  GdkWindow* target = gtk_widget_get_window(view);
  GdkEvent* event = gdk_event_new(GDK_SCROLL);
  event->scroll.window = GDK_WINDOW(g_object_ref(target));
  event->scroll.send_event = TRUE;
  event->scroll.time = GDK_CURRENT_TIME;
  event->scroll.state = GDK_CONTROL_MASK;
  event->scroll.direction = direction;
  event->scroll.x = 100;
  event->scroll.y = 100;
  gdk_event_set_device(event, seat_device(target, false));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// The window's widgets of a type (labels, buttons), searched through every container.
void collect_widgets(GtkWidget* widget, std::vector<GtkWidget*>& out, GType type = GTK_TYPE_LABEL) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) out.push_back(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  struct Walk {
    std::vector<GtkWidget*>& out;
    GType type;
  } walk{out, type};
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* w = static_cast<Walk*>(data);
        collect_widgets(child, w->out, w->type);
      },
      &walk);
}

// The find bar's count ("2 of 3", "No matches"), when the bar is shown.
std::optional<std::string> find_count() {
  std::vector<GtkWidget*> labels;
  collect_widgets(main_window(), labels);
  for (GtkWidget* label : labels) {
    std::string text = gtk_label_get_text(GTK_LABEL(label));
    if (gtk_widget_is_drawable(label) &&
        (text.ends_with("match") || text.ends_with("matches") || text.find(" of ") != std::string::npos))
      return text;
  }
  return std::nullopt;
}

// The shown button of the window whose tooltip is `tip`, if any.
GtkWidget* button_with_tip(const std::string& tip) {
  std::vector<GtkWidget*> widgets;
  collect_widgets(main_window(), widgets, GTK_TYPE_BUTTON);
  for (GtkWidget* button : widgets) {
    GCharPtr text(gtk_widget_get_tooltip_text(button));
    if (gtk_widget_is_drawable(button) && text && text.get() == tip) return button;
  }
  return nullptr;
}

// Whether a label of the window shows `text` now.
bool label_shown(const std::string& text) {
  std::vector<GtkWidget*> labels;
  collect_widgets(main_window(), labels);
  return std::ranges::any_of(labels, [&](GtkWidget* label) {
    return gtk_widget_is_drawable(label) && gtk_label_get_text(GTK_LABEL(label)) == text;
  });
}

void serve(LoopbackServer& server, const std::string& name, const std::string& body) {
  // Every path gets the same document. The strings are captured by value because the handler
  // outlives this call. The body goes in as raw HTML.
  server.http.Get(R"(/.*)", [name, body](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>" + name + "</title><body style='margin:0'>" + body + "</body>",
                    "text/html");
  });
}

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // FindCountsTheMatches relies on this wording: "apple" occurs three times when case is ignored
    // and matches inside words count, in "apple", "pineapple" and "APPLE".
    serve(a, "alpha", "<p>An apple, a pineapple and APPLE pie.</p><input id=i>");
    serve(b, "beta", "<p>beta</p>");
    serve(c, "gamma", "<textarea id=t cols=60 rows=4 spellcheck=true>This sentense is wrong</textarea>");
    a.start();
    b.start();
    c.start();
  }
  LoopbackServer a, b, c;
};

TEST_F(KeysTest, ControlAndANumberPutsThatServerInFrontWithItsTitle) {
  ClientHarness client(store_with({{a.origin(), "Alpha"}, {b.origin(), "Beta"}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin()));
  // The listener has to be in place before the key is sent, or the empty array checked below would
  // prove nothing.
  client.js("server-1", "window.seen = []; addEventListener('keydown', e => seen.push(e.key)); return null");

  send_key(GDK_KEY_2, GDK_CONTROL_MASK);
  ASSERT_TRUE(client.wait_loaded("server-2", b.origin()));
  EXPECT_EQ(client.pages().visible_origin(), b.origin());
  EXPECT_EQ(client.registry().list().current, b.origin());
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(main_window()))),
            pages::window_title_for(*client.registry().find(b.origin())));
  EXPECT_EQ(client.js("server-1", "return seen"), json::array()) << "the page in front never saw the client's key";

  send_key(GDK_KEY_Tab, GDK_CONTROL_MASK);  // wraps to the first
  EXPECT_TRUE(pump_until([&] { return client.pages().visible_origin() == a.origin(); }));
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(main_window()))), "Alpha \u00b7 " + a.origin().substr(7));
}

// The servers view's order is the list's: Alt+Down on a focused row moves it, and after a restart
// Ctrl+1 opens the server now first.
TEST_F(KeysTest, ARowMovedWithAltDownIsWhatControlOneOpensAfterARestart) {
  std::string saved;
  {
    ClientHarness client(store_with({{a.origin(), "Alpha"}, {b.origin(), "Beta"}}));
    ASSERT_TRUE(client.app().setup());
    ASSERT_TRUE(client.wait_loaded("start", "tovanu://app/"));
    ASSERT_TRUE(pump_until([&] {
      return client.js("start",
                       "const r = document.querySelector('#server-list li.row'); r?.focus(); "
                       "return document.activeElement === r && r !== null") == true;
    }));
    send_key(GDK_KEY_Down, GDK_MOD1_MASK);
    ASSERT_TRUE(pump_until([&] { return client.registry().list().servers[0].origin == b.origin(); }));
    EXPECT_EQ(client.js("start", "return document.activeElement.dataset.origin"), a.origin()) << "the focus moved on";
    EXPECT_TRUE(pump_until([&] {
      return client.js("start", "return document.getElementById('servers-status').textContent") ==
             "Alpha moved to position 2 of 2";
    }));
    client.end();
    saved = read_file(client.store_path());
  }
  EXPECT_EQ(json::parse(saved)["servers"][0]["origin"], b.origin());

  ClientHarness again(saved);
  ASSERT_TRUE(again.app().setup());
  ASSERT_TRUE(again.wait_loaded("start", "tovanu://app/"));
  send_key(GDK_KEY_1, GDK_CONTROL_MASK);
  ASSERT_TRUE(again.wait_loaded("server-1", b.origin()));
  EXPECT_EQ(again.pages().visible_origin(), b.origin());
}

// Undo in the "… removed" bar, by its key, puts the whole record back: its page opens at its zoom.
TEST_F(KeysTest, UndoBringsARemovedServerBackWithItsZoom) {
  json stored = json::parse(store_with({{a.origin(), "Alpha"}, {b.origin(), "Beta"}}));
  stored["servers"][0]["zoom"] = 1.5;
  stored["servers"][0]["later"] = "a key of a later version";
  ClientHarness client(stored.dump());
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("start", "tovanu://app/"));
  ASSERT_TRUE(pump_until([&] {
    return client.js("start",
                     "const b = document.querySelector('[aria-label=\"Remove Alpha\"]'); b?.click(); "
                     "const yes = document.querySelector('#server-list .btn-danger'); yes?.click(); "
                     "return !!yes") == true;
  }));
  ASSERT_TRUE(pump_until([&] { return client.registry().count() == 1; }));
  ASSERT_TRUE(pump_until([&] {
    return client.js("start", "return document.getElementById('undo-text').textContent") == "Alpha removed";
  }));
  send_key(GDK_KEY_z, GDK_CONTROL_MASK);
  ASSERT_TRUE(pump_until([&] { return client.registry().count() == 2; }));
  auto back = client.registry().find(a.origin());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->zoom, 1.5);
  EXPECT_EQ(back->other_keys.at("later"), R"("a key of a later version")");
  EXPECT_EQ(client.registry().list().servers[0].origin, a.origin()) << "back at its place";

  send_key(GDK_KEY_1, GDK_CONTROL_MASK);
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin()));
  EXPECT_TRUE(pump_until([&] {
    return std::abs(webkit_web_view_get_zoom_level(client.backend().web_view(client.id("server-1"))) - 1.5) < 1e-6;
  }));
}

TEST_F(KeysTest, ZoomSurvivesARestartOfTheClient) {
  std::string saved;
  double plain = 0, zoomed = 0;
  {
    ClientHarness client(store_with({{a.origin(), "Alpha"}}, a.origin()));
    ASSERT_TRUE(client.app().setup());
    ASSERT_TRUE(client.wait_loaded("server-1", a.origin()));
    plain = client.js("server-1", "return innerWidth").get<double>();
    send_key(GDK_KEY_plus, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    send_control_scroll(GTK_WIDGET(client.backend().web_view(client.id("server-1"))), GDK_SCROLL_UP);
    // The level shows over the page at once, and goes a second after the last change.
    EXPECT_TRUE(label_shown("120 %"));
    EXPECT_TRUE(pump_until([] { return !label_shown("120 %"); }));
    EXPECT_EQ(client.host().zoom_indicators, (std::vector<std::optional<std::string>>{"110 %", "120 %", std::nullopt}));
    // 120 %: the page is that much narrower in CSS pixels.
    ASSERT_TRUE(pump_until([&] {
      zoomed = client.js("server-1", "return innerWidth").get<double>();
      return std::abs(zoomed * 1.2 - plain) < 2;
    })) << plain
        << " then " << zoomed;
    client.end();
    saved = read_file(client.store_path());
  }
  EXPECT_DOUBLE_EQ(json::parse(saved)["servers"][0]["zoom"].get<double>(), 1.2);

  ClientHarness again(saved);
  ASSERT_TRUE(again.app().setup());
  ASSERT_TRUE(again.wait_loaded("server-1", a.origin()));
  EXPECT_NEAR(again.js("server-1", "return innerWidth").get<double>(), zoomed, 1.0);
}

TEST_F(KeysTest, TheStartPageKeepsItsZoomInItsStorage) {
  // With no server listed the client opens its start page. There is no server entry to keep a zoom
  // level in, so the page's localStorage holds it.
  ClientHarness client(store_with({}));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("start", "tovanu://app/"));
  send_key(GDK_KEY_minus, GDK_CONTROL_MASK);
  EXPECT_TRUE(pump_until([&] { return client.js("start", "return localStorage.getItem('tovanu.zoom')") == "0.9"; }));
  // A new document of the start page hands its level over again, whatever the view had.
  webkit_web_view_set_zoom_level(client.backend().web_view(client.id("start")), 1.0);
  client.js("start", "location.reload(); return null");
  EXPECT_TRUE(pump_until([&] {
    // The view was just set to 1.0, so 0.9 can only come from the reloaded document. The level has
    // passed through text, hence the small tolerance.
    return std::abs(webkit_web_view_get_zoom_level(client.backend().web_view(client.id("start"))) - 0.9) < 1e-6;
  }));
  // Once the new document has handed its level over, Ctrl+0 takes the page back to 100 %.
  ASSERT_TRUE(client.wait_loaded("start", "tovanu://app/"));
  send_key(GDK_KEY_0, GDK_CONTROL_MASK);
  // The level of 100 % is kept as no entry at all: getItem gives null for a missing key, not "1".
  EXPECT_TRUE(pump_until([&] { return client.js("start", "return localStorage.getItem('tovanu.zoom')").is_null(); }))
      << client.js("start", "return [localStorage.getItem('tovanu.zoom'), innerWidth]").dump() << " at "
      << webkit_web_view_get_zoom_level(client.backend().web_view(client.id("start")));
}

TEST_F(KeysTest, FindSaysWhichMatchIsCurrentFollowsThePageAndEscapeGivesThePageBack) {
  ClientHarness client(store_with({{a.origin(), "Alpha"}, {b.origin(), "Beta"}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin()));
  GtkWidget* view = GTK_WIDGET(client.backend().web_view(client.id("server-1")));
  // The engine's current match is the page's selection: where it starts in the paragraph.
  auto current = [&] { return client.js("server-1", "return getSelection().anchorOffset"); };

  send_key(GDK_KEY_f, GDK_CONTROL_MASK);
  type_text("apple");
  EXPECT_TRUE(pump_until([] { return find_count() == "1 of 3"; })) << find_count().value_or("no bar");
  EXPECT_EQ(current(), 3);
  send_key(GDK_KEY_Return);
  EXPECT_TRUE(pump_until([] { return find_count() == "2 of 3"; })) << find_count().value_or("no bar");
  EXPECT_TRUE(pump_until([&] { return current() == 16; })) << current();  // pine-apple
  send_key(GDK_KEY_F3, GDK_SHIFT_MASK);
  send_key(GDK_KEY_F3, GDK_SHIFT_MASK);  // wraps to the last
  EXPECT_TRUE(pump_until([] { return find_count() == "3 of 3"; })) << find_count().value_or("no bar");
  EXPECT_TRUE(pump_until([&] { return current() == 26; })) << current();  // APPLE

  // The page adds two matches: the count follows while the bar is open, the current one kept.
  client.js("server-1", "document.body.insertAdjacentHTML('beforeend', '<p>apple apple</p>'); return null");
  EXPECT_TRUE(pump_until([] { return find_count() == "3 of 5"; })) << find_count().value_or("no bar");
  EXPECT_TRUE(pump_until([&] { return current() == 26; })) << current();
  // The bar's arrows step as the keys do.
  GtkWidget* previous = button_with_tip("Previous Match");
  ASSERT_NE(previous, nullptr);
  gtk_button_clicked(GTK_BUTTON(previous));
  EXPECT_TRUE(pump_until([] { return find_count() == "2 of 5"; })) << find_count().value_or("no bar");

  type_text("z");
  EXPECT_TRUE(pump_until([] { return find_count() == "No matches"; })) << find_count().value_or("no bar");

  send_key(GDK_KEY_Escape);
  EXPECT_TRUE(pump_until([] { return !find_count(); }));
  EXPECT_TRUE(gtk_widget_is_focus(view));

  // Open again, then the page changes: the bar goes.
  send_key(GDK_KEY_f, GDK_CONTROL_MASK);
  EXPECT_TRUE(pump_until([] { return find_count().has_value(); }));
  send_key(GDK_KEY_2, GDK_CONTROL_MASK);
  EXPECT_TRUE(pump_until([] { return !find_count(); }));
  ASSERT_TRUE(client.wait_loaded("server-2", b.origin()));
}

// The engine's context menu on a word of a field offers spelling guesses only for a misspelt word.
struct SeenMenu {
  // Set for any menu, with or without spelling items. It tells a menu without guesses from a menu
  // that never came.
  bool shown = false;
  bool guesses = false;
  bool learn = false;
};

// An emission hook sees the signal of every view without taking part in how it is handled.
// values[0] is the view and values[1] the menu. Returning TRUE keeps the hook installed, which the
// test needs for its second click.
gboolean on_context_menu_emission(GSignalInvocationHint*, guint n, const GValue* values, gpointer data) {
  if (n < 2) return TRUE;
  auto* seen = static_cast<SeenMenu*>(data);
  auto* menu = WEBKIT_CONTEXT_MENU(g_value_get_object(&values[1]));
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto action = webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(it->data));
    seen->guesses |= action == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS;
    seen->learn |= action == WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING;
  }
  seen->shown = true;
  return TRUE;
}

TEST_F(KeysTest, AMisspeltWordInAFieldIsReportedByTheSpellChecker) {
  g_setenv("LANGUAGE", "en_US", TRUE);
  ClientHarness client(store_with({{c.origin(), "Gamma"}}, c.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", c.origin()));
  WebKitWebView* view = client.backend().web_view(client.id("server-1"));
  WebKitWebContext* context = webkit_web_view_get_context(view);
  // The checker is the process's: a test before may have turned it on with its own client's input.
  webkit_web_context_set_spell_checking_enabled(context, FALSE);

  // Spelling waits for the user's first input: the field's first key turns it on.
  client.js("server-1", "const t = document.getElementById('t'); t.focus(); t.setSelectionRange(99, 99); return null");
  gtk_widget_grab_focus(GTK_WIDGET(view));
  type_text(" ok");
  EXPECT_TRUE(pump_until([&] {
    return client.js("server-1", "return document.getElementById('t').value") == "This sentense is wrong ok";
  }));
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));
  const gchar* const* languages = webkit_web_context_get_spell_checking_languages(context);
  ASSERT_NE(languages, nullptr);
  EXPECT_STREQ(languages[0], "en_US");

  auto seen = std::make_shared<SeenMenu>();
  guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
  gulong hook = g_signal_add_emission_hook(signal, 0, on_context_menu_emission, seen.get(), nullptr);

  // Right-click on a word, the caret at the field's start: the press puts it in the word.
  auto right_click_on = [&](const std::string& word) {
    *seen = {};
    const std::string quoted = json(word).dump();
    json at = client.js("server-1",
                        "const t = document.getElementById('t'); t.focus(); t.setSelectionRange(0, 0);"
                        "const from = t.value.indexOf(" +
                            quoted +
                            ");"
                            "const c = document.createElement('canvas').getContext('2d');"
                            "c.font = getComputedStyle(t).font; const r = t.getBoundingClientRect();"
                            "return [r.left + 4 + c.measureText(t.value.slice(0, from)).width +"
                            "        c.measureText(" +
                            quoted + ").width / 2, r.top + 10]");
    click_widget(GTK_WIDGET(view), at[0].get<double>(), at[1].get<double>(), GDK_BUTTON_SECONDARY);
    bool shown = pump_until([&] { return seen->shown; }, 20s);
    ClientHarness::dismiss_menus();
    return shown;
  };

  // The misspelt word is selected as its menu opens: the engine ignores and learns a selected word.
  auto selected = [&] {
    return client.js("server-1",
                     "const t = document.getElementById('t');"
                     "return t.value.slice(t.selectionStart, t.selectionEnd)");
  };
  ASSERT_TRUE(right_click_on("sentense"));
  EXPECT_TRUE(seen->guesses) << "no spelling guesses for a misspelt word";
  EXPECT_TRUE(seen->learn);
  EXPECT_TRUE(pump_until([&] { return selected() == "sentense"; })) << selected();
  ASSERT_TRUE(right_click_on("wrong"));
  EXPECT_FALSE(seen->guesses);
  EXPECT_EQ(selected(), "");
  g_signal_remove_emission_hook(signal, hook);
}

// The items of the context menu on screen, as the user sees them: label and whether it can be chosen.
std::vector<std::pair<std::string, bool>> menu_on_screen(GtkMenu** menu_out = nullptr) {
  std::vector<std::pair<std::string, bool>> items;
  Owned<GList, g_list_free> toplevels(gtk_window_list_toplevels());
  for (GList* it = toplevels.get(); it; it = it->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    if (!gtk_widget_get_visible(GTK_WIDGET(it->data)) || !child || !GTK_IS_MENU(child)) continue;
    if (menu_out) *menu_out = GTK_MENU(child);
    Owned<GList, g_list_free> children(gtk_container_get_children(GTK_CONTAINER(child)));
    for (GList* c = children.get(); c; c = c->next)
      if (const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data)); label && *label) {
        std::string text = label;
        std::erase(text, '_');  // the mnemonics
        items.emplace_back(text, gtk_widget_is_sensitive(GTK_WIDGET(c->data)));
      }
  }
  return items;
}

TEST_F(KeysTest, BackAndForwardAreInThePagesContextMenuWhereItsHistoryGoes) {
  ClientHarness client(store_with({{a.origin(), "Alpha"}}, a.origin()));
  ASSERT_TRUE(client.app().setup());
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin()));
  GtkWidget* view = GTK_WIDGET(client.backend().web_view(client.id("server-1")));
  // The menu on an empty spot of the page, as it shows once open.
  auto menu_at_empty_spot = [&](GtkMenu** menu = nullptr) {
    std::vector<std::pair<std::string, bool>> items;
    click_widget(view, 300, 300, GDK_BUTTON_SECONDARY);
    pump_until([&] { return !(items = menu_on_screen(menu)).empty(); }, 20s);
    return items;
  };
  using Items = std::vector<std::pair<std::string, bool>>;

  EXPECT_EQ(menu_at_empty_spot(), (Items{{"Back", false}, {"Forward", false}, {"Stop", false}, {"Reload", true}}));
  ClientHarness::dismiss_menus();

  client.js("server-1", "location.href = '/two'; return null");
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin() + "/two"));
  GtkMenu* menu = nullptr;
  EXPECT_EQ(menu_at_empty_spot(&menu), (Items{{"Back", true}, {"Forward", false}, {"Stop", false}, {"Reload", true}}));
  ASSERT_NE(menu, nullptr);
  choose_menu_item(menu, "_Back");
  EXPECT_TRUE(pump_until([&] { return client.backend().page_url(client.id("server-1")) == a.origin() + "/"; }));
  ASSERT_TRUE(client.wait_loaded("server-1", a.origin()));
  EXPECT_EQ(menu_at_empty_spot(), (Items{{"Back", false}, {"Forward", true}, {"Stop", false}, {"Reload", true}}));
  ClientHarness::dismiss_menus();
}

}  // namespace
}  // namespace tovanu::testing
