# Tests of the update check.
porvane_test(version_number_test SOURCES version_number_test.cpp)
