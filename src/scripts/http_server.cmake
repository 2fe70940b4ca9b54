# Folder serving: the controller and serving worker, and under them the HTTP server (http/): the
# request handler beside the server, HTTP itself (protocol/), and what is drawn and archived
# (pages/) with the QR code of the page's address (libqrencode). Builds on the OS layer (os.cmake),
# on the ZIP writer (zip_stream.cmake) that answers a folder as one archive, and on the previews of
# pictures (pictures.cmake).
# The adapter source (interface_monitor.cmake) gives the network addresses of the QR codes.
target_sources(porvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http_server.cpp
  # Where a request is answered: map it, decide, send.
  ${CMAKE_CURRENT_LIST_DIR}/http/handler.cpp
  # The listening socket, the serving loop and the connection threads.
  ${CMAKE_CURRENT_LIST_DIR}/http/server/tcp_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/server/connection_threads.cpp
  # HTTP itself: request heads, URL paths, the host a request names, conditional requests and
  # ranges, dates, status texts and escaping, text types.
  ${CMAKE_CURRENT_LIST_DIR}/http/protocol/request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/protocol/paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/protocol/host_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/protocol/conditional.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/protocol/dates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/protocol/response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/protocol/text_charset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/protocol/gzip_stream.cpp
  # What is drawn: the listing, read and shared, its page and the error pages, the QR code, the
  # pages' security policy, and the folder archive's walk.
  ${CMAKE_CURRENT_LIST_DIR}/http/pages/listing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/pages/listing_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/pages/listing_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/pages/qr_code.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/pages/phone_addresses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/pages/page_security.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/pages/folder_zip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/pages/picture_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/pages/kind_glyphs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/pages/picture_previews.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/zip_stream.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/pictures.cmake)
if(NOT WIN32)
  # Our pages gzip-encoded by ISA-L's igzip, which zip_stream.cmake links; the Windows build has no
  # ISA-L and sends them as they are.
  target_compile_definitions(porvane_core PRIVATE PORVANE_GZIP_ISAL)
endif()

if(WIN32)
  # Built for mingw from Debian's source package by tools/build_qrencode_mingw.sh, into one of
  # PORVANE_MINGW_PREFIXES; linked statically like everything else in the Windows program.
  find_path(PORVANE_QRENCODE_INCLUDE_DIR qrencode.h REQUIRED)
  find_library(PORVANE_QRENCODE_LIBRARY NAMES libqrencode.a qrencode REQUIRED)
  target_include_directories(porvane_core PRIVATE ${PORVANE_QRENCODE_INCLUDE_DIR})
  target_link_libraries(porvane_core PUBLIC ${PORVANE_QRENCODE_LIBRARY})
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PORVANE_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
  target_link_libraries(porvane_core PUBLIC PkgConfig::PORVANE_QRENCODE)
endif()
