# The adapter record InterfaceConfig and the strict reading of IPv4 addresses.
target_sources(porvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/datastore.cpp)
