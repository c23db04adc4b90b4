# SPDX-License-Identifier: GPL-3.0-or-later
# Everything the client serves or injects is compiled into the executable as a GResource.
# The Inter font is converted from Debian's TTF at build time.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
find_program(WOFF2_COMPRESS woff2_compress REQUIRED)

set(INTER_TTF /usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf)
set(INTER_LICENSE /usr/share/doc/fonts-inter-variable/copyright)
set(ASSET_STAGE ${CMAKE_BINARY_DIR}/assets)
file(MAKE_DIRECTORY ${ASSET_STAGE}/ui/fonts)

add_custom_command(
  OUTPUT ${ASSET_STAGE}/ui/fonts/InterVariable.woff2
  COMMAND ${CMAKE_COMMAND} -E copy ${INTER_TTF} ${ASSET_STAGE}/InterVariable.ttf
  COMMAND ${WOFF2_COMPRESS} ${ASSET_STAGE}/InterVariable.ttf
  COMMAND ${CMAKE_COMMAND} -E rename ${ASSET_STAGE}/InterVariable.woff2 ${ASSET_STAGE}/ui/fonts/InterVariable.woff2
  DEPENDS ${INTER_TTF}
  COMMENT "Converting Inter to WOFF2")
add_custom_command(
  OUTPUT ${ASSET_STAGE}/ui/fonts/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -DIN=${INTER_LICENSE} -DOUT=${ASSET_STAGE}/ui/fonts/LICENSE.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/ofl_license.cmake
  DEPENDS ${INTER_LICENSE} ${PROJECT_SOURCE_DIR}/cmake/ofl_license.cmake)

file(GLOB_RECURSE UI_FILES CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/ui/*)
list(FILTER UI_FILES EXCLUDE REGEX "^ui/fonts/")
file(GLOB ICON_FILES CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/icons/*.png ${PROJECT_SOURCE_DIR}/icons/*.svg)
file(GLOB SCRIPT_FILES CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src/bridge/*.js)

set(RES_XML "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/social/tovanu/Desktop\">\n")
set(RES_DEPS)
foreach(f IN LISTS UI_FILES ICON_FILES SCRIPT_FILES)
  get_filename_component(name ${f} NAME)
  if(f MATCHES "^src/bridge/")
    set(alias "scripts/${name}")
  else()
    set(alias "${f}")
  endif()
  string(APPEND RES_XML "    <file alias=\"${alias}\">${PROJECT_SOURCE_DIR}/${f}</file>\n")
  list(APPEND RES_DEPS ${PROJECT_SOURCE_DIR}/${f})
endforeach()
string(APPEND RES_XML "    <file alias=\"ui/fonts/InterVariable.woff2\">${ASSET_STAGE}/ui/fonts/InterVariable.woff2</file>\n")
string(APPEND RES_XML "    <file alias=\"ui/fonts/LICENSE.txt\">${ASSET_STAGE}/ui/fonts/LICENSE.txt</file>\n")
# The start page's catalogues (cmake/i18n.cmake), served as locale.json for the user's language.
foreach(json IN LISTS TOVANU_LOCALE_JSON)
  get_filename_component(name ${json} NAME)
  string(APPEND RES_XML "    <file alias=\"ui/locale/${name}\">${json}</file>\n")
endforeach()
string(APPEND RES_XML "  </gresource>\n</gresources>\n")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tovanu.gresource.xml CONTENT "${RES_XML}")

set(TOVANU_RESOURCE_C ${CMAKE_BINARY_DIR}/tovanu-resources.c)
add_custom_command(
  OUTPUT ${TOVANU_RESOURCE_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --manual-register --c-name=tovanu_resources --target=${TOVANU_RESOURCE_C}
          ${CMAKE_BINARY_DIR}/tovanu.gresource.xml
  DEPENDS ${CMAKE_BINARY_DIR}/tovanu.gresource.xml ${RES_DEPS}
          ${ASSET_STAGE}/ui/fonts/InterVariable.woff2 ${ASSET_STAGE}/ui/fonts/LICENSE.txt ${TOVANU_LOCALE_JSON}
  COMMENT "Embedding the start page, scripts and icons")
set_source_files_properties(${TOVANU_RESOURCE_C} PROPERTIES COMPILE_OPTIONS "-w")
