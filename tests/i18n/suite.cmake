# SPDX-License-Identifier: GPL-3.0-or-later
# Translations: the catalogues are complete and valid (check-catalogues), and the unit tests read
# the build's compiled catalogues.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME i18n-catalogues
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/i18n/check-catalogues ${PROJECT_SOURCE_DIR}
                   ${TOVANU_DESKTOP_FILE})
  set_tests_properties(i18n-catalogues PROPERTIES LABELS unit TIMEOUT 120)
endif()
target_compile_definitions(unit_tests PRIVATE TOVANU_LOCALE_DIR="${TOVANU_LOCALE_DIR}")
add_dependencies(unit_tests translations)
if(TARGET integration_tests)
  target_compile_definitions(integration_tests PRIVATE TOVANU_LOCALE_DIR="${TOVANU_LOCALE_DIR}")
  add_dependencies(integration_tests translations)
endif()
