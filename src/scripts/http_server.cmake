# Folder serving: the controller and serving worker, and under them the HTTP server, its request
# handler and its pages (http/): the listing and error pages with the QR code of the page's address
# (libqrencode), their Content-Security-Policy, and the character set of text types. Builds on the
# OS layer (os.cmake), on datastore, whose IPv4 reader reads the Host of every request, on the ZIP
# writer (zip_stream.cmake) that answers a folder as one archive, and on the adapter source
# (interface_monitor.cmake) for the network addresses of the QR codes.
target_sources(porvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/tcp_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/connection_threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/listing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/listing_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/qr_code.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/phone_addresses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/host_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/page_security.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/text_charset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/conditional.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/dates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/folder_zip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/gzip_stream.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/zip_stream.cmake)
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
