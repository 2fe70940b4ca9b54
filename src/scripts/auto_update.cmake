# The update check: version numbers.
target_sources(porvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/version_number.cpp)
