# The thin layer over the operating system (sockets, files, threads, clocks, error texts): one
# file per OS for each, chosen here. Every other module builds on it.
if(WIN32)
  set(_porvane_os_flavour win)
  target_link_libraries(porvane_core PUBLIC ws2_32)
else()
  set(_porvane_os_flavour posix)
endif()
foreach(_part IN ITEMS error socket connection_writer files folder system)
  target_sources(porvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/os/${_part}_${_porvane_os_flavour}.cpp)
endforeach()
# What both systems share above their calls.
target_sources(porvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/os/socket.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/os/connection_writer.cpp)
