# Tests of the serving side: URL paths, request parsing, the request handler over loopback, and
# the controller and serving worker through the signal hub.
porvane_test(http_request_test SOURCES http_request_test.cpp TIMEOUT 60)
porvane_test(http_conditional_test SOURCES http_conditional_test.cpp TIMEOUT 60)
# These use POSIX sockets, links, FIFOs and resource limits; Windows has tests of its own.
if(NOT WIN32)
  porvane_test(http_paths_test SOURCES http_paths_test.cpp TIMEOUT 60)
  porvane_test(http_handler_test SOURCES http_handler_test.cpp TIMEOUT 120)
  porvane_test(http_server_test SOURCES http_server_test.cpp TIMEOUT 120)
  porvane_test(http_load_test SOURCES http_load_test.cpp TIMEOUT 180)
endif()

if(WIN32)
  # The serving side over Winsock, with wide paths and Windows path tricks.
  porvane_test(windows_serving_test SOURCES windows_serving_test.cpp LIBS ws2_32 TIMEOUT 120)
endif()

# A libFuzzer target over request parsing and URL path mapping, built with clang only (see
# tools/fuzz.sh, which configures a build of its own for it).
option(PORVANE_BUILD_FUZZERS "Build the libFuzzer target http_fuzz (needs clang++)" OFF)
if(PORVANE_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PORVANE_BUILD_FUZZERS needs CMAKE_CXX_COMPILER=clang++")
  endif()
  # Coverage feedback from the code under test, not only from the target itself.
  target_compile_options(porvane_core PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(http_fuzz fuzz/http_fuzz.cpp)
  target_link_libraries(http_fuzz PRIVATE porvane_core)
  target_compile_options(http_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(http_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  porvane_warnings(http_fuzz)
endif()
