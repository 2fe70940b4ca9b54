# Folders as ZIP archives made while they are sent (http/zip_stream), written by libarchive. Builds
# on the serving side's URL helpers (http_server.cmake), which includes this fragment too: once.
include_guard(GLOBAL)
find_package(LibArchive REQUIRED)
target_sources(porvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/http/zip/zip_stream.cpp)
target_link_libraries(porvane_core PRIVATE LibArchive::LibArchive)
if(WIN32)
  # The mingw build of libarchive (tools/build_libarchive_mingw.sh) is static and uses zlib's CRC-32;
  # the static zlib, so that the exe needs no zlib DLL.
  target_compile_definitions(porvane_core PRIVATE LIBARCHIVE_STATIC)
  find_library(PORVANE_MINGW_STATIC_ZLIB NAMES libz.a REQUIRED)
  target_link_libraries(porvane_core PRIVATE ${PORVANE_MINGW_STATIC_ZLIB})
endif()
if(NOT WIN32)
  # libarchive's CRC-32 from ISA-L instead of zlib (http/zip/crc32_isal.cpp, where the why is). The
  # undefined crc32 makes every program take that object out of porvane_core, before zlib's.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PORVANE_ISAL REQUIRED IMPORTED_TARGET libisal)
  target_sources(porvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/http/zip/crc32_isal.cpp)
  target_link_libraries(porvane_core PRIVATE PkgConfig::PORVANE_ISAL)
  target_link_options(porvane_core INTERFACE LINKER:--undefined=crc32)
endif()
