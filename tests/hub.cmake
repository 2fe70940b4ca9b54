porvane_test(hub_test SOURCES signal_hub_test.cpp)
