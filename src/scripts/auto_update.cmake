# The update check, and under it (update/) version numbers and the HTTPS client: libcurl, or
# WinHTTP on Windows, which has no libcurl to build against.
target_sources(porvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/auto_update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/version_number.cpp)
if(WIN32)
  target_sources(porvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/update/https_client_win.cpp)
  target_link_libraries(porvane_core PRIVATE winhttp)
else()
  find_package(CURL REQUIRED)
  target_sources(porvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/update/https_client_posix.cpp)
  target_link_libraries(porvane_core PRIVATE CURL::libcurl)
endif()
