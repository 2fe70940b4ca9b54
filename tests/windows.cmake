# Tests of the Windows layers, in Windows builds only (run under wine here): the serving side over
# Winsock with wide paths and Windows path tricks, the WMI adapter source, and the update check's
# failures over WinHTTP.
if(WIN32)
  porvane_test(windows_serving_test SOURCES windows_serving_test.cpp LIBS ws2_32 TIMEOUT 120)
  porvane_test(wmi_source_test SOURCES wmi_source_test.cpp LIBS ws2_32 TIMEOUT 120)
  porvane_test(https_winhttp_test SOURCES https_winhttp_test.cpp LIBS ws2_32 TIMEOUT 120)
endif()
