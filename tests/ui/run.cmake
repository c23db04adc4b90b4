# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the start page's browser tests, after checking what they need so that a missing piece
# fails with a message instead of a stack trace. Arguments: -DNODE=<node> -DDIR=<tests/ui>.
if(NOT NODE OR NOT EXISTS "${NODE}")
  message(FATAL_ERROR "node was not found: install Node.js 20 or newer")
endif()
if(NOT EXISTS "${DIR}/node_modules/playwright-core/package.json")
  message(FATAL_ERROR "tests/ui/node_modules is missing: run `npm ci --prefix tests/ui`")
endif()
if(DEFINED ENV{TOVANU_CHROMIUM})
  set(CHROMIUM "$ENV{TOVANU_CHROMIUM}")
else()
  set(CHROMIUM /usr/bin/chromium)
endif()
if(NOT EXISTS "${CHROMIUM}")
  message(FATAL_ERROR "Chromium was not found at ${CHROMIUM}: apt-get install -y chromium")
endif()

file(GLOB TEST_FILES "${DIR}/*.test.mjs")
execute_process(
  COMMAND "${NODE}" --test --test-concurrency=1 ${TEST_FILES}
  WORKING_DIRECTORY "${DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "start page tests failed (${result})")
endif()
