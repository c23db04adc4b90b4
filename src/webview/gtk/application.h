// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The process's GtkApplication and the signals that end the client (application.cpp).
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webview/gtk/backend.h"

namespace tovanu::webview::gtk {

inline constexpr const char* APPLICATION_ID = "social.tovanu.Desktop";

// The process's one application, made and registered on the session bus at the first call (a
// unique one when `single_instance`, which only that first call decides), and the default
// application from then on. The first call also names the client "Tovanu" with its icon, for the
// desktop's window lists, notifications and accessibility tree.
GtkApplication* process_application(bool single_instance);

// When another process holds the application id: hands it the command line (that client answers
// it: by default it presents its window) and returns the exit status it answered; none when this
// process is the one that holds it.
std::optional<int> hand_over_to_running_client(GtkApplication* application, const std::vector<std::string>& args);

// The backend's part in the application: presenting its window when the client is started again.
void connect_application(Backend::Impl& impl, GtkApplication* application);
void disconnect_application(Backend::Impl& impl);

// SIGTERM, SIGINT and SIGHUP, while it lives: each is reported to the logic (on_end_requested),
// which decides what ending means.
class EndSignals {
 public:
  explicit EndSignals(std::weak_ptr<Backend::Impl> impl);
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  struct State {
    std::weak_ptr<Backend::Impl> impl;
  };
  std::unique_ptr<State> state_;
  std::vector<guint> sources_;
};

}  // namespace tovanu::webview::gtk
