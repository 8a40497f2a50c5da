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
  vesk_test_optimisation(${target})
  if(VESK_PCH)
    target_precompile_headers(${target} REUSE_FROM vesk_test_pch)
    # A file whose flags stray from the shared header's (a package's own -D)
    # compiles without it, slower but right, and the warning says why.
    target_compile_options(${target} PRIVATE -Wno-error=invalid-pch)
  endif()
endfunction()

# Most of a test file's compile time is the optimiser's, not parsing: -O1
# compiles one about a third faster than -O3 and keeps the shared precompiled
# header usable (-O0 would not). The code under test keeps the build's level.
function(vesk_test_optimisation target)
  target_compile_options(${target} PRIVATE -O1)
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
    vesk_test_optimisation(vesk_test_pch)
    target_precompile_headers(vesk_test_pch PRIVATE
      <gtest/gtest.h> <gmock/gmock.h>
      <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <future> <map>
      <optional> <random> <set> <string> <thread> <vector>)
    # The same and Asio and JSON, for the test files that reach them.
    add_library(vesk_test_heavy_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
    target_link_libraries(vesk_test_heavy_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
    target_compile_definitions(vesk_test_heavy_pch PRIVATE ${VESK_HEAVY_DEFINITIONS})
    vesk_warnings(vesk_test_heavy_pch)
    vesk_test_optimisation(vesk_test_heavy_pch)
    target_precompile_headers(vesk_test_heavy_pch PRIVATE
      <gtest/gtest.h> <gmock/gmock.h>
      <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <future> <map>
      <optional> <random> <set> <string> <thread> <vector> ${VESK_HEAVY_HEADERS})
  endif()
  # The replay driver of the fuzz targets compiles once, not once per target.
  add_library(vesk_fuzz_driver OBJECT ${PROJECT_SOURCE_DIR}/cmake/fuzz_driver.cpp)
  vesk_warnings(vesk_fuzz_driver)
endfunction()

# Asio and nlohmann-json cost each file that includes them seconds of parsing,
# directly or through one of our headers (the QUIC endpoint's, the JSON
# codec's). The test files built with the Asio definitions that reach them
# share one precompiled header holding GoogleTest and these. A header of its
# own per library was tried and lost: building one costs about as much as the
# parsing it saves over a library's few such files, since most of a file's
# time is its own optimised code, not the headers.
set(VESK_HEAVY_HEADERS
  <asio/any_io_executor.hpp> <asio/associated_executor.hpp> <asio/async_result.hpp>
  <asio/awaitable.hpp> <asio/bind_executor.hpp> <asio/buffer.hpp> <asio/co_spawn.hpp>
  <asio/detached.hpp> <asio/error.hpp> <asio/executor_work_guard.hpp> <asio/io_context.hpp>
  <asio/ip/udp.hpp> <asio/post.hpp> <asio/redirect_error.hpp> <asio/steady_timer.hpp>
  <asio/strand.hpp> <asio/this_coro.hpp> <asio/thread_pool.hpp> <asio/use_awaitable.hpp>
  <asio/use_future.hpp> <asio/write.hpp> <nlohmann/json.hpp>)
# The flags every file of the tree shares that the headers above depend on.
set(VESK_HEAVY_DEFINITIONS ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)

# Names our headers as included ("quic_endpoint/endpoint.hpp" or
# "endpoint_core.hpp") that reach Asio or JSON, following our own includes.
function(_vesk_heavy_our_headers out)
  file(GLOB_RECURSE _hdrs ${PROJECT_SOURCE_DIR}/libs/*.hpp ${PROJECT_SOURCE_DIR}/platform/*.hpp
       ${PROJECT_SOURCE_DIR}/apps/*.hpp)
  set(_heavy)
  foreach(h IN LISTS _hdrs)
    file(STRINGS ${h} _inc REGEX "^#include [<\"]")
    set(_inc_${h} "${_inc}")
    if(_inc MATCHES "<(asio|nlohmann)/")
      list(APPEND _heavy ${h})
    endif()
  endforeach()
  # Follow includes of heavy headers until nothing more is found.
  set(_changed TRUE)
  while(_changed)
    set(_changed FALSE)
    set(_names)
    foreach(h IN LISTS _heavy)
      get_filename_component(_n ${h} NAME)
      list(APPEND _names ${_n})
    endforeach()
    foreach(h IN LISTS _hdrs)
      if(h IN_LIST _heavy)
        continue()
      endif()
      foreach(n IN LISTS _names)
        string(FIND "${_inc_${h}}" "${n}\"" _at)
        if(_at GREATER -1)
          list(APPEND _heavy ${h})
          set(_changed TRUE)
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(_names)
  foreach(h IN LISTS _heavy)
    get_filename_component(_n ${h} NAME)
    list(APPEND _names "${_n}\"")
  endforeach()
  list(REMOVE_DUPLICATES _names)
  set(${out} ${_names} PARENT_SCOPE)
endfunction()

# Whether a source reaches the heavy headers, by its own includes.
function(_vesk_is_heavy src names out)
  file(STRINGS ${src} _inc REGEX "^#include [<\"]")
  set(_yes FALSE)
  if(_inc MATCHES "<(asio|nlohmann)/")
    set(_yes TRUE)
  else()
    foreach(n IN LISTS names)
      string(FIND "${_inc}" "${n}" _at)
      if(_at GREATER -1)
        set(_yes TRUE)
        break()
      endif()
    endforeach()
  endif()
  set(${out} ${_yes} PARENT_SCOPE)
endfunction()

function(_vesk_all_targets dir out)
  get_property(_t DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(s IN LISTS _subs)
    _vesk_all_targets(${s} _more)
    list(APPEND _t ${_more})
  endforeach()
  set(${out} ${_t} PARENT_SCOPE)
endfunction()

# Whether a target is built with the Asio definitions, its own or from what
# it links.
function(_vesk_has_asio_defs t out)
  set(_seen ${ARGN})
  set(_yes FALSE)
  foreach(p IN ITEMS COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(_d ${t} ${p})
    if(_d AND "ASIO_NO_DEPRECATED" IN_LIST _d)
      set(_yes TRUE)
    endif()
  endforeach()
  if(NOT _yes)
    get_target_property(_type ${t} TYPE)
    set(_libs)
    foreach(p IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      if(p STREQUAL "LINK_LIBRARIES" AND _type STREQUAL "INTERFACE_LIBRARY")
        continue()
      endif()
      get_target_property(_l ${t} ${p})
      if(_l)
        list(APPEND _libs ${_l})
      endif()
    endforeach()
    foreach(l IN LISTS _libs)
      if(TARGET ${l} AND NOT l IN_LIST _seen AND NOT l MATCHES "::")
        list(APPEND _seen ${l})
        _vesk_has_asio_defs(${l} _sub ${_seen})
        if(_sub)
          set(_yes TRUE)
          break()
        endif()
      endif()
    endforeach()
  endif()
  set(${out} ${_yes} PARENT_SCOPE)
endfunction()

# Called once at the end of the top level, when every target exists: moves
# the test files that reach the heavy headers to the header that holds them.
function(vesk_precompile_heavy_headers)
  if(NOT VESK_PCH)
    return()
  endif()
  _vesk_heavy_our_headers(_names)
  _vesk_all_targets(${PROJECT_SOURCE_DIR} _targets)
  foreach(t IN LISTS _targets)
    get_target_property(_reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT _reuse STREQUAL "vesk_test_pch")
      continue()
    endif()
    get_target_property(_srcs ${t} SOURCES)
    get_target_property(_dir ${t} SOURCE_DIR)
    set(_heavy 0)
    foreach(s IN LISTS _srcs)
      if(NOT s MATCHES "\\.cpp$")
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${s})
        set(s ${_dir}/${s})
      endif()
      _vesk_is_heavy(${s} "${_names}" _yes)
      if(_yes)
        math(EXPR _heavy "${_heavy} + 1")
      endif()
    endforeach()
    if(_heavy EQUAL 0)
      continue()
    endif()
    # The shared header that also holds the heavy ones, when the file's flags
    # match that header's.
    _vesk_has_asio_defs(${t} _asio)
    if(_asio)
      set_property(TARGET ${t} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM vesk_test_heavy_pch)
    endif()
  endforeach()
endfunction()
