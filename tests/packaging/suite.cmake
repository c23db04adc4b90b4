# SPDX-License-Identifier: GPL-3.0-or-later
# Desktop integration: the desktop entry and the AppStream metainfo pass their validators, and
# `cmake --install` lays out what the package ships. Validators that are not installed make
# their test skip rather than fail.
set(PACKAGING_CHECK ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check.cmake)
set(PACKAGING_ARGS -DDATA_DIR=${PROJECT_SOURCE_DIR}/data -DAPP_ID=social.tovanu.Desktop
    -DVERSION=${PROJECT_VERSION})

add_test(NAME packaging-desktop-file
         COMMAND ${CMAKE_COMMAND} ${PACKAGING_ARGS} -DMODE=desktop -P ${PACKAGING_CHECK})
add_test(NAME packaging-metainfo
         COMMAND ${CMAKE_COMMAND} ${PACKAGING_ARGS} -DMODE=metainfo -P ${PACKAGING_CHECK})
add_test(NAME packaging-install
         COMMAND ${CMAKE_COMMAND} ${PACKAGING_ARGS} -DMODE=install -DBUILD_DIR=${CMAKE_BINARY_DIR}
                 -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/packaging-install -P ${PACKAGING_CHECK})
set_tests_properties(packaging-desktop-file packaging-metainfo packaging-install PROPERTIES
                     LABELS packaging TIMEOUT 120 SKIP_REGULAR_EXPRESSION "^SKIPPED:")
