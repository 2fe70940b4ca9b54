# The Debian package: built with cpack from this build folder, unpacked without a system install,
# and its program run from another folder. Needs the window, so builds without it have no such test.
if(TARGET porvane AND CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
  add_test(NAME package_deb COMMAND ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 180 LABELS "gui;package")
endif()
