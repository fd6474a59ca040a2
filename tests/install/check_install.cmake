# Installs the build tree into a fresh prefix and checks that exactly the expected files land.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DEXPECTED=install_manifest.txt -P check_install.cmake
# EXPECTED lists the files relative to the prefix, one a line, with @LIBDIR@ and @INCLUDEDIR@
# standing for the install directories and @CONFIG@ for the lower-case build type.
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR PREFIX EXPECTED LIBDIR INCLUDEDIR CONFIG)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_install.cmake needs -D${var}=")
  endif()
endforeach()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}")
endif()

file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
file(STRINGS ${EXPECTED} expected REGEX "^[^#]")
list(TRANSFORM expected REPLACE "@LIBDIR@" "${LIBDIR}")
list(TRANSFORM expected REPLACE "@INCLUDEDIR@" "${INCLUDEDIR}")
string(TOLOWER "${CONFIG}" config)
list(TRANSFORM expected REPLACE "@CONFIG@" "${config}")
list(SORT expected)
if(NOT installed STREQUAL expected)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${installed})
  set(extra ${installed})
  list(REMOVE_ITEM extra ${expected})
  list(JOIN missing "\n  " missing)
  list(JOIN extra "\n  " extra)
  message(FATAL_ERROR "installed files differ\nmissing:\n  ${missing}\nunexpected:\n  ${extra}")
endif()
