# Builds a consumer of the installed package, runs it and checks its report.
#
#   cmake -DMODE=cmake|pkgconfig -DPREFIX=... -DSOURCE_DIR=... -DBINARY_DIR=... -DPROGRAM=name
#         -DEXPECTED=file -DSTATUS=n [-DCXX_FLAGS=...] ... -P consume.cmake -- program arguments
#
#   cmake      configures SOURCE_DIR with CMAKE_PREFIX_PATH=PREFIX (GENERATOR, BUILD_TYPE,
#              CXX), checks that find_package took plist from PREFIX, and builds PROGRAM
#   pkgconfig  compiles SOURCE_DIR/main.cc with CXX, STD_FLAG, CXX_FLAGS and
#              `pkg-config --cflags --libs MODULES`, with PKG_CONFIG_PATH=PREFIX/PKGCONFIG_DIR
#   ctest      configures and builds as cmake does, then runs CTest in the build instead of
#              the program: `ctest -N`, then `ctest` with the arguments
#   subproject configures SOURCE_DIR with plist's tree PLIST_SOURCE inside it (HOW:
#              add_subdirectory or FetchContent) and with find_package(GTest) disabled, builds
#              it, runs CTest as ctest does, then checks that its target private_header, which
#              includes a header of the runner that is not installed, does not compile
#
# The program must exit with STATUS, write nothing on standard error, and write EXPECTED on
# standard output, read with every duration "(1.23s)" as "(0.00s)" and every benchmark figure
# "<n>\t<t> ns/op" as "N\tT ns/op", the only parts of a report that vary from run to run.
#
# With ctest, the run must exit with STATUS, and EXPECTED holds the tests that `ctest -N` lists,
# in its order, then each test's result in the run ("NAME: Passed"), sorted by name, since a
# parallel run reports in the order the tests end.
cmake_minimum_required(VERSION 3.25)
foreach(var MODE PREFIX SOURCE_DIR BINARY_DIR PROGRAM EXPECTED STATUS CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "consume.cmake needs -D${var}=")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${what} failed (${status}): ${command}\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${BINARY_DIR})
file(MAKE_DIRECTORY ${BINARY_DIR})
separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS}")

if(MODE STREQUAL "subproject")
  include(ProcessorCount)
  ProcessorCount(jobs)
  if(jobs GREATER 4)
    set(jobs 4)
  endif()
  run("configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
      -DPLIST_SOURCE=${PLIST_SOURCE} -DPLIST_HOW=${HOW} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
  run("build" ${CMAKE_COMMAND} --build ${BINARY_DIR} --parallel ${jobs})
elseif(MODE STREQUAL "cmake" OR MODE STREQUAL "ctest")
  run("configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
      -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  file(STRINGS ${BINARY_DIR}/CMakeCache.txt found REGEX "^plist_DIR:")
  string(REGEX REPLACE "^[^=]*=" "" found "${found}")
  file(REAL_PATH "${PREFIX}" prefix)
  string(FIND "${found}" "${prefix}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "find_package(plist) took ${found}, not the package under ${prefix}")
  endif()
  run("build" ${CMAKE_COMMAND} --build ${BINARY_DIR})
elseif(MODE STREQUAL "pkgconfig")
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${PKGCONFIG_DIR})
  separate_arguments(modules UNIX_COMMAND "${MODULES}")
  foreach(module IN LISTS modules)
    execute_process(COMMAND ${PKG_CONFIG} --variable=includedir ${module}
      OUTPUT_VARIABLE includedir OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${includedir}" includedir)
    file(REAL_PATH "${PREFIX}/${INCLUDEDIR}" want)
    if(NOT includedir STREQUAL want)
      message(FATAL_ERROR "pkg-config ${module}: includedir ${includedir}, want ${want}")
    endif()
  endforeach()
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${modules}
    RESULT_VARIABLE status OUTPUT_VARIABLE pc ERROR_VARIABLE pc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config --cflags --libs ${MODULES} failed:\n${pc}")
  endif()
  separate_arguments(pc UNIX_COMMAND "${pc}")
  run("compile" ${CXX} ${STD_FLAG} ${flags} ${SOURCE_DIR}/main.cc -o ${BINARY_DIR}/${PROGRAM}
      ${pc})
else()
  message(FATAL_ERROR "MODE is cmake, pkgconfig, ctest or subproject, not ${MODE}")
endif()

# The program's arguments: whatever follows "--".
set(args)
set(after FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after)
    list(APPEND args "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after TRUE)
  endif()
endforeach()

# What CTest makes of the build: the tests it lists, then how the run reports each of them.
# CTest's output with the characters that a CMake list takes apart (";", "[", "]", in test names)
# hidden while it is read line by line, and the text of what was read with them shown again.
function(hide_list_characters text_var)
  string(REPLACE ";" "<semicolon>" text "${${text_var}}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()
function(show_list_characters text_var)
  string(REPLACE "<semicolon>" ";" text "${${text_var}}")
  string(REPLACE "<open>" "[" text "${text}")
  string(REPLACE "<close>" "]" text "${text}")
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

function(read_ctest out_var status_var)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N WORKING_DIRECTORY ${BINARY_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE listing)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ctest -N failed (${status}):\n${listing}")
  endif()
  hide_list_characters(listing)
  set(out "ctest -N\n")
  string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" lines "${listing}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${line}")
    string(APPEND out "  ${name}\n")
  endforeach()

  list(JOIN args " " shown)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} ${args} WORKING_DIRECTORY ${BINARY_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
  file(WRITE ${BINARY_DIR}/ctest.txt "${report}")
  hide_list_characters(report)
  # "3/5 Test #2: consumer.TestAddsWrong ...........***Failed    0.01 sec"
  set(result "[0-9]+/[0-9]+ Test +#[0-9]+: ([^\n]*[^ .\n]) [ .]*(\\*\\*\\*)?([^\n]*[^ \n]) +[0-9.]+ sec")
  string(REGEX MATCHALL "${result}" lines "${report}")
  set(results)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^${result}$" "\\1: \\3" line "${line}")
    list(APPEND results "${line}")
  endforeach()
  list(SORT results)
  string(APPEND out "ctest ${shown}\n")
  foreach(line IN LISTS results)
    string(APPEND out "  ${line}\n")
  endforeach()
  show_list_characters(out)
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${status_var} "${status}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "subproject")
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target private_header
    RESULT_VARIABLE status OUTPUT_VARIABLE built ERROR_VARIABLE built)
  if(status EQUAL 0 OR NOT built MATCHES "runner/command_line/options\\.h")
    message(FATAL_ERROR "<runner/command_line/options.h>, not installed, must not compile in a "
      "project with plist inside it; building private_header gave status ${status}:\n${built}")
  endif()
endif()

if(MODE STREQUAL "ctest" OR MODE STREQUAL "subproject")
  read_ctest(out status)
  file(WRITE ${BINARY_DIR}/stdout.txt "${out}")
  file(READ ${EXPECTED} want)
  if(NOT status EQUAL STATUS OR NOT out STREQUAL want)
    message(FATAL_ERROR "ctest: status ${status}, want ${STATUS}; what it listed and reported, "
      "as read, in ${BINARY_DIR}/stdout.txt (its whole report in ${BINARY_DIR}/ctest.txt), to "
      "compare with ${EXPECTED}")
  endif()
  return()
endif()

execute_process(COMMAND ${BINARY_DIR}/${PROGRAM} ${args}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "\\([0-9]+\\.[0-9][0-9]s\\)" "(0.00s)" out "${out}")
string(REGEX REPLACE "\t *[0-9]+\t *[0-9.]+ ns/op" "\tN\tT ns/op" out "${out}")
file(WRITE ${BINARY_DIR}/stdout.txt "${out}")
file(WRITE ${BINARY_DIR}/stderr.txt "${err}")
file(READ ${EXPECTED} want)
if(NOT status EQUAL STATUS OR NOT err STREQUAL "" OR NOT out STREQUAL want)
  list(JOIN args " " shown)
  message(FATAL_ERROR "${PROGRAM} ${shown}: status ${status}, want ${STATUS}; standard error in "
    "${BINARY_DIR}/stderr.txt (want it empty); standard output, as read, in "
    "${BINARY_DIR}/stdout.txt, to compare with ${EXPECTED}")
endif()
