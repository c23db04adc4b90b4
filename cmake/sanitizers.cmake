# SPDX-License-Identifier: GPL-3.0-or-later
# Sanitizer and fuzzing builds. Must take effect before the first target is defined: include it
# at the top of the project, or pass -DCMAKE_PROJECT_INCLUDE=<this file> (scripts/check-robustness
# does the latter, so the normal build never sees it).
#
#   -DTOVANU_SANITIZE=address   AddressSanitizer + UndefinedBehaviorSanitizer, any finding aborts
#   -DTOVANU_SANITIZE=thread    ThreadSanitizer
#   -DTOVANU_FUZZ=ON            libFuzzer targets of tests/fuzz (clang only), built with ASan + UBSan
include_guard(GLOBAL)

set(TOVANU_SANITIZE "" CACHE STRING "Sanitizer build: address, thread or empty")
set_property(CACHE TOVANU_SANITIZE PROPERTY STRINGS "" address thread)
option(TOVANU_FUZZ "Build the libFuzzer targets of tests/fuzz (needs clang)" OFF)

set(_tovanu_asan_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

if(TOVANU_SANITIZE STREQUAL "address")
  # No vptr check here: inline library code instantiated in our binaries (std::shared_ptr's
  # release) is also called by JavaScriptCore, whose classes carry no type information, and the
  # check takes every such call for a wrong dynamic type.
  add_compile_options(${_tovanu_asan_flags} -fno-sanitize=vptr)
  add_link_options(-fsanitize=address,undefined)
elseif(TOVANU_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TOVANU_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TOVANU_SANITIZE must be address, thread or empty, not '${TOVANU_SANITIZE}'")
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  # libstdc++ 12 offers std::expected only when __cpp_concepts says 202002L. Clang 16 implements
  # what it needs (conditionally trivial special members) but still reports 201907L.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> -Wno-macro-redefined)
endif()

if(TOVANU_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOVANU_FUZZ needs clang (libFuzzer); configure with CXX=clang++-16 CC=clang-16")
  endif()
  if(NOT TOVANU_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TOVANU_FUZZ brings its own sanitizers; leave TOVANU_SANITIZE empty")
  endif()
  # Every library the targets link is instrumented for coverage; only the targets get libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link ${_tovanu_asan_flags})
  add_link_options(-fsanitize=address,undefined)
  enable_testing()
  # tovanu_core is defined later in the top-level file; target names resolve when generating.
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fuzz ${CMAKE_BINARY_DIR}/tests/fuzz)
endif()
