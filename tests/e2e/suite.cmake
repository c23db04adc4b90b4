# SPDX-License-Identifier: GPL-3.0-or-later
# End-to-end journeys: the real client and demo servers under a private Xvfb, driven with
# xdotool. Included from tests/CMakeLists.txt. Needs python3, Xvfb, dbus-daemon, xdotool,
# x11-utils and imagemagick; screenshots and logs of a run land in tests/e2e-results.
add_test(NAME e2e
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/journeys.py
          --client $<TARGET_FILE:tovanu>
          --demo-server $<TARGET_FILE:tovanu-demo-server>
          --results ${CMAKE_CURRENT_BINARY_DIR}/e2e-results)
set_tests_properties(e2e PROPERTIES LABELS e2e TIMEOUT 600)

# The same journeys in a private headless weston with GDK_BACKEND=wayland: the steps that need no
# X-only tool (see "Under Wayland" in tests/e2e/README.md). Skipped when weston is missing or does
# not start.
add_test(NAME e2e-wayland
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wayland.py
          --client $<TARGET_FILE:tovanu>
          --demo-server $<TARGET_FILE:tovanu-demo-server>
          --results ${CMAKE_CURRENT_BINARY_DIR}/e2e-wayland-results)
set_tests_properties(e2e-wayland PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77)
