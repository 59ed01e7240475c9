include(GoogleTest)

set(TIDEWELL_CORPUS_DIR "${CMAKE_SOURCE_DIR}/../shared/corpus" CACHE PATH
    "Public test pictures; tests that need them skip when the folder is absent (fail when CI=true)")

# What every test process, and every program it starts, runs with under the sanitizers: the
# leak suppressions, and no tracking of dynamic TLS. GCC 12's and clang 14's runtimes take a
# TLS block that malloc happened to place 16 bytes into a page for an old glibc layout and
# read a range from the words before it, so the leak check at exit crashed now and then
# ("Tracer caught signal 11"). The common flag is read from LSAN_OPTIONS too.
set(TIDEWELL_TEST_ENVIRONMENT "")
if(TIDEWELL_SANITIZE)
  set(TIDEWELL_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:intercept_tls_get_addr=0")
endif()

# tidewell_test_environment(<test>...): gives tests added with add_test that environment.
function(tidewell_test_environment)
  if(TIDEWELL_TEST_ENVIRONMENT)
    set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT "${TIDEWELL_TEST_ENVIRONMENT}")
  endif()
endfunction()

# tidewell_add_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [WORKING_DIRECTORY dir])
# A GoogleTest program whose cases become ctest tests, each with a time-out.
function(tidewell_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;WORKING_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  if(NOT TIDEWELL_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tidewell_testing GTest::gmock GTest::gtest_main)
  set(options "")
  if(T_WORKING_DIRECTORY)
    set(options WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  endif()
  set(environment "")
  if(TIDEWELL_TEST_ENVIRONMENT)
    set(environment ENVIRONMENT "${TIDEWELL_TEST_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}." NO_PRETTY_VALUES
                       ${options} PROPERTIES TIMEOUT ${T_TIMEOUT} ${environment})
endfunction()

# tidewell_add_fuzzer(<name> SOURCE <file> [LIBS ...] [CORPUS dir ...])
# With TIDEWELL_FUZZ and clang: a libFuzzer program, and a test that runs it for
# TIDEWELL_FUZZ_SECONDS from its corpus. Otherwise: a program that replays every file of the
# corpus folders and of fuzz/crashes/<name>/ (which may be absent) through the target, run
# by ctest. A corpus folder that is missing fails either test under CI=true.
set(TIDEWELL_FUZZ_SECONDS 60 CACHE STRING "How long the test of each fuzz target fuzzes")
function(tidewell_add_fuzzer name)
  cmake_parse_arguments(F "" "SOURCE" "LIBS;CORPUS" ${ARGN})
  set(crashes ${CMAKE_SOURCE_DIR}/fuzz/crashes/${name})
  if(TIDEWELL_FUZZ)
    add_executable(${name} ${F_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    add_test(NAME ${name}.fuzz COMMAND bash ${CMAKE_SOURCE_DIR}/fuzz/run_fuzzer.sh $<TARGET_FILE:${name}>
             ${TIDEWELL_FUZZ_SECONDS} ${CMAKE_BINARY_DIR}/scratch/fuzz/${name} ${F_CORPUS} --optional ${crashes})
    math(EXPR limit "${TIDEWELL_FUZZ_SECONDS} + 300")
    set_tests_properties(${name}.fuzz PROPERTIES TIMEOUT ${limit})
    tidewell_test_environment(${name}.fuzz)
  else()
    add_executable(${name} ${F_SOURCE} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    if(TIDEWELL_TESTS)
      add_test(NAME ${name}.replay COMMAND ${name} ${F_CORPUS} --optional ${crashes})
      set_tests_properties(${name}.replay PROPERTIES TIMEOUT 300)
      tidewell_test_environment(${name}.replay)
    endif()
  endif()
endfunction()

# tidewell_add_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program, run by hand.
function(tidewell_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
