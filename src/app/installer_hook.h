// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The installer and updater hook. The command line is offered here before anything else: the
// installer runs the client with one of its own switches for each of its steps, and those runs
// end here without a window. Any other command line goes on to the client's own options
// (app/command_line.h).
//
//   --tovanu-install <version>     after the package was installed
//   --tovanu-updated <version>     after an update was applied
//   --tovanu-obsolete <version>    an older version being replaced
//   --tovanu-uninstall <version>   before the package is removed
//
// On Linux the package manager installs the desktop entry and icons, so each step has nothing
// more to do; the user's server list and sign-ins are kept on uninstall.
#include <optional>
#include <string>
#include <vector>

namespace tovanu::app {

// Returns the exit code when the run was one of the installer's own steps; nullopt otherwise.
std::optional<int> offer_to_installer(const std::vector<std::string>& args);

}  // namespace tovanu::app
