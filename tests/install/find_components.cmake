# find_package(plist) with components plist does not have, against the installed package: a
# required one fails with a message that names it and the components there are; an optional one
# is only not found.
#   cmake -DPREFIX=... -DBINARY_DIR=... -P find_components.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var PREFIX BINARY_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "find_components.cmake needs -D${var}=")
  endif()
endforeach()

# Each case: the arguments after `find_package(plist 0.1 CONFIG`, then the configure's outcome:
# the unknown components that its failure must name, or PASS.
set(cases
  "REQUIRED COMPONENTS bogus" "bogus"
  "REQUIRED COMPONENTS plist bogus other" "bogus, other"
  "OPTIONAL_COMPONENTS bogus" "PASS")

set(failed FALSE)
list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET cases ${i} arguments)
  list(GET cases ${j} want)
  set(dir ${BINARY_DIR}/case${i})
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.25)\n"
    "project(components LANGUAGES NONE)\n"
    "find_package(plist 0.1 CONFIG ${arguments})\n"
    "if(NOT plist_FOUND OR plist_bogus_FOUND OR NOT TARGET plist::plist)\n"
    "  message(FATAL_ERROR \"plist_FOUND \${plist_FOUND}, plist_bogus_FOUND \"\n"
    "    \"\${plist_bogus_FOUND}\")\n"
    "endif()\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build
      -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # The message as CMake wraps it, on one line.
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  if(want STREQUAL "PASS")
    if(NOT status EQUAL 0)
      message(SEND_ERROR "find_package(plist 0.1 CONFIG ${arguments}) failed:\n${out}")
      set(failed TRUE)
    endif()
  else()
    set(want "plist has no component ${want}; its components are plist, runner")
    string(FIND "${flat}" "${want}" at)
    if(status EQUAL 0 OR at EQUAL -1)
      message(SEND_ERROR "find_package(plist 0.1 CONFIG ${arguments}): status ${status}, want a "
        "failure that says \"${want}\":\n${out}")
      set(failed TRUE)
    endif()
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "find_package(plist) with unknown components")
endif()
