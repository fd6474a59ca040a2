# Each test and example of a test program built on plist's runner as a CTest test of its own.
#
#   find_package(plist 0.1 CONFIG REQUIRED COMPONENTS runner)   # defines plist_discover_tests
#   enable_testing()
#   add_executable(my_test main.cc)
#   target_link_libraries(my_test PRIVATE plist::runner)
#   plist_discover_tests(my_test PREFIX my.)
#
#   plist_discover_tests(TARGET [PREFIX prefix] [EXTRA_ARGS arg...] [PROPERTIES name value...])
#
# Once TARGET is built, a step of its build runs `TARGET -test.list=.` and writes a CTest file
# that registers each listed test and example as PREFIX followed by its name, run in the
# current binary folder as `TARGET -test.run=^NAME$ EXTRA_ARGS...`, with every regular-expression
# metacharacter of NAME escaped, so that the run selects that name alone. `ctest -R`, `ctest -j`
# and the per-test timeout (`ctest --timeout`, the TIMEOUT property) then work per test.
# PROPERTIES are set on every registered test (LABELS, TIMEOUT, ...). A listing that fails, or
# that lasts longer than a minute, fails the build. Every name reaches CTest exactly as listed,
# whatever characters it holds (";", a "[" without its "]", "]==]"): the names never pass
# through a CMake list, and each is written in a bracket argument that it cannot close.
#
# The listing holds nothing that says which program wrote it, so before it the step asks the
# program for its usage (`TARGET -h`): a program on plist's runner answers with status 2 and a
# listing whose entry for -test.list is the runner's own. A program that answers otherwise (one
# that is not a test program on the runner, whose output lines would each pass as a test) fails
# the build, and its listing is never asked for.
#
# The listing gives the tests, then the benchmarks, then the examples, with nothing to tell them
# apart; benchmarks are told by their names, which start with "Benchmark" by convention
# (BenchmarkPushPop), and are left out: -test.run never runs a benchmark. A registered name
# whose run selects nothing (a benchmark named otherwise, say) writes "testing: warning: no tests
# to run", which CTest reports as a skipped test rather than a pass.
#
# Until TARGET is built, CTest sees one test, TARGET_NOT_BUILT, which fails.

# Run as the build step (cmake -P), this file is the script: today's policies, not CMake 2's.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_policy(VERSION 3.25)
endif()

# The -test.run pattern that selects `name` alone: anchored, with each regular-expression
# metacharacter and "/" (which separates levels in a pattern) escaped, and a blank or a tab
# written as an escape, since the runner turns white space in a pattern into "_".
function(_plist_run_pattern name out)
  string(REGEX REPLACE "([][\\.^$|()*+?{}/])" "\\\\\\1" escaped "${name}")
  string(REPLACE " " "\\x20" escaped "${escaped}")
  string(REPLACE "\t" "\\t" escaped "${escaped}")
  set(${out} "^${escaped}$" PARENT_SCOPE)
endfunction()

# Takes the first line of the text in `text_var` (without its newline) into `line_var` and drops
# it from the text, so that lines pass one by one as texts, never through a CMake list, which would
# cut a line at each ";" and join the lines between an unbalanced "[" and "]".
function(_plist_pop_line text_var line_var)
  string(FIND "${${text_var}}" "\n" end)
  if(end EQUAL -1)
    set(${line_var} "${${text_var}}" PARENT_SCOPE)
    set(${text_var} "" PARENT_SCOPE)
  else()
    string(SUBSTRING "${${text_var}}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${${text_var}}" ${end} -1 rest)
    set(${line_var} "${line}" PARENT_SCOPE)
    set(${text_var} "${rest}" PARENT_SCOPE)
  endif()
endfunction()

# The names to register from the output of `-test.list=.`: one a line, in listing order, each
# once, benchmarks left out. The result is text, a name and a newline for each.
function(_plist_listed_tests listing out)
  string(REPLACE "\r" "" listing "${listing}")
  set(names "")
  while(NOT listing STREQUAL "")
    _plist_pop_line(listing name)
    if(name STREQUAL "" OR name MATCHES "^Benchmark")
      continue()
    endif()
    string(FIND "\n${names}" "\n${name}\n" seen)
    if(seen EQUAL -1)
      string(APPEND names "${name}\n")
    endif()
  endwhile()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# A CTest script argument that holds `text` as it is: a bracket argument with as many "=" as it
# takes for `text` not to close it.
function(_plist_ctest_argument text out)
  string(LENGTH "${text}" length)
  set(equals "=")
  string(FIND "${text}]${equals}]" "]${equals}]" close)
  while(NOT close EQUAL length)
    string(APPEND equals "=")
    string(FIND "${text}]${equals}]" "]${equals}]" close)
  endwhile()
  set(${out} "[${equals}[${text}]${equals}]" PARENT_SCOPE)
endfunction()

# Whether `usage` and `status`, the answer of a program to -h, are those of a program on plist's
# runner: the usage listing, with the runner's own entry for -test.list, and status 2.
function(_plist_runner_usage usage status out)
  set(entry "\n  -test.list regexp\n    \tlist tests, examples, and benchmarks matching regexp then exit\n")
  string(FIND "${usage}" "${entry}" at)
  if(status STREQUAL "2" AND usage MATCHES "^Usage of [^\n]*:\n" AND NOT at EQUAL -1)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(plist_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX" "EXTRA_ARGS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "plist_discover_tests(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "plist_discover_tests: ${target} is not a target")
  endif()

  # A target may be registered more than once (with two prefixes, say): a file for each call.
  get_property(calls TARGET ${target} PROPERTY PLIST_DISCOVER_TESTS_CALLS)
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR calls "${calls} + 1")
  set_property(TARGET ${target} PROPERTY PLIST_DISCOVER_TESTS_CALLS ${calls})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}[${calls}]_plist")
  set(tests_file "${base}_tests.cmake")
  set(include_file "${base}_include.cmake")

  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${tests_file}"
    COMMAND "${CMAKE_COMMAND}"
      "-DPLIST_PROGRAM=$<TARGET_FILE:${target}>"
      "-DPLIST_EMULATOR=${emulator}"
      "-DPLIST_PREFIX=${arg_PREFIX}"
      "-DPLIST_EXTRA_ARGS=${arg_EXTRA_ARGS}"
      "-DPLIST_PROPERTIES=${arg_PROPERTIES}"
      "-DPLIST_WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
      "-DPLIST_TESTS_FILE=${tests_file}"
      -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Listing the tests of ${target} for CTest"
    VERBATIM)

  file(WRITE "${include_file}"
    "if(EXISTS \"${tests_file}\")\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# The build step: cmake -DPLIST_PROGRAM=... -DPLIST_TESTS_FILE=... -P PlistDiscoverTests.cmake
function(_plist_write_discovered_tests)
  execute_process(COMMAND ${PLIST_EMULATOR} "${PLIST_PROGRAM}" -h
    WORKING_DIRECTORY "${PLIST_WORKING_DIRECTORY}"
    TIMEOUT 60
    RESULT_VARIABLE status
    OUTPUT_VARIABLE usage
    ERROR_VARIABLE usage)
  _plist_runner_usage("${usage}" "${status}" runner)
  if(NOT runner)
    string(SUBSTRING "${usage}" 0 500 usage)
    message(FATAL_ERROR
      "plist_discover_tests: ${PLIST_PROGRAM} is not a test program on plist's runner: its -h "
      "gave status ${status} and no usage listing of the runner's options:\n${usage}")
  endif()

  execute_process(COMMAND ${PLIST_EMULATOR} "${PLIST_PROGRAM}" -test.list=.
    WORKING_DIRECTORY "${PLIST_WORKING_DIRECTORY}"
    TIMEOUT 60
    RESULT_VARIABLE status
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR
      "plist_discover_tests: ${PLIST_PROGRAM} -test.list=. failed (${status}):\n${errors}")
  endif()
  _plist_listed_tests("${listing}" names)

  set(command)
  foreach(part IN LISTS PLIST_EMULATOR ITEMS "${PLIST_PROGRAM}")
    _plist_ctest_argument("${part}" part)
    string(APPEND command " ${part}")
  endforeach()
  set(extra)
  foreach(arg IN LISTS PLIST_EXTRA_ARGS)
    _plist_ctest_argument("${arg}" arg)
    string(APPEND extra " ${arg}")
  endforeach()
  _plist_ctest_argument("${PLIST_WORKING_DIRECTORY}" directory)
  _plist_ctest_argument("testing: warning: no tests to run" skip)
  set(properties)
  foreach(part IN LISTS PLIST_PROPERTIES)
    _plist_ctest_argument("${part}" part)
    string(APPEND properties " ${part}")
  endforeach()

  set(script "# Written at each build of ${PLIST_PROGRAM} from its -test.list=.\n")
  while(NOT names STREQUAL "")
    _plist_pop_line(names name)
    _plist_ctest_argument("${PLIST_PREFIX}${name}" test)
    _plist_run_pattern("${name}" pattern)
    _plist_ctest_argument("-test.run=${pattern}" run)
    string(APPEND script
      "add_test(${test}${command} ${run}${extra})\n"
      "set_tests_properties(${test} PROPERTIES WORKING_DIRECTORY ${directory}"
      " SKIP_REGULAR_EXPRESSION ${skip}${properties})\n")
  endwhile()
  file(WRITE "${PLIST_TESTS_FILE}" "${script}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED PLIST_TESTS_FILE)
  _plist_write_discovered_tests()
endif()
