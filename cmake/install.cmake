# SPDX-License-Identifier: GPL-3.0-or-later
# Installation and the Debian package. `cmake --install` lays out the executable, the desktop
# entry, the AppStream metainfo and the icons; `cpack` wraps the same layout into a .deb.
# The demo server and the tests are development tools and are not installed.
include(GNUInstallDirs)

set(TOVANU_APP_ID social.tovanu.Desktop)

install(TARGETS tovanu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Both as the build translated them (cmake/i18n.cmake); the catalogues go under share/locale.
install(FILES ${TOVANU_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TOVANU_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icons go into the hicolor theme under the application id, which is the name the desktop entry
# and the window ask for. 128x128@2x is the 256 px rendering for scale 2, whose place in the
# icon theme layout is 128x128@2.
set(TOVANU_ICON_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(size 32 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png
          DESTINATION ${TOVANU_ICON_DIR}/${size}x${size}/apps RENAME ${TOVANU_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png
        DESTINATION ${TOVANU_ICON_DIR}/128x128@2/apps RENAME ${TOVANU_APP_ID}.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.svg
        DESTINATION ${TOVANU_ICON_DIR}/scalable/apps RENAME ${TOVANU_APP_ID}.svg)

# D-Bus activation (the desktop entry is DBusActivatable): the session bus starts the installed
# binary by the application id. Written at install time, when the final prefix is known (CPack
# installs under /usr whatever the build was configured with).
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/data/${TOVANU_APP_ID}.service.in\" text)
  string(REPLACE \"@TOVANU_BINARY@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tovanu\" text \"\${text}\")
  file(WRITE \"${CMAKE_BINARY_DIR}/dbus-service/${TOVANU_APP_ID}.service\" \"\${text}\")
  file(INSTALL \"${CMAKE_BINARY_DIR}/dbus-service/${TOVANU_APP_ID}.service\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services\")
")

# The licence: the Debian package's copyright file (the GPL's text is in common-licenses there).
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The start page embeds a font built from Inter; its licence travels with the package.
install(FILES ${CMAKE_BINARY_DIR}/assets/ui/fonts/LICENSE.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME Inter-LICENSE.txt)

# --- Debian package ----------------------------------------------------------
set(TOVANU_PACKAGE_MAINTAINER "Tovanu developers <desktop@tovanu.social>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovanu)
set(CPACK_PACKAGE_VENDOR Tovanu)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/COPYING)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TOVANU_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for Tovanu social network servers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TOVANU_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tovanu.social)
# Depends is computed by dpkg-shlibdeps from the libraries the executable links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# HTTPS to the servers needs the system's certificate store; spell checking needs a dictionary
# (the engine finds any hunspell dictionary installed for the user's languages).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, hunspell-en-us")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The long description; CPack puts the summary line before it and indents it as dpkg wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
Tovanu shows each Tovanu server you connect to in a page of one window,
runs the server's own web application there and keeps your sign-ins.
A start page connects to new servers with a preview of each and manages
the list; a native menu switches between servers, and links to other
sites open in the system browser.]])

include(CPack)
