# The update check and its HTTPS client (libcurl).
find_package(CURL REQUIRED)
target_sources(porvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/auto_update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/https_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_number.cpp)
target_link_libraries(porvane_core PRIVATE CURL::libcurl)
