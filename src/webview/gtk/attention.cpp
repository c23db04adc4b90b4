// SPDX-License-Identifier: GPL-3.0-or-later
// Attention: pages' titles and notifications, who may notify, the window's activity and urgency,
// and the launcher's unread badge.
#include "util/log.h"
#include "webview/gtk/application.h"
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {
namespace {

using Token = std::weak_ptr<Backend::Impl>;

// The Unity launcher entry, read by the docks and task bars of most desktops.
constexpr const char* LAUNCHER_PATH = "/social/tovanu/Desktop/LauncherEntry";
constexpr const char* LAUNCHER_INTERFACE = "com.canonical.Unity.LauncherEntry";
constexpr const char* LAUNCHER_APP_URI = "application://social.tovanu.Desktop.desktop";

void on_title(WebKitWebView* view, GParamSpec*, Page* page) {
  const char* title = webkit_web_view_get_title(view);
  page->impl.events.on_title_changed(page->id, title ? title : "");
}

// A page's notification, as its "closed" handler knows it: the page by id, so that a late signal
// of a page that has gone finds nothing.
struct NotificationToken {
  Token impl;
  PageId page;
  std::string key;
};

void on_notification_closed(WebKitNotification* notification, NotificationToken* token) {
  auto impl = token->impl.lock();
  if (!impl) return;
  Page* page = impl->find(token->page);
  if (!page) return;
  auto it = page->notifications.find(token->key);
  if (it == page->notifications.end() || it->second.get() != notification) return;
  page->notifications.erase(it);
  impl->events.on_web_notification_closed(token->page, token->key);
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, Page* page) {
  std::string key = std::to_string(webkit_notification_get_id(notification));
  auto text = [](const char* value) { return std::string(value ? value : ""); };
  WebNotification shown{key, text(webkit_notification_get_title(notification)),
                        text(webkit_notification_get_body(notification)),
                        text(webkit_notification_get_tag(notification))};
  page->notifications[key] = GRef<WebKitNotification>::ref(notification);
  g_signal_connect_data(
      notification, "closed", G_CALLBACK(on_notification_closed),
      new NotificationToken{page->impl.weak_from_this(), page->id, key},
      [](gpointer data, GClosure*) { delete static_cast<NotificationToken*>(data); }, GConnectFlags{});
  page->impl.events.on_web_notification(page->id, shown);
  return TRUE;  // shown by the client or not at all, never by the engine itself
}

// The origins the logic allows were granted before any document asked; whatever asks is another
// origin (a frame of another site, a page that went elsewhere): refused.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, Page* page) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  log_line("notifications refused to a frame of " + page->label);
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_window_active(GtkWindow* window, GParamSpec*, Backend::Impl* impl) {
  impl->events.on_window_active(gtk_window_is_active(window));
}

void apply_permissions(Backend::Impl& impl) {
  auto origins = [](const std::vector<std::string>& from) {
    GList* list = nullptr;
    for (const auto& origin : from)
      if (WebKitSecurityOrigin* made = webkit_security_origin_new_for_uri((origin + "/").c_str()))
        list = g_list_prepend(list, made);
    return list;
  };
  GList* allowed = origins(impl.notification_allowed);
  GList* denied = origins(impl.notification_denied);
  webkit_web_context_initialize_notification_permissions(impl.context.get(), allowed, denied);
  auto unref = [](gpointer origin) { webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(origin)); };
  g_list_free_full(allowed, unref);
  g_list_free_full(denied, unref);
}

void emit_unread(Backend::Impl& impl) {
  if (g_dbus_connection_is_closed(impl.session_bus.get())) return;  // the bus has gone: nobody to tell
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(impl.unread_total));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(impl.unread_total > 0));
  GErrorHolder error;
  // Queued on the connection: the bus gets it when it can, nothing waits.
  if (!g_dbus_connection_emit_signal(impl.session_bus.get(), nullptr, LAUNCHER_PATH, LAUNCHER_INTERFACE, "Update",
                                     g_variant_new("(sa{sv})", LAUNCHER_APP_URI, &properties), error.out()))
    log_line("cannot update the launcher's count: " + error.message());
}

}  // namespace

void connect_attention(Page& page) {
  WebKitWebView* view = page.view.get();
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), &page);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), &page);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &page);
  // The window exists before any page; its handlers go with the backend's (by the Impl).
  Backend::Impl& impl = page.impl;
  if (impl.window && !g_object_get_data(G_OBJECT(impl.window.get()), "tovanu-attention")) {
    g_object_set_data(G_OBJECT(impl.window.get()), "tovanu-attention", GINT_TO_POINTER(1));
    g_signal_connect(impl.window.get(), "notify::is-active", G_CALLBACK(on_window_active), &impl);
  }
}

void connect_notification_permissions(Backend::Impl& impl) {
  // Asked by the engine for every new web process.
  g_signal_connect_data(
      impl.context.get(), "initialize-notification-permissions", G_CALLBACK(+[](WebKitWebContext*, Token* token) {
        if (auto impl = token->lock()) apply_permissions(*impl);
      }),
      new Token(impl.weak_from_this()), [](gpointer data, GClosure*) { delete static_cast<Token*>(data); },
      GConnectFlags{});
  watch_notification_service(impl);
}

void Backend::set_notification_permissions(const std::vector<std::string>& allowed,
                                           const std::vector<std::string>& denied) {
  impl_->notification_allowed = allowed;
  impl_->notification_denied = denied;
  apply_permissions(*impl_);
}

Status Backend::click_web_notification(PageId id, const std::string& key) {
  return impl_->with_page(id, [&](Page& page) -> Status {
    auto it = page.notifications.find(key);
    if (it == page.notifications.end()) return fail("the page's notification has gone");
    GRef<WebKitNotification> held = it->second;  // the page's handler may close it
    webkit_notification_clicked(held.get());
    return {};
  });
}

void Backend::close_web_notification(PageId id, const std::string& key) {
  Page* page = impl_->find(id);
  if (!page) return;
  auto it = page->notifications.find(key);
  if (it == page->notifications.end()) return;
  GRef<WebKitNotification> taken = std::move(it->second);
  page->notifications.erase(it);
  webkit_notification_close(taken.get());
}

bool Backend::window_active() const { return impl_->window && gtk_window_is_active(GTK_WINDOW(impl_->window.get())); }

Status Backend::present_window() {
  if (!impl_->window) return fail("The main window does not exist.");
  gtk_window_present(GTK_WINDOW(impl_->window.get()));
  return {};
}

void Backend::set_urgent(bool urgent) {
  if (impl_->window) gtk_window_set_urgency_hint(GTK_WINDOW(impl_->window.get()), urgent);
}

void Backend::publish_unread_count(std::int64_t total) {
  Impl& impl = *impl_;
  impl.unread_total = total;
  if (!impl.session_bus) {
    GApplication* app = g_application_get_default();
    if (GDBusConnection* bus = app ? g_application_get_dbus_connection(app) : nullptr)
      impl.session_bus = GRef<GDBusConnection>::ref(bus);
  }
  if (impl.session_bus) return emit_unread(impl);
  if (impl.session_bus_asked) return;  // the count goes out once the bus is there
  impl.session_bus_asked = true;
  g_bus_get(
      G_BUS_TYPE_SESSION, impl.cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Token> token(static_cast<Token*>(data));
        GErrorHolder error;
        auto bus = GRef<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
        auto impl = token->lock();
        if (!impl) return;
        if (!bus) return log_line("no session bus for the launcher's count: " + error.message());
        impl->session_bus = std::move(bus);
        emit_unread(*impl);
      },
      new Token(impl.weak_from_this()));
}

}  // namespace tovanu::webview::gtk
