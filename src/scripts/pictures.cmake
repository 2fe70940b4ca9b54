# Previews of pictures (pictures/): decoded small, upright and written as JPEG. On Linux over
# Debian's decoders, on Windows over the Windows Imaging Component. Used by the serving side
# (http_server.cmake), which includes this fragment too: once.
include_guard(GLOBAL)
target_sources(porvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pictures/pixels.cpp)
if(WIN32)
  target_sources(porvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pictures/preview_wic.cpp)
  target_link_libraries(porvane_core PUBLIC windowscodecs ole32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PORVANE_PICTURES REQUIRED IMPORTED_TARGET libjpeg libpng libwebp libwebpdemux libexif libgif)
  target_sources(porvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pictures/preview_decoders.cpp)
  target_link_libraries(porvane_core PRIVATE PkgConfig::PORVANE_PICTURES)
endif()
