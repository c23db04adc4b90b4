// SPDX-License-Identifier: GPL-3.0-or-later
// Changes of the machine that make failed loads worth trying again: the network coming back
// (GNetworkMonitor) and the end of a suspend (logind's PrepareForSleep(false) on the system bus).
// Where there is no system bus, only the network is watched; nothing waits for the bus.
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {
namespace {

void on_network_changed(GNetworkMonitor*, gboolean available, Backend::Impl* impl) {
  if (available) impl->events.on_system_event(SystemEvent::network_available);
}

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  if (!sleeping) static_cast<Backend::Impl*>(data)->events.on_system_event(SystemEvent::resumed);
}

}  // namespace

void watch_system(Backend::Impl& impl) {
  impl.network_handler =
      g_signal_connect(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed), &impl);

  using Done = std::function<void()>;
  g_bus_get(
      G_BUS_TYPE_SYSTEM, impl.cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending<Done>> pending(static_cast<Pending<Done>*>(data));
        GErrorHolder error;
        auto bus = GRef<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
        auto impl = pending->impl.lock();
        if (!impl || !bus) return;  // the backend has gone, or there is no system bus
        impl->system_bus = std::move(bus);
        // The subscription ends in unwatch_system, before the Impl goes.
        impl->sleep_subscription = g_dbus_connection_signal_subscribe(
            impl->system_bus.get(), "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, impl.get(), nullptr);
      },
      new Pending<Done>{impl.weak_from_this(), nullptr});
}

void unwatch_system(Backend::Impl& impl) {
  if (impl.network_handler)
    g_signal_handler_disconnect(g_network_monitor_get_default(), std::exchange(impl.network_handler, 0));
  if (impl.sleep_subscription)
    g_dbus_connection_signal_unsubscribe(impl.system_bus.get(), std::exchange(impl.sleep_subscription, 0));
  impl.system_bus = {};
}

}  // namespace tovanu::webview::gtk
