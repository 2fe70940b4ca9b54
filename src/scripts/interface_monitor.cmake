# The interface monitor, and under it (interfaces/) the adapter source of the system being built
# for. Builds on datastore.
target_sources(porvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/interface_monitor.cpp)
if(WIN32)
  target_sources(porvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/interfaces/adapter_source_win.cpp)
  target_link_libraries(porvane_core PUBLIC wbemuuid ole32 oleaut32)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # rtnetlink comes with the C library's kernel headers: nothing to link.
  target_sources(porvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/interfaces/adapter_source_linux.cpp)
else()
  message(FATAL_ERROR "No network adapter source for ${CMAKE_SYSTEM_NAME}")
endif()
