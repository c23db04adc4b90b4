// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "app/installer_hook.h"

namespace tovanu::app {
namespace {

// Checks which command lines are taken as an installer step, giving exit code 0, and which give no
// code so that the program goes on. The step counts only as an exact match in the first argument
// after the program name.
TEST(InstallerHookTest, OnlyTheInstallersOwnStepsEndTheProcess) {
  using Args = std::vector<std::string>;
  for (const char* step : {"--tovanu-install", "--tovanu-updated", "--tovanu-obsolete", "--tovanu-uninstall"})
    EXPECT_EQ(offer_to_installer(Args{"tovanu", step, "0.2.0"}), 0) << step;
  for (const Args& normal : {Args{"tovanu"}, Args{}, Args{"tovanu", "--tovanu-installer"}, Args{"tovanu", "https://x"},
                             Args{"tovanu", "0.2.0", "--tovanu-install"}})
    EXPECT_EQ(offer_to_installer(normal), std::nullopt);
}

}  // namespace
}  // namespace tovanu::app
