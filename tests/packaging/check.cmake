# SPDX-License-Identifier: GPL-3.0-or-later
# Checks of the desktop integration files, run by CTest as `cmake -P` with
#   MODE      desktop | metainfo | install
#   DATA_DIR  the source tree's data/ directory
#   APP_ID    the application id that names the files, the icon and the data directories
#   VERSION   the project version, which the metainfo must list as a release
#   BUILD_DIR, PREFIX   (install) the build tree to install, and where to
cmake_minimum_required(VERSION 3.25)

set(desktop_file ${DATA_DIR}/${APP_ID}.desktop)
set(metainfo_file ${DATA_DIR}/${APP_ID}.metainfo.xml)

# Runs a validator when it is installed; a missing one skips the test.
function(run_validator program)
  find_program(validator ${program})
  if(NOT validator)
    message("SKIPPED: ${program} is not installed")
    return()
  endif()
  execute_process(COMMAND ${validator} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message("${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program} failed (exit ${rc})")
  endif()
endfunction()

function(expect_match file regex what)
  file(READ ${file} text)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${file}: ${what}")
  endif()
endfunction()

# Width and height from a PNG's IHDR chunk.
function(png_size file out)
  file(READ ${file} hex OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING ${hex} 0 8 w)
  string(SUBSTRING ${hex} 8 8 h)
  math(EXPR w "0x${w}")
  math(EXPR h "0x${h}")
  set(${out} "${w}x${h}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "desktop")
  # The entry must start the installed binary and name the icon installed under the app id.
  expect_match(${desktop_file} "\nExec=tovanu\n" "Exec must be the installed tovanu binary")
  expect_match(${desktop_file} "\nIcon=${APP_ID}\n" "Icon must be ${APP_ID}")
  # The window's class and Wayland app id are the program name, which the client sets to the id.
  expect_match(${desktop_file} "\nStartupWMClass=${APP_ID}\n" "StartupWMClass must match the window's class")
  # Activatable by its D-Bus name, which is the application id the client registers.
  expect_match(${desktop_file} "\nDBusActivatable=true\n" "the entry must be D-Bus activatable")
  run_validator(desktop-file-validate ${desktop_file})

elseif(MODE STREQUAL "metainfo")
  expect_match(${metainfo_file} "<id>${APP_ID}</id>" "the component id must be ${APP_ID}")
  expect_match(${metainfo_file} "<project_license>GPL-3.0-or-later</project_license>"
               "the project licence must be GPL-3.0-or-later")
  expect_match(${metainfo_file} "<url type=\"homepage\">https://tovanu.social</url>" "the homepage must be https://tovanu.social")
  # The licence's full text is in the source tree.
  expect_match(${DATA_DIR}/../COPYING "^ +GNU GENERAL PUBLIC LICENSE\n +Version 3, 29 June 2007\n"
               "COPYING must hold the GNU GPL version 3")
  expect_match(${metainfo_file} "<launchable type=\"desktop-id\">${APP_ID}.desktop</launchable>"
               "the launchable must be the installed desktop entry")
  string(REPLACE "." "\\." version_regex "${VERSION}")
  expect_match(${metainfo_file} "<release version=\"${version_regex}\"" "no release entry for version ${VERSION}")
  run_validator(appstreamcli validate --no-net ${metainfo_file})

elseif(MODE STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${out}")
  endif()
  set(icons ${PREFIX}/share/icons/hicolor)
  foreach(path bin/tovanu share/applications/${APP_ID}.desktop share/metainfo/${APP_ID}.metainfo.xml
               share/icons/hicolor/scalable/apps/${APP_ID}.svg share/doc/tovanu/Inter-LICENSE.txt
               share/doc/tovanu/copyright share/dbus-1/services/${APP_ID}.service
               share/locale/de/LC_MESSAGES/tovanu.mo share/locale/fr/LC_MESSAGES/tovanu.mo)
    if(NOT EXISTS ${PREFIX}/${path})
      message(FATAL_ERROR "not installed: ${path}")
    endif()
  endforeach()
  # The desktop entry and the metainfo are installed with their translations merged in.
  expect_match(${PREFIX}/share/applications/${APP_ID}.desktop "\nComment\\[de\\]=[^\n]+\n"
               "the installed desktop entry must be translated")
  expect_match(${PREFIX}/share/metainfo/${APP_ID}.metainfo.xml "<summary xml:lang=\"fr\">"
               "the installed metainfo must be translated")
  # The Debian copyright file names the licence and the project's address.
  set(copyright ${PREFIX}/share/doc/tovanu/copyright)
  expect_match(${copyright} "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
               "the copyright file must be machine-readable")
  expect_match(${copyright} "\nFiles: \\*\nCopyright: [^\n]+\nLicense: GPL-3.0-or-later\n"
               "the copyright file must license the files under GPL-3.0-or-later")
  expect_match(${copyright} "\nUpstream-Contact: [^\n]*<desktop@tovanu.social>\n" "the contact must be desktop@tovanu.social")
  expect_match(${copyright} "\nSource: https://tovanu.social\n" "the source must be https://tovanu.social")
  # D-Bus activation starts the installed binary under the application id.
  expect_match(${PREFIX}/share/dbus-1/services/${APP_ID}.service "\nName=${APP_ID}\nExec=${PREFIX}/bin/tovanu\n"
               "the D-Bus service must start ${PREFIX}/bin/tovanu as ${APP_ID}")
  if(EXISTS ${PREFIX}/bin/tovanu-demo-server)
    message(FATAL_ERROR "the demo server must not be installed")
  endif()
  # Each theme directory must get the rendering of its own pixel size.
  foreach(entry 32x32:32x32 64x64:64x64 128x128:128x128 128x128@2:256x256 256x256:256x256 512x512:512x512)
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 dir)
    list(GET entry 1 expected)
    set(png ${icons}/${dir}/apps/${APP_ID}.png)
    if(NOT EXISTS ${png})
      message(FATAL_ERROR "icon not installed: ${png}")
    endif()
    png_size(${png} size)
    if(NOT size STREQUAL expected)
      message(FATAL_ERROR "${dir}/apps/${APP_ID}.png is ${size}, expected ${expected}")
    endif()
  endforeach()
  # The metainfo as installed: its launchable must name the installed desktop entry.
  run_validator(appstreamcli validate-tree --no-net ${PREFIX})
  file(REMOVE_RECURSE ${PREFIX})

else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
