// SPDX-License-Identifier: GPL-3.0-or-later
// Context menus: the engine builds them, the logic decides which of its items stay, and the client
// adds "Open Link in Browser" and selects a misspelled word under the pointer. Nothing the menu
// offers opens a second window or puts a link, image, frame or media file in the page's place.
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/i18n.h"
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {
namespace {

// The engine's actions by name; one it adds later is "unknown", and goes.
constexpr std::pair<WebKitContextMenuAction, const char*> ACTION_NAMES[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, "no-action"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, "open-link"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, "open-link-in-new-window"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, "download-link-to-disk"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "copy-link-to-clipboard"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, "open-image-in-new-window"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, "download-image-to-disk"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, "copy-image-to-clipboard"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, "copy-image-url-to-clipboard"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, "open-frame-in-new-window"},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, "go-back"},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, "go-forward"},
    {WEBKIT_CONTEXT_MENU_ACTION_STOP, "stop"},
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, "reload"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "copy"},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "cut"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "paste"},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "delete"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "select-all"},
    {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, "input-methods"},
    {WEBKIT_CONTEXT_MENU_ACTION_UNICODE, "unicode"},
    {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, "spelling-guess"},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, "no-guesses-found"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, "ignore-spelling"},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, "learn-spelling"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR, "ignore-grammar"},
    {WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU, "font-menu"},
    {WEBKIT_CONTEXT_MENU_ACTION_BOLD, "bold"},
    {WEBKIT_CONTEXT_MENU_ACTION_ITALIC, "italic"},
    {WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE, "underline"},
    {WEBKIT_CONTEXT_MENU_ACTION_OUTLINE, "outline"},
    {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, "inspect-element"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, "open-video-in-new-window"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, "open-audio-in-new-window"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD, "copy-video-link-to-clipboard"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD, "copy-audio-link-to-clipboard"},
    {WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS, "toggle-media-controls"},
    {WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP, "toggle-media-loop"},
    {WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, "enter-video-fullscreen"},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, "media-play"},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE, "media-pause"},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE, "media-mute"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, "download-video-to-disk"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, "download-audio-to-disk"},
    {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, "insert-emoji"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "paste-as-plain-text"},
    {WEBKIT_CONTEXT_MENU_ACTION_CUSTOM, "custom"},
};

// Turns an engine item into the word on_context_menu sends to the logic. The separator test has to
// come first: WebKit reports a separator's stock action as "no action", so the table would
// otherwise name it "no-action". An item built from an application's own action comes out as
// "custom".
std::string item_name(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return "separator";
  auto action = webkit_context_menu_item_get_stock_action(item);
  for (const auto& [known, name] : ACTION_NAMES)
    if (known == action) return name;
  return "unknown";
}

// Separators that separate nothing go: at either end, and one after another.
void tidy_separators(WebKitContextMenu* menu) {
  // Starting at true makes a leading separator count as a repeat. With S for a separator, the menu
  // S A S S B S loses its first and third S in the loop and its last S after it, which leaves A S
  // B.
  bool previous_separator = true;  // nothing above the first item
  GList* items = webkit_context_menu_get_items(menu);
  // Items are collected first and removed after the walk, because removing one unlinks the list
  // node the loop is standing on.
  std::vector<WebKitContextMenuItem*> gone;
  WebKitContextMenuItem* last_separator = nullptr;
  for (GList* it = items; it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && previous_separator) gone.push_back(item);
    // Remembers the separator that opens the current run; a real item clears it. For a menu ending
    // in A S S, the loop drops the second S and this one is dropped afterwards, so no item is
    // listed twice.
    if (separator && !previous_separator) last_separator = item;
    if (!separator) last_separator = nullptr;
    previous_separator = separator;
  }
  if (last_separator) gone.push_back(last_separator);
  for (auto* item : gone) webkit_context_menu_remove(menu, item);
}

bool is_one_of(WebKitContextMenuItem* item, std::initializer_list<WebKitContextMenuAction> actions) {
  return std::ranges::find(actions, webkit_context_menu_item_get_stock_action(item)) != actions.end();
}

// The pointer is on a misspelled word when the engine offers to ignore or learn it. It finds the
// guesses for the word at the caret (the press put it there), but ignores and learns only a
// selected word, so without a selection those two items are greyed out, and so are the items for
// a selection. The word is selected as the menu opens, and those items are offered anew, enabled.
void select_misspelled_word(WebKitWebView* view, WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> renewed;
  bool misspelled = false;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    if (is_one_of(item, {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING}))
      misspelled = true;
    else if (!is_one_of(item, {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                               WEBKIT_CONTEXT_MENU_ACTION_DELETE}))
      continue;
    renewed.push_back(item);
  }
  if (!misspelled) return;
  webkit_web_view_execute_editing_command(view, "SelectWord");
  for (auto* item : renewed) {
    auto position = g_list_index(webkit_context_menu_get_items(menu), item);
    webkit_context_menu_insert(
        menu, webkit_context_menu_item_new_from_stock_action(webkit_context_menu_item_get_stock_action(item)),
        position);
    webkit_context_menu_remove(menu, item);
  }
}

// What the client's own item needs when chosen: the backend (weakly), the page and the link.
struct OpenInBrowser {
  // Held weakly so that a menu still open does not keep the backend alive.
  std::weak_ptr<Backend::Impl> impl;
  // An id rather than a pointer: the page may close while the menu is open, and the id is looked
  // up again when the item is chosen.
  PageId page;
  std::string url;
};

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         Page* page) {
  enable_spelling(page->impl);  // a menu without a press before it (a touch) checks from the next one on
  ContextMenuRequest request;
  auto text = [](const char* value) { return std::string(value ? value : ""); };
  if (webkit_hit_test_result_context_is_link(hit)) request.link_url = text(webkit_hit_test_result_get_link_uri(hit));
  if (webkit_hit_test_result_context_is_image(hit)) request.image_url = text(webkit_hit_test_result_get_image_uri(hit));
  if (webkit_hit_test_result_context_is_media(hit)) request.media_url = text(webkit_hit_test_result_get_media_uri(hit));
  std::vector<WebKitContextMenuItem*> items;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(it->data));
    request.items.push_back(item_name(items.back()));
  }

  Backend::Impl& impl = page->impl;
  const PageId id = page->id;
  ContextMenuPlan plan = impl.events.plan_context_menu(id, request);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (i >= plan.keep.size() || !plan.keep[i]) webkit_context_menu_remove(menu, items[i]);
  select_misspelled_word(view, menu);

  if (plan.open_link_in_browser) {
    auto action = GRef<GSimpleAction>::adopt(g_simple_action_new("open-link-in-browser", nullptr));
    auto* data = new OpenInBrowser{impl.weak_from_this(), id, request.link_url};
    g_signal_connect_data(
        action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
          auto* open = static_cast<OpenInBrowser*>(data);
          auto impl = open->impl.lock();
          if (!impl || !impl->find(open->page)) return;  // the page or the backend has gone
          impl->events.on_new_window(open->page, open->url, NewWindowKind::context_menu);
        }),
        data, [](gpointer data, GClosure*) { delete static_cast<OpenInBrowser*>(data); }, GConnectFlags{});
    if (webkit_context_menu_get_n_items(menu) > 0)
      webkit_context_menu_prepend(menu, webkit_context_menu_item_new_separator());
    webkit_context_menu_prepend(
        menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), _("Open Link in Browser"), nullptr));
  }
  tidy_separators(menu);
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
}

}  // namespace

// The handler receives the address of page, so the page must not move or be destroyed while the
// signal is connected.
void connect_context_menu(Page& page) {
  g_signal_connect(page.view.get(), "context-menu", G_CALLBACK(on_context_menu), &page);
}

}  // namespace tovanu::webview::gtk
