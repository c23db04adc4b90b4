# SPDX-License-Identifier: GPL-3.0-or-later
# Translations. po/ holds the template (tovanu.pot, made by po/extract) and one catalogue per
# language of po/LINGUAS. The build compiles each into build/locale/<lang>/LC_MESSAGES/tovanu.mo,
# where the executable in the build tree reads them, and into the start page's catalogue
# (ui/locale/<lang>.json, embedded with the other assets); the desktop entry and the metainfo
# are merged with every catalogue. `cmake --install` puts the catalogues under share/locale.
include(GNUInstallDirs)
find_program(MSGFMT msgfmt REQUIRED)

set(TOVANU_PO_DIR ${PROJECT_SOURCE_DIR}/po)
set(TOVANU_LOCALE_DIR ${CMAKE_BINARY_DIR}/locale)
file(STRINGS ${TOVANU_PO_DIR}/LINGUAS TOVANU_LINGUAS REGEX "^[^#]")
string(REGEX REPLACE "[ \t]+" ";" TOVANU_LINGUAS "${TOVANU_LINGUAS}")
list(REMOVE_ITEM TOVANU_LINGUAS "")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOVANU_PO_DIR}/LINGUAS)

set(TOVANU_PO_FILES)
set(TOVANU_MO_FILES)
# The start page's catalogues, which cmake/assets.cmake embeds as ui/locale/<lang>.json.
set(TOVANU_LOCALE_JSON)
foreach(lang IN LISTS TOVANU_LINGUAS)
  set(po ${TOVANU_PO_DIR}/${lang}.po)
  set(mo ${TOVANU_LOCALE_DIR}/${lang}/LC_MESSAGES/tovanu.mo)
  set(json ${CMAKE_BINARY_DIR}/assets/ui/locale/${lang}.json)
  list(APPEND TOVANU_PO_FILES ${po})
  list(APPEND TOVANU_MO_FILES ${mo})
  list(APPEND TOVANU_LOCALE_JSON ${json})
  add_custom_command(
    OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TOVANU_LOCALE_DIR}/${lang}/LC_MESSAGES
    COMMAND ${MSGFMT} --check -o ${mo} ${po}
    DEPENDS ${po}
    COMMENT "Compiling the ${lang} catalogue")
  add_custom_command(
    OUTPUT ${json}
    COMMAND ${CMAKE_COMMAND} -DPO=${po} -DOUT=${json} -P ${PROJECT_SOURCE_DIR}/cmake/po_json.cmake
    DEPENDS ${po} ${PROJECT_SOURCE_DIR}/cmake/po_json.cmake
    COMMENT "Making the start page's ${lang} catalogue")
  install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES)
endforeach()

# The desktop entry and the metainfo, with every language's texts merged in: the files in data/
# are the English originals, the build's are installed.
set(TOVANU_DESKTOP_FILE ${CMAKE_BINARY_DIR}/data/social.tovanu.Desktop.desktop)
set(TOVANU_METAINFO_FILE ${CMAKE_BINARY_DIR}/data/social.tovanu.Desktop.metainfo.xml)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/data ${CMAKE_BINARY_DIR}/assets/ui/locale)
add_custom_command(
  OUTPUT ${TOVANU_DESKTOP_FILE}
  COMMAND ${MSGFMT} --desktop --template ${PROJECT_SOURCE_DIR}/data/social.tovanu.Desktop.desktop
          -d ${TOVANU_PO_DIR} -o ${TOVANU_DESKTOP_FILE}
  DEPENDS ${PROJECT_SOURCE_DIR}/data/social.tovanu.Desktop.desktop ${TOVANU_PO_FILES} ${TOVANU_PO_DIR}/LINGUAS
  COMMENT "Translating the desktop entry")
add_custom_command(
  OUTPUT ${TOVANU_METAINFO_FILE}
  COMMAND ${MSGFMT} --xml --template ${PROJECT_SOURCE_DIR}/data/social.tovanu.Desktop.metainfo.xml
          -d ${TOVANU_PO_DIR} -o ${TOVANU_METAINFO_FILE}
  DEPENDS ${PROJECT_SOURCE_DIR}/data/social.tovanu.Desktop.metainfo.xml ${TOVANU_PO_FILES} ${TOVANU_PO_DIR}/LINGUAS
  COMMENT "Translating the metainfo")

add_custom_target(translations ALL DEPENDS ${TOVANU_MO_FILES} ${TOVANU_DESKTOP_FILE} ${TOVANU_METAINFO_FILE})

# Developers: `cmake --build build --target pot` remakes the template from the sources,
# `--target update-po` merges it into every catalogue.
add_custom_target(pot COMMAND ${TOVANU_PO_DIR}/extract ${TOVANU_PO_DIR}/tovanu.pot
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
set(update_po_commands)
foreach(po IN LISTS TOVANU_PO_FILES)
  list(APPEND update_po_commands COMMAND msgmerge --quiet --update --backup=none --add-location=file ${po}
       ${TOVANU_PO_DIR}/tovanu.pot)
endforeach()
add_custom_target(update-po ${update_po_commands} VERBATIM)
add_dependencies(update-po pot)
