// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/installer_hook.h"

namespace tovanu::app {

// Only args[1] is compared, and as a whole, since args[0] is the program's name. A switch in a
// later position starts the client normally.
std::optional<int> offer_to_installer(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  static const char* const steps[] = {"--tovanu-install", "--tovanu-updated", "--tovanu-obsolete",
                                      "--tovanu-uninstall"};
  for (const char* step : steps)
    if (args[1] == step) return 0;
  return std::nullopt;
}

}  // namespace tovanu::app
