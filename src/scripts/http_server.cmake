# Folder serving: the controller, the serving worker, the HTTP server, the request handler and the
# thin OS layer under them.
target_sources(porvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_tcp_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_conditional.cpp)
if(WIN32)
  target_sources(porvane_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/net/os_error_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/socket_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/files_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/system_win.cpp)
  target_link_libraries(porvane_core PUBLIC ws2_32)
else()
  target_sources(porvane_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/net/os_error_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/socket_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/files_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/system_posix.cpp)
endif()
