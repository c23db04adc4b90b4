// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications through the running GApplication: GLib hands them to the desktop's
// service (org.gtk.Notifications where the desktop has one, else org.freedesktop.Notifications).
// Clicks and buttons come back through one action of the application, whose string target is
// "{action}\n{id}" (action "" for the notification itself).
#include <string_view>

#include "util/text.h"
#include "webview/gtk/application.h"
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {
namespace {

// The action map holds this bare name; a notification refers to it as "app." plus the name, the
// prefix for an application's own actions.
constexpr const char* ACTION = "tovanu-notification";
// The order matters: name_seen gives the first name bit 1 and the other bit 2.
constexpr const char* SERVICES[2] = {"org.freedesktop.Notifications", "org.gtk.Notifications"};

using Token = std::weak_ptr<Backend::Impl>;

// Each watch and call gets a Token of its own on the heap, so each is freed exactly once, by
// whoever held it.
void free_token(gpointer data) { delete static_cast<Token*>(data); }

void on_action(GSimpleAction*, GVariant* target, gpointer data) {
  auto impl = static_cast<Token*>(data)->lock();
  // The type is checked before the string is read, since the target comes from outside the
  // process.
  if (!impl || !target || !g_variant_is_of_type(target, G_VARIANT_TYPE_STRING)) return;
  std::string_view text = g_variant_get_string(target, nullptr);
  // Cut at the first line break: "open\n42" is action "open" on id "42", and "\n42" is a click on
  // notification "42" itself. An id may hold line breaks of its own, an action may not.
  auto cut = text.find('\n');
  if (cut == std::string_view::npos) return;
  impl->events.on_notification_action(std::string(text.substr(cut + 1)), std::string(text.substr(0, cut)));
}

// Text for the bus: D-Bus strings must be UTF-8.
std::string valid(const std::string& text) {
  // With the length given, a NUL inside the text is replaced like any other invalid byte instead
  // of ending the text there.
  Owned<gchar, g_free> made(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
  return made.get();
}

// What a notification shows: the logic has cut it to a few lines already; this only keeps any
// message far below what the bus carries, whoever made the text.
std::string shown_text(const std::string& text) { return valid(cut_text(text, 2000)); }

// The application notifications go through; none while it is not on the bus.
GApplication* registered_application() {
  GApplication* app = g_application_get_default();
  // GLib sends notifications only from a registered, primary instance; a remote one merely
  // forwards to the process that owns the application's name.
  if (!app || !g_application_get_is_registered(app) || g_application_get_is_remote(app)) return nullptr;
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (!bus || g_dbus_connection_is_closed(bus)) return nullptr;
  return app;
}

void add_action(Backend::Impl& impl, GApplication* app) {
  // Comparing addresses is enough: notification_app holds a reference, so another application
  // cannot take the same address meanwhile.
  if (impl.notification_action && impl.notification_app.get() == app) return;
  end_notifications(impl);  // an earlier application's action, if any
  auto action = GRef<GSimpleAction>::adopt(g_simple_action_new(ACTION, G_VARIANT_TYPE_STRING));
  g_signal_connect_data(
      action.get(), "activate", G_CALLBACK(on_action), new Token(impl.weak_from_this()),
      [](gpointer data, GClosure*) { free_token(data); }, GConnectFlags{});
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
  impl.notification_action = std::move(action);
  impl.notification_app = GRef<GApplication>::ref(app);
}

// Records whether one of the two services has an owner; null means it has none. With both present
// the owners are 3, and losing org.gtk.Notifications leaves 3 & ~2 = 1.
void name_seen(GDBusConnection*, const gchar* name, const gchar* owner, gpointer data) {
  auto impl = static_cast<Token*>(data)->lock();
  if (!impl) return;
  unsigned bit = std::string_view(name) == SERVICES[0] ? 1u : 2u;
  // Set by a report of absence too: from here on, no owners means no running service rather than
  // no answer yet.
  impl->notification_service_known = true;
  if (owner)
    impl->notification_owners |= bit;
  else
    impl->notification_owners &= ~bit;
}

void name_vanished(GDBusConnection* bus, const gchar* name, gpointer data) { name_seen(bus, name, nullptr, data); }

}  // namespace

void watch_notification_service(Backend::Impl& impl) {
  GApplication* app = registered_application();
  // The first slot stands for both watches, which start together and are cleared together.
  if (!app || impl.notification_watches[0]) return;
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  for (int i = 0; i < 2; ++i)
    impl.notification_watches[i] =
        g_bus_watch_name_on_connection(bus, SERVICES[i], G_BUS_NAME_WATCHER_FLAGS_NONE, name_seen, name_vanished,
                                       new Token(impl.weak_from_this()), free_token);
  // A service the bus starts on demand counts as there.
  g_dbus_connection_call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, impl.cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Owns the token on every way out, including a failed or cancelled call, where names is
        // null.
        std::unique_ptr<Token> token(static_cast<Token*>(data));
        Owned<GVariant, g_variant_unref> names(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        auto impl = token->lock();
        if (!impl || !names) return;
        GVariantIter* iter = nullptr;
        g_variant_get(names.get(), "(as)", &iter);
        const gchar* name = nullptr;
        // "&s" lends each name from the reply without copying it, so names must outlive the loop
        // and nothing here frees a name.
        while (g_variant_iter_loop(iter, "&s", &name))
          if (std::string_view(name) == SERVICES[0] || std::string_view(name) == SERVICES[1])
            impl->notification_activatable = true;
        g_variant_iter_free(iter);
      },
      new Token(impl.weak_from_this()));
}

void end_notifications(Backend::Impl& impl) {
  // Each id is zeroed as it is unwatched, so calling this again does no harm.
  for (guint& watch : impl.notification_watches)
    if (watch) g_bus_unwatch_name(std::exchange(watch, 0));
  if (impl.notification_action) {
    GApplication* app = impl.notification_app.get();
    // The action is taken off the application only if the one registered under the name is still
    // ours; a later one stays.
    if (g_action_map_lookup_action(G_ACTION_MAP(app), ACTION) == G_ACTION(impl.notification_action.get()))
      g_action_map_remove_action(G_ACTION_MAP(app), ACTION);
    g_signal_handlers_disconnect_by_func(impl.notification_action.get(), reinterpret_cast<gpointer>(on_action),
                                         nullptr);
  }
  impl.notification_action = {};
  impl.notification_app = {};
}

// Success means only that GLib was handed the notification: sending reports no result.
Status Backend::notify(const Notification& notification) {
  Impl& impl = *impl_;
  GApplication* app = registered_application();
  if (!app) return fail("the client is not registered on the session bus");
  watch_notification_service(impl);
  // Refuses only on a definite answer. Before the first report it goes ahead, and a service with
  // no owner yet still counts if the bus can start it.
  if (impl.notification_service_known && !impl.notification_owners && !impl.notification_activatable)
    return fail("there is no notification service");
  add_action(impl, app);

  auto shown = GRef<GNotification>::adopt(g_notification_new(shown_text(notification.title).c_str()));
  if (!notification.body.empty()) g_notification_set_body(shown.get(), shown_text(notification.body).c_str());
  GRef<GIcon> icon;
  if (notification.icon_file) {
    auto file = GRef<GFile>::adopt(g_file_new_for_path(notification.icon_file->c_str()));
    icon = GRef<GIcon>::adopt(g_file_icon_new(file.get()));
  } else {
    icon = GRef<GIcon>::adopt(g_themed_icon_new(APPLICATION_ID));
  }
  g_notification_set_icon(shown.get(), icon.get());
  // The same repaired id is used for sending, for the click targets and in withdraw_notification,
  // so all three agree on which notification is meant.
  std::string id = valid(notification.id);
  std::string action_name = std::string("app.") + ACTION;
  g_notification_set_default_action_and_target_value(shown.get(), action_name.c_str(),
                                                     g_variant_new_string(("\n" + id).c_str()));
  for (const auto& button : notification.buttons) {
    // on_action cuts at the first line break, so action "a\nb" on id "7" would come back as action
    // "a" on id "b\n7". Nothing has been sent yet at this point.
    if (button.action.find('\n') != std::string::npos) return fail("a button's action cannot hold a line break");
    g_notification_add_button_with_target_value(shown.get(), shown_text(button.label).c_str(), action_name.c_str(),
                                                g_variant_new_string((valid(button.action) + "\n" + id).c_str()));
  }
  g_application_send_notification(app, id.c_str(), shown.get());
  return {};
}

// What a notice's "Copy Link" copies. The clipboard keeps the text while the client runs.
void Backend::copy_to_clipboard(const std::string& text) {
  std::string shown = valid(text);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), shown.c_str(), static_cast<gint>(shown.size()));
}

// Does nothing while the application is off the bus.
void Backend::withdraw_notification(const std::string& id) {
  if (GApplication* app = registered_application()) g_application_withdraw_notification(app, valid(id).c_str());
}

}  // namespace tovanu::webview::gtk
