# SPDX-License-Identifier: GPL-3.0-or-later
# Browser tests of the start page (headless Chromium through playwright-core).
# Included from tests/CMakeLists.txt. Needs node, `npm ci --prefix tests/ui` and Debian's chromium;
# run.cmake stops with a plain message when one of them is missing.
find_program(NODE_EXECUTABLE node)
add_test(NAME ui
  COMMAND ${CMAKE_COMMAND} -DNODE=${NODE_EXECUTABLE} -DDIR=${CMAKE_CURRENT_SOURCE_DIR}/ui
          -P ${CMAKE_CURRENT_SOURCE_DIR}/ui/run.cmake
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/ui)
set_tests_properties(ui PROPERTIES LABELS ui TIMEOUT 600)
