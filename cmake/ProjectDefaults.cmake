# Compiler settings, caching and helpers shared by every target.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(ccache_launcher ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ccache_launcher})
endif()

add_compile_options(-Wall -Wextra)
# A warning fails the build of the project's own targets (scripts/build.sh turns this on).
# Debian's headers (Qt, GoogleTest, the libraries) come in as system directories, whose
# warnings the compiler does not report; linker warnings are not affected.
option(ENABLE_WARNINGS_AS_ERRORS "Compile the project's targets with -Werror" OFF)
# The same rule for the fuzzers, which clang builds by hand-written command lines.
set(PROJECT_FUZZ_WARNING_FLAGS -Wall -Wextra)
if(ENABLE_WARNINGS_AS_ERRORS)
  set(CMAKE_COMPILE_WARNING_AS_ERROR ON)
  list(APPEND PROJECT_FUZZ_WARNING_FLAGS -Werror)
endif()

# Where unit programs are installed in the build tree: scada launches its children from here.
set(UNIT_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${UNIT_BIN_DIR})

option(ENABLE_FUZZERS "Build libFuzzer targets (needs clang)" ON)
# Each fuzzer's short run in the test suite stops after its run count or after this many
# seconds, whichever comes first, so a slow or loaded machine spends a known time on them.
set(FUZZ_SHORT_RUN_SECONDS 20 CACHE STRING "Longest short fuzzer run in the test suite, in seconds")
option(ENABLE_TSAN_TESTS "Build ThreadSanitizer variants of thread-heavy tests" ON)
# A tree built with AddressSanitizer and UndefinedBehaviorSanitizer: every target is
# instrumented; scripts/test.sh builds and runs only the "sanitized_tests" target there.
option(ENABLE_SANITIZERS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ENABLE_SANITIZERS)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Reports of every instrumented process a test starts land here; a last test fails on any.
  set(SANITIZER_REPORT_DIR ${CMAKE_BINARY_DIR}/sanitizer-reports)
endif()
# The tests run in the sanitizer tree: the end-to-end tests of the unit programs.
add_custom_target(sanitized_tests)
# A few whole-unit tests that CI runs in the sanitizer tree (label "whole_unit").
add_custom_target(sanitized_whole_unit_tests)
set(PROJECT_SANITIZED_TEST_DIRS
  ${PROJECT_SOURCE_DIR}/tests
  ${PROJECT_SOURCE_DIR}/iokeeper/tests
  ${PROJECT_SOURCE_DIR}/sim/cardrack-sim/tests
  ${PROJECT_SOURCE_DIR}/app/src/process/tests
  ${PROJECT_SOURCE_DIR}/platform/carddev/tests)

include(PrecompiledHeaders)

# The shared test entry point (sets the test environment, then runs GoogleTest).
add_library(project_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/TestMain.cpp)
target_compile_definitions(project_test_main PRIVATE PROJECT_UNIT_BIN_DIR="${UNIT_BIN_DIR}")
target_link_libraries(project_test_main PUBLIC GTest::gtest GTest::gmock)
# Header-only helpers every test may include (tests/common).
target_include_directories(project_test_main PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../tests/common)
if(ENABLE_SANITIZERS)
  target_compile_definitions(project_test_main PRIVATE PROJECT_SANITIZER_REPORT_DIR="${SANITIZER_REPORT_DIR}")
  add_test(NAME SanitizerReports.Reset COMMAND ${CMAKE_COMMAND} -E rm -rf ${SANITIZER_REPORT_DIR})
  add_test(NAME SanitizerReports.NoneWritten
           COMMAND ${CMAKE_COMMAND} -DDIR=${SANITIZER_REPORT_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/CheckSanitizerReports.cmake)
  set_tests_properties(SanitizerReports.Reset PROPERTIES LABELS "sanitized;whole_unit" FIXTURES_SETUP sanitizer_reports)
  set_tests_properties(SanitizerReports.NoneWritten PROPERTIES LABELS "sanitized;whole_unit" FIXTURES_CLEANUP sanitizer_reports)
endif()

# Adds a GoogleTest executable and registers its tests with CTest.
#   project_gtest(NAME name SOURCES ... LIBS ... [LABELS ...])
function(project_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} project_test_main GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # End-to-end tests run in the sanitizer tree, labelled "sanitized", or "whole_unit" for the
  # few that CI always runs there (one label each: a test's label list is not split here).
  set(in_sanitizer_run OFF)
  foreach(dir IN LISTS PROJECT_SANITIZED_TEST_DIRS)
    string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${dir}/" at)
    if(at EQUAL 0)
      set(in_sanitizer_run ON)
      add_dependencies(sanitized_tests ${T_NAME})
      if("whole_unit" IN_LIST T_LABELS)
        add_dependencies(sanitized_whole_unit_tests ${T_NAME})
      else()
        list(APPEND T_LABELS sanitized)
      endif()
      break()
    endif()
  endforeach()
  if(ENABLE_SANITIZERS AND in_sanitizer_run)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES LABELS "${T_LABELS}" FIXTURES_REQUIRED sanitizer_reports)
  elseif(T_LABELS)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  endif()
endfunction()
