# One library target per source folder; the sources are every .cpp below it.
#   cvn_library(corvane_common FOLDER common LIBS ... PKG libcurl ...)
# PKG names pkg-config modules; each becomes the imported target PkgConfig::<module>.
function(cvn_library name)
  cmake_parse_arguments(A "" "FOLDER" "LIBS;PKG;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${A_FOLDER}/*.cpp
                                           ${CMAKE_SOURCE_DIR}/${A_FOLDER}/*.c)
  foreach(_x IN LISTS A_EXCLUDE)
    list(FILTER _src EXCLUDE REGEX "${_x}")
  endforeach()
  if(NOT _src)
    # A folder whose code is not written yet still gives a (empty) target.
    set(_src ${CMAKE_BINARY_DIR}/empty.cpp)
    if(NOT EXISTS ${_src})
      file(WRITE ${_src} "")
    endif()
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS} Threads::Threads)
  foreach(_p IN LISTS A_PKG)
    cvn_pkg(${_p})
    target_link_libraries(${name} PUBLIC PkgConfig::${_p})
  endforeach()
endfunction()

# A pkg-config module as the global imported target PkgConfig::<module>.
function(cvn_pkg module)
  if(NOT TARGET PkgConfig::${module})
    pkg_check_modules(${module} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  endif()
endfunction()

# The folders tests and benchmarks read (tests/support/BuildPaths.h), in one small object
# of their own: a path compiled into every test source would make a clone of the project
# in another folder (as CI builds) miss the compiler cache for every test.
function(cvn_build_paths target)
  if(NOT TARGET cvn_build_paths)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/cvn_build_paths.cpp CONTENT [[
namespace cvnpaths {
const char* sourceDir() { return "@CMAKE_SOURCE_DIR@"; }
const char* binaryDir() { return "@CMAKE_BINARY_DIR@"; }
const char* vstPluginDir() { return "@CMAKE_BINARY_DIR@/tests/vst_plugins"; }
}  // namespace cvnpaths
]] @ONLY)
    add_library(cvn_build_paths STATIC ${CMAKE_BINARY_DIR}/cvn_build_paths.cpp)
  endif()
  target_link_libraries(${target} PRIVATE cvn_build_paths)
  target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/BuildPaths.h)
endfunction()

# One GoogleTest program per source folder, labelled by that folder:
#   cvn_test(common LIBS corvane_common)  ->  test_common from tests/common/*.cpp
# Tests find the source tree (fixtures) through CVN_SOURCE_DIR and may write below
# CVN_BINARY_DIR; each test makes its own private folder so tests run in parallel.
function(cvn_test folder)
  # NO_LEAK_SCAN: a gtest filter of tests run without the leak scan at exit. Mesa's
  # worker threads can crash LeakSanitizer's stop-the-world tracer (a crash of the
  # checker, not a leak); those tests keep AddressSanitizer's other checks.
  # PROGRAM suffix + ONLY regex: a second test program of the folder made of the matching
  # files only (for tests that must not share a process, such as one replacing operator new).
  # SERIAL: a gtest filter of the NO_LEAK_SCAN tests that also run alone: only tests that
  # lose input when other tests run beside them belong here, since every one of them
  # lengthens the suite's serial tail. A test on an X server of its own that waits on
  # events and loses nothing beside the others runs beside them.
  # WHOLE_EXCLUDE: a gtest filter of tests left out of the program's whole run (below).
  cmake_parse_arguments(A "" "NO_LEAK_SCAN;SERIAL;PROGRAM;ONLY;WHOLE_EXCLUDE" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  foreach(_x IN LISTS A_EXCLUDE)
    list(FILTER _src EXCLUDE REGEX "${_x}")
  endforeach()
  if(A_ONLY)
    list(FILTER _src INCLUDE REGEX "${A_ONLY}")
  endif()
  if(NOT _src)
    return()  # a folder whose tests are not written yet
  endif()
  string(REPLACE "/" "_" _name "${folder}${A_PROGRAM}")
  add_executable(test_${_name} ${_src})
  target_link_libraries(test_${_name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  cvn_build_paths(test_${_name})
  # DISABLED_ tests are the bodies that a test re-runs in a child process of its own
  # (a private D-Bus session, say); they are not tests of their own here.
  set(_filter "-*.DISABLED_*")
  if(A_NO_LEAK_SCAN)
    set(_filter "-*.DISABLED_*:${A_NO_LEAK_SCAN}")
    # The end-to-end tests drive the real program through whole windows, waiting on its
    # ticks; on a machine busy with other work the ticks come slower, so their bound is
    # twice the others'.
    set(_parallel "${A_NO_LEAK_SCAN}")
    # ThreadSanitizer makes the program four times slower (the tests' own waits stretch
    # by as much), so their bound does too.
    set(_bound 1200)
    if("thread" IN_LIST CVN_SANITIZE)
      set(_bound 4800)
    endif()
    if(A_SERIAL)
      set(_parallel "${A_NO_LEAK_SCAN}-${A_SERIAL}")
      gtest_discover_tests(test_${_name}
        TEST_FILTER "${A_SERIAL}"
        PROPERTIES LABELS ${folder} ENVIRONMENT "CVN_TEST=1"
                   ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::detect_leaks=0"
                   RUN_SERIAL TRUE TIMEOUT ${_bound}
        DISCOVERY_TIMEOUT 60)
    endif()
    if(NOT A_SERIAL STREQUAL A_NO_LEAK_SCAN)
      gtest_discover_tests(test_${_name}
        TEST_FILTER "${_parallel}"
        PROPERTIES LABELS ${folder} ENVIRONMENT "CVN_TEST=1"
                   ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::detect_leaks=0"
                   TIMEOUT ${_bound}
        DISCOVERY_TIMEOUT 60)
    endif()
  endif()
  gtest_discover_tests(test_${_name}
    TEST_FILTER "${_filter}"
    PROPERTIES LABELS ${folder} ENVIRONMENT "CVN_TEST=1"
    DISCOVERY_TIMEOUT 60)
  cvn_whole_run(test_${_name} "${A_NO_LEAK_SCAN}" "${A_SERIAL}" "${A_WHOLE_EXCLUDE}")
endfunction()

# Every test program also runs whole, in one process (label "whole"): a test that leans on
# state an earlier test left behind, or leaves behind state that breaks a later one, fails
# there, whereas the one-test-per-process runs above never see it. "ctest -L whole" runs
# only these, "ctest -LE whole" everything else.
# Left out of the whole run: the tests in `exclude` (the end-to-end runs of the real
# program, which share nothing in-process with the other tests beyond the harness and take
# minutes each; "*" leaves the whole run out) and the SERIAL tests, which lose input when
# other tests run beside them, as other whole runs would. A program whose remaining tests
# include some without the leak scan runs whole without it (each of its tests still gets
# the scan in its own run).
function(cvn_whole_run program no_leak_scan serial exclude)
  if(exclude STREQUAL "*")
    return()
  endif()
  set(_filter "-*.DISABLED_*")
  foreach(_part IN ITEMS "${serial}" "${exclude}")
    if(_part)
      string(APPEND _filter ":${_part}")
    endif()
  endforeach()
  add_test(NAME whole.${program} COMMAND ${program} "--gtest_filter=${_filter}")
  set(_bound 3600)
  if("thread" IN_LIST CVN_SANITIZE)
    set(_bound 14400)
  endif()
  set_tests_properties(whole.${program} PROPERTIES LABELS whole ENVIRONMENT "CVN_TEST=1"
                       TIMEOUT ${_bound})
  if(no_leak_scan AND NOT no_leak_scan STREQUAL serial)
    set_tests_properties(whole.${program} PROPERTIES
                         ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::detect_leaks=0")
  endif()
endfunction()

# A fuzz target: tests/fuzz/<name>.cpp defines LLVMFuzzerTestOneInput.
#   cvn_fuzz(id3 LIBS corvane_tags CORPUS tests/fuzz/corpus/id3)
# Built with g++ it links a small driver that replays the seed corpus and a bounded
# number of deterministic mutations of it (a CTest test, label "fuzz"); with clang and
# -DCVN_LIBFUZZER=ON (the "fuzz" preset) it is a real libFuzzer binary for longer runs by
# hand, e.g. build/fuzz/tests/tags/fuzz_id3 -max_total_time=600 tests/fuzz/corpus/id3.
option(CVN_LIBFUZZER "Build fuzz targets with libFuzzer (clang only)" OFF)
if(CVN_LIBFUZZER)
  # Every library gets libFuzzer's coverage instrumentation, so the fuzzer sees the
  # branches of the parsers it drives and not only those of the harness.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
function(cvn_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "LIBS" ${ARGN})
  set(_t fuzz_${name})
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.cpp)
    return()  # declared before its source is written
  endif()
  if(CVN_LIBFUZZER)
    add_executable(${_t} ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.cpp)
    target_compile_options(${_t} PRIVATE -fsanitize=fuzzer)
    target_link_options(${_t} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${_t} ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.cpp
                         ${CMAKE_SOURCE_DIR}/tests/fuzz/driver/ReplayDriver.cpp)
    add_test(NAME ${_t} COMMAND ${_t} ${CMAKE_SOURCE_DIR}/${A_CORPUS})
    # A replay is a fixed amount of work (every seed and its mutations); on a machine
    # busy with other work it takes several times its quiet minute, so its bound is wide.
    set_tests_properties(${_t} PROPERTIES LABELS fuzz TIMEOUT 900)
  endif()
  target_link_libraries(${_t} PRIVATE ${A_LIBS})
endfunction()
