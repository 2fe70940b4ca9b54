# Tests of the serving side: URL paths, request parsing, the listing page with its QR code and
# security headers, the request handler over loopback, the controller and serving worker through
# the signal hub, and the browser suite that checks our pages in headless Chromium.
porvane_test(http_request_test SOURCES http_request_test.cpp TIMEOUT 60)
porvane_test(http_conditional_test SOURCES http_conditional_test.cpp TIMEOUT 60)
porvane_test(listing_page_test SOURCES listing_page_test.cpp TIMEOUT 60)
porvane_test(qr_code_test SOURCES qr_code_test.cpp TIMEOUT 60)
porvane_test(host_names_test SOURCES host_names_test.cpp TIMEOUT 60)
porvane_test(page_security_test SOURCES page_security_test.cpp TIMEOUT 60)
porvane_test(http_response_test SOURCES http_response_test.cpp TIMEOUT 60)
porvane_test(phone_addresses_test SOURCES phone_addresses_test.cpp TIMEOUT 60)
porvane_test(thread_wake_test SOURCES thread_wake_test.cpp TIMEOUT 120)
# These use POSIX sockets, links, FIFOs and resource limits; Windows has tests of its own.
if(NOT WIN32)
  porvane_test(http_paths_test SOURCES http_paths_test.cpp TIMEOUT 60)
  # Pages are gzip-encoded only where ISA-L is built in; zlib reads them back.
  find_package(ZLIB REQUIRED)
  porvane_test(gzip_stream_test SOURCES gzip_stream_test.cpp LIBS ZLIB::ZLIB TIMEOUT 60)
  porvane_test(http_handler_test SOURCES http_handler_test.cpp LIBS ZLIB::ZLIB TIMEOUT 120)
  porvane_test(http_server_test SOURCES http_server_test.cpp TIMEOUT 120)
  porvane_test(http_load_test SOURCES http_load_test.cpp TIMEOUT 180)
endif()

if(NOT WIN32 AND PORVANE_BUILD_BENCH)
  # The real server, through the headless serving driver of the benchmarks, in Debian's Chromium
  # driven by Debian's python3-selenium, which is installed for Debian's own Python only.
  find_program(PORVANE_DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  add_test(NAME listing_browser
           COMMAND ${PORVANE_DEBIAN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/browser/listing_browser_test.py
                   --serve "$<TARGET_FILE:porvane_bench_server> {folder} 0")
  set_tests_properties(listing_browser PROPERTIES TIMEOUT 600 LABELS browser)
endif()

if(WIN32)
  # The serving side over Winsock, with wide paths and Windows path tricks.
  porvane_test(windows_serving_test SOURCES windows_serving_test.cpp zip_test_support.cpp LIBS ws2_32 TIMEOUT 120)
  # Folder downloads are read back with libarchive's reader.
  target_link_libraries(windows_serving_test PRIVATE LibArchive::LibArchive)
  target_compile_definitions(windows_serving_test PRIVATE LIBARCHIVE_STATIC)
  # Previews through the Windows Imaging Component, which also makes and reads back the pictures.
  porvane_test(windows_preview_test SOURCES windows_preview_test.cpp LIBS windowscodecs ole32 TIMEOUT 120)
endif()

# libFuzzer targets over request parsing and URL path mapping, and over the previews of pictures,
# built with clang only (see tools/fuzz.sh, which configures a build of its own for them).
option(PORVANE_BUILD_FUZZERS "Build the libFuzzer targets http_fuzz and picture_fuzz (needs clang++)" OFF)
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
  if(NOT WIN32)
    # libjpeg reads each preview back; zlib mends the checksums of mutated PNG files.
    add_executable(picture_fuzz fuzz/picture_fuzz.cpp)
    target_link_libraries(picture_fuzz PRIVATE porvane_core PkgConfig::PORVANE_PICTURES ZLIB::ZLIB)
    target_compile_options(picture_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(picture_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    porvane_warnings(picture_fuzz)
  endif()
endif()

# Previews of pictures: fixtures made by Debian's ImageMagick (not another convert that may come
# first on the PATH) and exiftool, read back by ImageMagick.
if(NOT WIN32)
  find_program(PORVANE_CONVERT convert PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  find_program(PORVANE_EXIFTOOL exiftool REQUIRED)
  porvane_test(picture_preview_test SOURCES picture_preview_test.cpp LIBS ZLIB::ZLIB TIMEOUT 300)
  target_compile_definitions(picture_preview_test PRIVATE PORVANE_CONVERT="${PORVANE_CONVERT}"
                                                          PORVANE_EXIFTOOL="${PORVANE_EXIFTOOL}")
  porvane_test(http_preview_test SOURCES http_preview_test.cpp TIMEOUT 120)
  target_compile_definitions(http_preview_test PRIVATE PORVANE_CONVERT="${PORVANE_CONVERT}")
endif()
