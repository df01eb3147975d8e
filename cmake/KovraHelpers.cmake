# add_unit_tests(NAME <target> LABEL <label> SOURCES <files...> LIBS <targets...> [GUARD_MS <ms>] [WHOLE])
# Builds one test program from GoogleTest sources and registers every test case with CTest under LABEL.
# GUARD_MS is the deadlock guard's limit for the tests and the programs they start (30 s by default).
# KOVRA_TEST_PROGRAM_FLAGS (a list) is added to the test programs' own compile options: the sanitizer pass of
# scripts/test compiles the code under test optimised and the test programs' own sources with less optimisation,
# where most of its compile time would otherwise go.
# WHOLE: the program also runs whole, every test in one process, as one more test (NAME.WholeProgram): what one test
# leaves behind (a window, a record the application keeps) then meets the tests after it, as it would in a program
# that runs for long.
set(KOVRA_TEST_PROGRAM_FLAGS "" CACHE STRING "Extra compile options for the test programs' own sources")
function(add_unit_tests)
  cmake_parse_arguments(T "WHOLE" "NAME;LABEL;GUARD_MS" "SOURCES;LIBS" ${ARGN})
  if(NOT T_GUARD_MS)
    set(T_GUARD_MS 30000)
  endif()
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${KOVRA_TEST_PROGRAM_FLAGS})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # A send or message wait that would deadlock aborts the test with a report instead of hanging the run; the
  # windows stay off the developer's own display (tests that show windows start an X server of their own). Every
  # test carries the mark of this build's test pass in its environment, which the processes it starts inherit: the
  # pass's last test finds by it what a test left running (see tests/leftover_processes.sh). The environment is set
  # by a script of our own, run after the discovered tests are added, since the discovery splits list values.
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 TEST_LIST ${T_NAME}_TESTS
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 300 FIXTURES_REQUIRED TestPass)
  set(environment_script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_environment.cmake)
  file(WRITE ${environment_script}
    "if(${T_NAME}_TESTS)\n"
    "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES\n"
    "    ENVIRONMENT \"WINLAYER_DEADLOCK_TIMEOUT_MS=${T_GUARD_MS};${KOVRA_TEST_PASS_MARK}\"\n"
    "    ENVIRONMENT_MODIFICATION \"WINLAYER_DISPLAY=set:none\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_script})
  if(T_WHOLE)
    add_test(NAME ${T_NAME}.WholeProgram COMMAND ${T_NAME})
    set_tests_properties(${T_NAME}.WholeProgram PROPERTIES LABELS ${T_LABEL} TIMEOUT 1200 FIXTURES_REQUIRED TestPass
      ENVIRONMENT "WINLAYER_DEADLOCK_TIMEOUT_MS=${T_GUARD_MS};${KOVRA_TEST_PASS_MARK}"
      ENVIRONMENT_MODIFICATION "WINLAYER_DISPLAY=set:none")
  endif()
endfunction()

# The mark of this build's test pass, in the environment of every test and of what it starts: this build's folder.
set(KOVRA_TEST_PASS_MARK "KOVRA_TEST_PASS=${CMAKE_BINARY_DIR}")

# The last test of every test pass: it fails when a process a test started is still running with no test runner
# above it, and ends it. Every test requires it, so a pass of a few tests runs it too.
function(add_test_pass_check)
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_test(NAME TestPass.NothingLeftRunning
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/leftover_processes.sh ${KOVRA_TEST_PASS_MARK})
  set_tests_properties(TestPass.NothingLeftRunning PROPERTIES FIXTURES_CLEANUP TestPass LABELS pass TIMEOUT 120)
endfunction()
