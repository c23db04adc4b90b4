// SPDX-License-Identifier: GPL-3.0-or-later
// The window's keys and Control-scrolls, handed to the logic before the page in front sees them,
// and what the logic's keys do to a page: zoom, history, printing, the inspector. Spelling
// languages for the shared web context.
#include <gtk/gtkunixprint.h>

#include <filesystem>
#include <set>

#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {
namespace {

// The key's name, as the logic reads it. On a layout without Latin letters (Cyrillic, Greek, …)
// Ctrl+F is the key that types "f" on the layout's Latin group, as in browsers.
std::string key_name(GdkEventKey* event) {
  guint keyval = event->keyval;
  if (gdk_keyval_to_unicode(keyval) > 0x7f) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
    GdkKeymapKey* keys = nullptr;
    guint* keyvals = nullptr;
    int count = 0;
    if (gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &keys, &keyvals, &count)) {
      Owned<GdkKeymapKey, g_free> owned_keys(keys);
      Owned<guint, g_free> owned_keyvals(keyvals);
      for (int i = 0; i < count; ++i) {
        gunichar c = gdk_keyval_to_unicode(keyvals[i]);
        if (keys[i].level == 0 && c > 0x20 && c < 0x7f) {
          keyval = keyvals[i];
          break;
        }
      }
    }
  }
  const char* name = gdk_keyval_name(keyval);
  return name ? name : "";
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, Backend::Impl* impl) {
  if (event->is_modifier) return FALSE;
  KeyPress press;
  press.key = key_name(event);
  press.control = event->state & GDK_CONTROL_MASK;
  press.shift = event->state & GDK_SHIFT_MASK;
  press.alt = event->state & GDK_MOD1_MASK;
  press.super = event->state & (GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK);
  return impl->events.on_key_press(press) ? TRUE : FALSE;
}

// Scrolls go to the view under the pointer, not to the window: each page's view gets a handler
// that runs before the engine's own, hooked when the window's overlay first places the view.
gboolean on_view_scroll(GtkWidget*, GdkEventScroll* event, Backend::Impl* impl) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  double steps = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP: steps = -1; break;
    case GDK_SCROLL_DOWN: steps = 1; break;
    case GDK_SCROLL_SMOOTH: steps = event->delta_y; break;
    default: return FALSE;  // sideways
  }
  return impl->events.on_control_scroll(steps) ? TRUE : FALSE;
}

constexpr const char* SCROLL_HOOKED = "tovanu-control-scroll";

gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle*, Backend::Impl* impl) {
  if (WEBKIT_IS_WEB_VIEW(child) && !g_object_get_data(G_OBJECT(child), SCROLL_HOOKED)) {
    g_object_set_data(G_OBJECT(child), SCROLL_HOOKED, GINT_TO_POINTER(1));
    g_signal_connect(child, "scroll-event", G_CALLBACK(on_view_scroll), impl);
  }
  return FALSE;  // placed as usual
}

// Printing: the system's dialog, not modal to the loop; the page is printed when the user
// confirms, if it is still there.
struct PrintRequest {
  std::weak_ptr<Backend::Impl> impl;
  PageId page;
};

// A print dialog's end, however it goes (answered, or destroyed with the window).
void on_print_dialog_destroyed(GtkWidget*, std::weak_ptr<Backend::Impl>* weak) {
  if (auto impl = weak->lock()) impl->events.on_print_dialog(false);
}

// The engine's request to print, for any frame of any page (the top document's own window.print()
// goes through the bridge): it would show a dialog of its own, modal to a loop of its own. The
// logic hears of it; nothing shows.
gboolean on_print_request(WebKitWebView*, WebKitPrintOperation*, Page* page) {
  page->impl.events.on_print_request(page->id);
  return TRUE;
}

void on_print_response(GtkDialog* dialog, int response, PrintRequest* request) {
  auto impl = request->impl.lock();
  Page* page = impl ? impl->find(request->page) : nullptr;
  if (response == GTK_RESPONSE_OK && page) {
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    auto settings = GRef<GtkPrintSettings>::adopt(gtk_print_unix_dialog_get_settings(unix_dialog));
    if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog))
      gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
    impl->print_settings = settings;
    auto operation = GRef<WebKitPrintOperation>::adopt(webkit_print_operation_new(page->view.get()));
    webkit_print_operation_set_print_settings(operation.get(), settings.get());
    webkit_print_operation_set_page_setup(operation.get(), gtk_print_unix_dialog_get_page_setup(unix_dialog));
    // The operation keeps itself until it has finished.
    g_signal_connect(operation.get(), "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) {
                       g_signal_handlers_disconnect_by_data(op, nullptr);
                       g_object_unref(op);
                     }),
                     nullptr);
    webkit_print_operation_print(operation.release());
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

bool has_dictionary(const std::string& language) {
  std::error_code ec;
  for (const char* dir : {"/usr/share/hunspell/", "/usr/share/myspell/", "/usr/share/myspell/dicts/"})
    if (std::filesystem::exists(std::string(dir) + language + ".dic", ec)) return true;
  return false;
}

}  // namespace

void connect_printing(Page& page) { g_signal_connect(page.view.get(), "print", G_CALLBACK(on_print_request), &page); }

void connect_window_keys(Backend::Impl& impl) {
  GtkWidget* window = impl.window.get();
  gtk_widget_add_events(window, GDK_KEY_PRESS_MASK);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), &impl);
  g_signal_connect(impl.overlay, "get-child-position", G_CALLBACK(on_child_position), &impl);
}

std::vector<std::string> spelling_languages() {
  // "en_US.UTF-8", "en_US", "en", "C": the plain ones name dictionaries. The C locale is English.
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const char* const* name = g_get_language_names(); *name; ++name) {
    std::string language = *name;
    if (language == "C" || language == "POSIX") language = "en_US";
    if (language.find_first_of(".@") != std::string::npos || !seen.insert(language).second) continue;
    if (has_dictionary(language)) out.push_back(language);
  }
  return out;
}

Status Backend::set_zoom(PageId id, double level) {
  return impl_->with_page(id, [&](Page& page) -> Status {
    if (webkit_web_view_get_zoom_level(page.view.get()) != level)
      webkit_web_view_set_zoom_level(page.view.get(), level);
    return {};
  });
}

Status Backend::go_back(PageId id) {
  return impl_->with_page(id, [&](Page& page) -> Status {
    if (webkit_web_view_can_go_back(page.view.get())) webkit_web_view_go_back(page.view.get());
    return {};
  });
}

Status Backend::go_back_steps(PageId id, int steps) {
  return impl_->with_page(id, [&](Page& page) -> Status {
    if (steps <= 0) return {};
    WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(page.view.get());
    if (WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(history, -steps))
      webkit_web_view_go_to_back_forward_list_item(page.view.get(), item);
    return {};
  });
}

Status Backend::go_forward(PageId id) {
  return impl_->with_page(id, [&](Page& page) -> Status {
    if (webkit_web_view_can_go_forward(page.view.get())) webkit_web_view_go_forward(page.view.get());
    return {};
  });
}

Status Backend::print_page(PageId id) {
  return impl_->with_page(id, [&](Page&) -> Status {
    if (!impl_->window) return fail("The main window does not exist.");
    GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, GTK_WINDOW(impl_->window.get()));
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    gtk_print_unix_dialog_set_manual_capabilities(
        unix_dialog, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES |
                                                       GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_REVERSE |
                                                       GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF |
                                                       GTK_PRINT_CAPABILITY_GENERATE_PS));
    gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
    if (impl_->print_settings) gtk_print_unix_dialog_set_settings(unix_dialog, impl_->print_settings.get());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_print_response), new PrintRequest{impl_, id},
        [](gpointer data, GClosure*) { delete static_cast<PrintRequest*>(data); }, GConnectFlags{});
    g_signal_connect_data(
        dialog, "destroy", G_CALLBACK(on_print_dialog_destroyed), new std::weak_ptr<Impl>(impl_),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(data); }, GConnectFlags{});
    gtk_widget_show(dialog);
    impl_->events.on_print_dialog(true);
    return {};
  });
}

Status Backend::show_inspector(PageId id) {
  return impl_->with_page(id, [&](Page& page) -> Status {
    webkit_web_inspector_show(webkit_web_view_get_inspector(page.view.get()));
    return {};
  });
}

}  // namespace tovanu::webview::gtk
