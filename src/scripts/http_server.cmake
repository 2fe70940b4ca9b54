# Folder serving: the controller and serving worker, and under them the HTTP server and its request
# handler (http/). Builds on the OS layer (os.cmake).
target_sources(porvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/tcp_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/conditional.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/dates.cpp)
