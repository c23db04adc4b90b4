// SPDX-License-Identifier: GPL-3.0-or-later
// The client as the desktop knows it: one GtkApplication per process, registered on the session
// bus under the application id, so that a second start hands over to the first; the signals that
// ask the client to end, and the end of the run without asking.
#include <glib-unix.h>
#include <signal.h>

#include "util/log.h"
#include "webview/gtk/application.h"
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {
namespace {

void on_activate(GApplication*, Backend::Impl* impl) {
  // The desktop launching the client again (its entry is D-Bus activatable).
  if (impl->window) gtk_window_present(GTK_WINDOW(impl->window.get()));
}

// The backend that answers the command lines of later starts; none while the process has none.
std::weak_ptr<Backend::Impl>& command_line_receiver() {
  static std::weak_ptr<Backend::Impl> receiver;
  return receiver;
}

// Another start of the client in this session, which waits for the answer.
int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer) {
  auto impl = command_line_receiver().lock();
  if (!impl) return 0;  // still starting: its window comes anyway
  int count = 0;
  Owned<gchar*, g_strfreev> argv(g_application_command_line_get_arguments(line, &count));
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.emplace_back(argv.get()[i]);
  auto reply = impl->events.on_command_line(args);
  if (!reply.out.empty()) g_application_command_line_print(line, "%s", reply.out.c_str());
  if (!reply.err.empty()) g_application_command_line_printerr(line, "%s", reply.err.c_str());
  return reply.status;
}

}  // namespace

GtkApplication* process_application(bool single_instance) {
  // Made once and kept for the life of the process: the bus name and the exported actions belong
  // to the process, whatever backends come and go in it.
  static GtkApplication* application = [single_instance] {
    // What the desktop calls the client, and its icon for every window (dialogs too). The window
    // also carries the icon itself, for a client that is not installed in the icon theme.
    g_set_application_name("Tovanu");
    gtk_window_set_default_icon_name(APPLICATION_ID);
    // A second start hands its command line over: the options it gives reach this client.
    GtkApplication* made = gtk_application_new(
        APPLICATION_ID, single_instance ? G_APPLICATION_HANDLES_COMMAND_LINE : G_APPLICATION_NON_UNIQUE);
    g_signal_connect(made, "command-line", G_CALLBACK(on_command_line), nullptr);
    GErrorHolder error;
    // Without a session bus GLib registers the application as a lone one, and the client runs as
    // always; a bus that refuses the name is only logged.
    if (!g_application_register(G_APPLICATION(made), nullptr, error.out()))
      log_line("cannot register the application on the session bus: " + error.message());
    // GLib ends the process when the session bus goes (the bus drops a client for a message it
    // will not carry, or the bus itself ends): the client goes on without notifications and the
    // launcher's count instead.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(made))) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_signal_connect(
          bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError* error, gpointer) {
            log_line(std::string("lost the session bus, going on without it: ") + (error ? error->message : "closed"));
          }),
          nullptr);
    }
    g_application_set_default(G_APPLICATION(made));
    return made;
  }();
  return application;
}

std::optional<int> hand_over_to_running_client(GtkApplication* application, const std::vector<std::string>& args) {
  GApplication* app = G_APPLICATION(application);
  if (!g_application_get_is_registered(app) || !g_application_get_is_remote(app)) return std::nullopt;
  // GApplication's own hand-over: the command line goes to the running client, and this returns
  // once that one has answered. Nothing of this process's runs meanwhile: it has made nothing.
  std::vector<std::string> copy = args.empty() ? std::vector<std::string>{"tovanu"} : args;
  std::vector<char*> argv;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return g_application_run(app, static_cast<int>(copy.size()), argv.data());
}

void connect_application(Backend::Impl& impl, GtkApplication* application) {
  impl.application = GRef<GtkApplication>::ref(application);
  impl.activate_handler = g_signal_connect(application, "activate", G_CALLBACK(on_activate), &impl);
  command_line_receiver() = impl.weak_from_this();
}

void disconnect_application(Backend::Impl& impl) {
  if (impl.application && impl.activate_handler)
    g_signal_handler_disconnect(impl.application.get(), std::exchange(impl.activate_handler, 0));
  if (command_line_receiver().lock().get() == &impl) command_line_receiver().reset();
}

EndSignals::EndSignals(std::weak_ptr<Backend::Impl> impl) : state_(std::make_unique<State>(State{std::move(impl)})) {
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    sources_.push_back(g_unix_signal_add_full(
        G_PRIORITY_HIGH, number,
        [](gpointer data) -> gboolean {
          if (auto impl = static_cast<State*>(data)->impl.lock()) impl->events.on_end_requested();
          return G_SOURCE_CONTINUE;
        },
        state_.get(), nullptr));
  }
}

EndSignals::~EndSignals() {
  for (guint source : sources_) g_source_remove(source);
}

void Backend::end_run() {
  Impl& impl = *impl_;
  impl.close_menu();
  // A modal dialog (the print dialog, a file chooser) holds the window's close back, and one that
  // runs a loop of its own (the engine's print dialog does) has the caller of that loop waiting
  // on it: each is answered as if the user had dismissed it, so that its loop returns and its
  // owner lets it go. The window goes on the next turn, once those loops have returned.
  GList* toplevels = gtk_window_list_toplevels();
  std::vector<GRef<GtkWidget>> dialogs;
  for (GList* it = toplevels; it; it = it->next)
    if (GTK_IS_DIALOG(it->data) && GTK_WIDGET(it->data) != impl.window.get())
      dialogs.push_back(GRef<GtkWidget>::ref(GTK_WIDGET(it->data)));
  g_list_free(toplevels);
  for (auto& dialog : dialogs) gtk_dialog_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_DELETE_EVENT);

  using Token = std::weak_ptr<Impl>;
  // At the priority of the toolkit's own events: a higher one would end the loop between the
  // Wayland event source's prepared read and its check, and the toolkit's last flush would then
  // wait for that read for ever.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto impl = static_cast<Token*>(data)->lock();
        if (!impl) return G_SOURCE_REMOVE;
        if (GRef<GtkWidget> window = impl->window) {
          // Destroyed, not closed: a close asks the window, which a grab that is still held
          // (a portal's file chooser) would refuse. Its destruction ends the loop.
          gtk_widget_destroy(window.get());
        } else if (gtk_main_level() > 0) {
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      new Token(impl_), [](gpointer data) { delete static_cast<Token*>(data); });
}

}  // namespace tovanu::webview::gtk
