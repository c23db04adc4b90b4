// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The recording notification service (notification_service.py) on the test run's session bus,
// started for a test and ended with it.
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration/harness.h"

namespace tovanu::testing {

// Runs a Python script as a child process that takes the name org.freedesktop.Notifications on the
// session bus, and asks it afterwards what it recorded. The constructor returns only once the bus
// reports the name as owned, so the tests build this before the client that is to notify. Queries
// and simulated clicks both go through call, which turns an asynchronous D-Bus call into a
// blocking one by pumping until the reply is there.
class NotificationService {
 public:
  NotificationService() {
    std::string script = (std::filesystem::path(__FILE__).parent_path() / "notification_service.py").string();
    const char* argv[] = {"/usr/bin/python3", script.c_str(), nullptr};
    GErrorHolder error;
    // Without DO_NOT_REAP_CHILD GLib would reap the child itself, and the waitpid in stop would
    // have nothing to wait for.
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                       error.out()))
      throw std::runtime_error("cannot start the notification service: " + error.message());
    bus_ = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    owned_ = std::make_shared<bool>(false);
    // The watcher gets its own heap copy of the shared pointer, freed by the last callback, so the
    // flag stays valid for as long as the watcher may write to it.
    watch_ = g_bus_watch_name_on_connection(
        bus_.get(), "org.freedesktop.Notifications", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          **static_cast<std::shared_ptr<bool>*>(data) = true;
        },
        [](GDBusConnection*, const gchar*, gpointer data) { **static_cast<std::shared_ptr<bool>*>(data) = false; },
        new std::shared_ptr<bool>(owned_), [](gpointer data) { delete static_cast<std::shared_ptr<bool>*>(data); });
    if (!pump_until([&] { return *owned_; })) throw std::runtime_error("the notification service did not start");
  }
  ~NotificationService() { stop(); }

  // Can run twice, by hand and then from the destructor: the exchanges zero what has been
  // released.
  void stop() {
    if (watch_) g_bus_unwatch_name(std::exchange(watch_, 0));
    if (pid_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(std::exchange(pid_, 0));
    }
    bus_.reset();
  }

  // Calls a method of the recorder; its answer, or none when it did not come.
  std::optional<nlohmann::json> call(const char* method, GVariant* args) {
    auto answer = std::make_shared<std::optional<std::string>>();
    g_dbus_connection_call(
        bus_.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "social.tovanu.Test.NotificationRecorder", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Frees the shared pointer on either path below; after a timeout in call it is what
          // still keeps the answer alive.
          std::unique_ptr<std::shared_ptr<std::optional<std::string>>> out(
              static_cast<std::shared_ptr<std::optional<std::string>>*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (!reply) return (void)(**out = "null");
          if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)"))) {
            const char* text = nullptr;
            // "&s" borrows from the reply, so the text is copied before the unref below.
            g_variant_get(reply, "(&s)", &text);
            **out = text;
          } else {
            **out = "true";
          }
          g_variant_unref(reply);
        },
        new std::shared_ptr<std::optional<std::string>>(answer));
    // The D-Bus timeout is 10 seconds, so a call without a reply fails with "null" before this
    // 20-second wait gives up.
    if (!pump_until([&] { return answer->has_value(); }, 20s)) return std::nullopt;
    return nlohmann::json::parse(**answer);
  }

  // A failed call gives JSON null rather than the empty array; records_of loops over either zero
  // times.
  nlohmann::json records() { return call("Records", nullptr).value_or(nlohmann::json::array()); }
  std::vector<nlohmann::json> records_of(const std::string& kind) {
    std::vector<nlohmann::json> found;
    for (auto& record : records())
      if (record["call"] == kind) found.push_back(record);
    return found;
  }
  void invoke(std::uint32_t id, const std::string& action) {
    call("Invoke", g_variant_new("(us)", id, action.c_str()));
  }

 private:
  GPid pid_ = 0;
  GRef<GDBusConnection> bus_;
  guint watch_ = 0;
  std::shared_ptr<bool> owned_;
};

}  // namespace tovanu::testing
