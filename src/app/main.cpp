// SPDX-License-Identifier: GPL-3.0-or-later
// The client's entry point. The command line goes to the installer hook first, then to the
// client's own options (app/command_line.h); a second start hands it to the running client.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/command_line.h"
#include "app/installer_hook.h"
#include "servers/data_lock.h"
#include "servers/store.h"
#include "util/i18n.h"
#include "util/log.h"
#include "util/main_loop.h"
#include "webview/gtk/backend.h"

namespace {

std::filesystem::path cache_directory() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "social.tovanu.Desktop";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".cache" / "social.tovanu.Desktop";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovanu;
  const std::vector<std::string> args(argv, argv + argc);
  if (auto code = app::offer_to_installer(args)) return *code;
  i18n::set_up_for_executable(TOVANU_BUILD_DIR);
  // The application id names the window to the compositor (Wayland's app id, X11's WM_CLASS),
  // which matches it to the desktop entry of the same name.
  g_set_prgname("social.tovanu.Desktop");
  // Help, the version and mistakes end here, before any display or bus is asked for.
  const auto invocation = app::read_command_line(args);
  if (invocation.ends) {
    std::fputs(invocation.ends->out.c_str(), stdout);
    std::fputs(invocation.ends->err.c_str(), stderr);
    return invocation.ends->status;
  }

  GLibLoop loop;
  auto data_dir = servers::data_directory();
  servers::Store store(data_dir / "servers.json");
  app::App application(store, loop);

  // Nothing above has touched a file: a second start hands over to the first and ends here. One
  // that cannot (another session bus, or none) finds the data folder locked and ends too.
  std::optional<servers::DataLock> lock;
  webview::gtk::BackendOptions options{data_dir, cache_directory(), true};
  options.command_line = args;
  int handed_over_status = 0;
  options.handed_over = [&](int status) { handed_over_status = status; };
  // Quitting a client that does not run asks nothing more.
  options.hand_over_only = invocation.quit;
  options.before_writing = [&]() -> Status {
    lock.emplace(data_dir);
    if (lock->state() == servers::DataLock::State::in_use)
      return fail(fill(_("Tovanu is already running with the data folder {folder}, in another session or on "
                         "another session bus. Quit that one first."),
                       {{"folder", data_dir.string()}}));
    // A folder that cannot hold a lock (read-only, or a file system without locks) is used as before.
    if (lock->state() == servers::DataLock::State::unavailable)
      log_line("the data folder cannot be locked: " + lock->problem());
    return {};
  };
  auto backend = webview::gtk::Backend::create(options, application);
  if (!backend) {
    if (lock && lock->state() == servers::DataLock::State::in_use)
      log_line(backend.error());
    else
      log_line("error while building the Tovanu desktop app: " + backend.error());
    return 1;
  }
  if (!*backend) return handed_over_status;
  application.attach(**backend);
  // Runs until the window has closed; on_exit has then recorded the last pages, cancelled every
  // request and put the store on disk.
  (*backend)->run();
  loop.end();

  // Web processes and the rest of the toolkit need no orderly teardown at exit.
  std::fflush(nullptr);
  std::_Exit(0);
}
