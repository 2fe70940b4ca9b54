porvane_test(datastore_test SOURCES datastore_test.cpp TIMEOUT 30)
porvane_test(interface_monitor_test SOURCES interface_monitor_test.cpp TIMEOUT 60)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Builds its interfaces in a private network namespace; skips itself where that needs root.
  porvane_test(adapter_source_linux_test SOURCES adapter_source_linux_test.cpp TIMEOUT 60)
endif()
