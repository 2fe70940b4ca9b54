porvane_test(interface_monitor_test SOURCES interface_monitor_test.cpp TIMEOUT 60)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Builds its interfaces in a private network namespace; skips itself where that needs root.
  porvane_test(adapter_source_linux_test SOURCES adapter_source_linux_test.cpp TIMEOUT 60)
endif()
if(WIN32)
  # The WMI adapter source, read through the system's (here wine's) WMI service.
  porvane_test(wmi_source_test SOURCES wmi_source_test.cpp LIBS ws2_32 TIMEOUT 120)
endif()
