# Tests of the serving side: URL paths, request parsing, the request handler over loopback, and
# the controller and serving worker through the signal hub.
porvane_test(http_paths_test SOURCES http_paths_test.cpp TIMEOUT 60)
porvane_test(http_request_test SOURCES http_request_test.cpp TIMEOUT 60)
porvane_test(http_handler_test SOURCES http_handler_test.cpp TIMEOUT 120)
porvane_test(http_server_test SOURCES http_server_test.cpp TIMEOUT 120)
porvane_test(http_conditional_test SOURCES http_conditional_test.cpp TIMEOUT 60)
