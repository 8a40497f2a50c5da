# Shared build conventions: warnings for our own code, one target per library,
# one test executable per tests/ folder, fuzz targets beside their decoder.

function(vesk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12's flow-based warnings misfire on inlined standard-library code at
    # -O2/-O3 (std::string, std::optional, std::variant); they stay warnings.
    target_compile_options(${target} PRIVATE -Wno-error=restrict -Wno-error=stringop-overflow
      -Wno-error=stringop-overread -Wno-error=array-bounds -Wno-error=maybe-uninitialized
      -Wno-restrict -Wno-stringop-overflow)
  endif()
endfunction()

# vesk_library(NAME [DEPS ...] [PRIVATE_DEPS ...])
# Sources: src/*.cpp (and *.c); public headers: include/. Tests: tests/*_test.cpp,
# linked with the library and GTest/GMock into NAME_tests (see vesk_tests).
function(vesk_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    vesk_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  vesk_tests(${name} ${CMAKE_CURRENT_SOURCE_DIR}/tests LIBS ${name} ${ARG_TEST_DEPS})
endfunction()

# vesk_tests(PREFIX DIR LIBS ...): the tests of DIR/*_test.cpp, every TEST
# registered with ctest under its own name and run in its own process.
#
# Each file compiles as an object library PREFIX_<stem>, so a folder can still
# give one file its own definitions, include paths or libraries
# (target_compile_definitions(PREFIX_<stem> PRIVATE ...)). The files of a folder
# link into one executable, PREFIX_tests: one link per folder instead of one per
# file, each of which pulled in the whole library graph.
function(vesk_tests prefix dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(_tests)
    set(_exe ${prefix}_tests)
    add_executable(${_exe})
    target_link_libraries(${_exe} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    foreach(t IN LISTS _tests)
      get_filename_component(_stem ${t} NAME_WE)
      set(_obj ${prefix}_${_stem})
      add_library(${_obj} OBJECT ${t})
      target_link_libraries(${_obj} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest Threads::Threads)
      target_include_directories(${_obj} PRIVATE ${dir})
      vesk_warnings(${_obj})
      vesk_test_pch(${_obj})
      target_link_libraries(${_exe} PRIVATE ${_obj})
    endforeach()
    gtest_discover_tests(${_exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      PROPERTIES ENVIRONMENT "VESK_LOG=off")
  endif()
  file(GLOB _fuzz CONFIGURE_DEPENDS ${dir}/fuzz_*.cpp)
  foreach(f IN LISTS _fuzz)
    vesk_fuzz_target(${f} LIBS ${ARG_LIBS})
  endforeach()
endfunction()

# GoogleTest and GoogleMock cost every test file seconds of parsing, more than
# most test files themselves: they are precompiled once per build and every
# test file reuses that. The header list stays to what all tests include, since
# loading a larger precompiled header costs each file time of its own.
function(vesk_test_pch target)
  if(VESK_PCH)
    target_precompile_headers(${target} REUSE_FROM vesk_test_pch)
    # A file whose flags stray from the shared header's (a package's own -D)
    # compiles without it, slower but right, and the warning says why.
    target_compile_options(${target} PRIVATE -Wno-error=invalid-pch)
  endif()
endfunction()

# A fuzz target defines LLVMFuzzerTestOneInput. With VESK_FUZZ under clang it
# becomes a libFuzzer binary; otherwise it links a small driver that replays a
# seeded pseudo-random corpus, so every build exercises the decoder.
function(vesk_fuzz_target src)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_filename_component(_stem ${src} NAME_WE)
  add_executable(${_stem} ${src})
  target_link_libraries(${_stem} PRIVATE ${ARG_LIBS})
  vesk_warnings(${_stem})
  if(VESK_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${_stem} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${_stem} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    target_link_libraries(${_stem} PRIVATE vesk_fuzz_driver)
    get_filename_component(_dir ${src} DIRECTORY)
    set(_corpus ${_dir}/corpus/${_stem})
    add_test(NAME ${_stem}.replay COMMAND ${_stem} ${_corpus})
  endif()
endfunction()

# Targets every test and fuzz target shares; called once from the top level
# after GTest is found.
function(vesk_shared_test_targets)
  if(VESK_PCH)
    add_library(vesk_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
    target_link_libraries(vesk_test_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
    vesk_warnings(vesk_test_pch)
    target_precompile_headers(vesk_test_pch PRIVATE
      <gtest/gtest.h> <gmock/gmock.h>
      <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <future> <map>
      <optional> <random> <set> <string> <thread> <vector>)
  endif()
  # The replay driver of the fuzz targets compiles once, not once per target.
  add_library(vesk_fuzz_driver OBJECT ${PROJECT_SOURCE_DIR}/cmake/fuzz_driver.cpp)
  vesk_warnings(vesk_fuzz_driver)
endfunction()
