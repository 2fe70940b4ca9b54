# The listing page and the error pages of the serving side, with what they need: the QR code of the
# page's address (libqrencode), the Content-Security-Policy with its nonce, and the character set
# of text types.
target_sources(porvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http/listing_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/qr_code.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/page_security.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/text_charset.cpp)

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
