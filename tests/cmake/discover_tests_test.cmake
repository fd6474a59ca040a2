# The decisions of plist_discover_tests, case by case: the -test.run pattern that selects one
# name, and the names it registers from a listing.
#   cmake -P discover_tests_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/PlistDiscoverTests.cmake)

function(expect what got want)
  if(NOT got STREQUAL want)
    message(SEND_ERROR "${what}: got [${got}], want [${want}]")
  endif()
endfunction()

# name, then the pattern that selects it alone.
set(patterns
  "TestPlain" "^TestPlain$"
  "Test.(a|b)+[c]*?^$" "^Test\\.\\(a\\|b\\)\\+\\[c\\]\\*\\?\\^\\$$"
  "Test{2}\\d" "^Test\\{2\\}\\\\d$"
  "TestLevel/Sub" "^TestLevel\\/Sub$"
  "Test blank\ttab" "^Test\\x20blank\\ttab$")
list(LENGTH patterns count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET patterns ${i} name)
  list(GET patterns ${j} want)
  _plist_run_pattern("${name}" got)
  expect("pattern of ${name}" "${got}" "${want}")
endforeach()

# The listing as the runner writes it: tests, benchmarks, examples. The names come back as text,
# one a line.
_plist_listed_tests("TestA\nTestB\nBenchmarkA\nBenchmarkB\nExampleA\n" got)
expect("tests and examples, no benchmarks" "${got}" "TestA\nTestB\nExampleA\n")
# A test and an example of one name: one CTest test, whose run selects both.
_plist_listed_tests("TestA\nExampleA\nTestA\n" got)
expect("a name listed twice" "${got}" "TestA\nExampleA\n")
_plist_listed_tests("TestA\r\n\r\nExampleA\r\n" got)
expect("carriage returns and empty lines" "${got}" "TestA\nExampleA\n")
_plist_listed_tests("" got)
expect("an empty listing" "${got}" "")
_plist_listed_tests("BenchmarkOnly\n" got)
expect("only benchmarks" "${got}" "")
# Characters that mean something in a CMake list stay in their names.
_plist_listed_tests("TestA;B\nTestOpen[\nTestMiddle\nTestClose]\nTestA\nTestA;B\n" got)
expect("names with ; [ and ]" "${got}" "TestA;B\nTestOpen[\nTestMiddle\nTestClose]\nTestA\n")
_plist_listed_tests("TestLast" got)
expect("a last line without its newline" "${got}" "TestLast\n")

# text, then the bracket argument that holds it (a call each: a list would take them apart).
function(expect_argument text want)
  _plist_ctest_argument("${text}" got)
  expect("argument for ${text}" "${got}" "${want}")
endfunction()
expect_argument("plain" "[=[plain]=]")
expect_argument("a]=]b" "[==[a]=]b]==]")
expect_argument("ends]=" "[==[ends]=]==]")
expect_argument("a]=]b]==]" "[===[a]=]b]==]]===]")

# The runner's answer to -h, and answers that are not the runner's.
set(entry "  -test.list regexp\n    \tlist tests, examples, and benchmarks matching regexp then exit\n")
set(usage "Usage of ./p:\n  -test.bench regexp\n    \trun only benchmarks matching regexp\n${entry}")
_plist_runner_usage("${usage}" 2 got)
expect("the runner's usage" "${got}" TRUE)
_plist_runner_usage("${usage}" 0 got)
expect("the runner's usage with status 0" "${got}" FALSE)
_plist_runner_usage("TestA\nTestB\n" 0 got)
expect("lines that are no usage" "${got}" FALSE)
_plist_runner_usage("Usage of ./p:\n  -h\n" 2 got)
expect("another program's usage" "${got}" FALSE)

# --- The build step, run as a build runs it, on programs made here. ---
if(NOT DEFINED FIXTURE OR NOT DEFINED WORK_DIR)
  message(FATAL_ERROR "discover_tests_test.cmake needs -DFIXTURE= (a program on the runner) and "
    "-DWORK_DIR=")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(step "${CMAKE_CURRENT_LIST_DIR}/../../cmake/PlistDiscoverTests.cmake")

# run_step(PROGRAM TESTS_FILE STATUS_VAR OUTPUT_VAR): the build step on PROGRAM.
function(run_step program tests_file status_var output_var)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DPLIST_PROGRAM=${program}" -DPLIST_PREFIX=p.
      "-DPLIST_WORKING_DIRECTORY=${WORK_DIR}" "-DPLIST_TESTS_FILE=${tests_file}" -P "${step}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${status_var} "${status}" PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

# A program that is not on the runner and prints lines for any arguments: refused, nothing written.
set(liar "${WORK_DIR}/liar.sh")
file(WRITE "${liar}" "#!/bin/sh\nprintf 'TestLooksLikeOne\\nok\\n'\n")
file(CHMOD "${liar}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
run_step("${liar}" "${WORK_DIR}/liar_tests.cmake" status output)
string(REGEX REPLACE "[ \n]+" " " output "${output}")
string(FIND "${output}" "is not a test program on plist's runner" refused)
if(status EQUAL 0 OR refused EQUAL -1 OR EXISTS "${WORK_DIR}/liar_tests.cmake")
  message(SEND_ERROR "a program not on the runner: status ${status}, want a failure that says "
    "so and no tests file:\n${output}")
endif()

# A program on the runner (its -h is the fixture's) whose names hold what CMake lists and bracket
# arguments take apart: CTest lists each one exactly, with the pattern that selects it alone. The
# names are compared as lines of text, since a CMake list would take them apart here too.
set(odd "${WORK_DIR}/odd.sh")
file(WRITE "${odd}" "#!/bin/sh\n"
  "if [ \"$1\" = -h ]; then exec '${FIXTURE}' -h; fi\n"
  "printf '%s' 'TestA;B\nTestOpen[\nTestMiddle\nBenchmarkD\nTestClose]\nTest]=]x\nExampleC\n'\n")
file(CHMOD "${odd}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
run_step("${odd}" "${WORK_DIR}/odd_tests.cmake" status output)
if(NOT status EQUAL 0)
  message(SEND_ERROR "a program on the runner with odd names: status ${status}:\n${output}")
else()
  file(WRITE "${WORK_DIR}/CTestTestfile.cmake" "include(\"${WORK_DIR}/odd_tests.cmake\")\n")
  execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --show-only=json-v1
    WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status OUTPUT_VARIABLE json ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "ctest --show-only=json-v1 failed (${status}):\n${err}")
  else()
    set(names "")
    set(runs "")
    string(JSON count LENGTH "${json}" tests)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last})
      string(JSON name GET "${json}" tests ${i} name)
      string(JSON run GET "${json}" tests ${i} command 1)
      string(APPEND names "${name}\n")
      string(APPEND runs "${run}\n")
    endforeach()
    expect("names that CTest lists" "${names}"
      "p.TestA;B\np.TestOpen[\np.TestMiddle\np.TestClose]\np.Test]=]x\np.ExampleC\n")
    string(CONCAT want "-test.run=^TestA;B$\n-test.run=^TestOpen\\[$\n"
      "-test.run=^TestMiddle$\n-test.run=^TestClose\\]$\n-test.run=^Test\\]=\\]x$\n"
      "-test.run=^ExampleC$\n")
    expect("their runs" "${runs}" "${want}")
  endif()
endif()

# The real runner program: accepted, and its tests written.
run_step("${FIXTURE}" "${WORK_DIR}/fixture_tests.cmake" status output)
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK_DIR}/fixture_tests.cmake")
  message(SEND_ERROR "the fixture, a program on the runner: status ${status}:\n${output}")
endif()
