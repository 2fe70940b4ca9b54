# Tests of the update check: version numbers, and the checker against a local HTTPS server whose
# certificates are made with the openssl command at test time.
porvane_test(version_number_test SOURCES version_number_test.cpp)
# The local HTTPS server runs on POSIX sockets and OpenSSL; Windows has tests of its own.
if(NOT WIN32)
  find_package(OpenSSL REQUIRED)
  porvane_test(auto_update_test SOURCES auto_update_test.cpp https_test_server.cpp LIBS OpenSSL::SSL)
endif()
if(WIN32)
  # The update check's failures over WinHTTP.
  porvane_test(https_winhttp_test SOURCES https_winhttp_test.cpp LIBS ws2_32 TIMEOUT 120)
endif()
