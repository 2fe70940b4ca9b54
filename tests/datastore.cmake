porvane_test(datastore_test SOURCES datastore_test.cpp TIMEOUT 30)
