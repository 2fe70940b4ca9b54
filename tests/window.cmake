# The window's tests: real windows on the virtual display, driven through their widgets. They speak
# to GTK and to the Linux network stack directly, so they are Linux's own.
if(TARGET porvane_window AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_package(OpenSSL REQUIRED)
  # The toolkit's own GTK libraries, through which the About test reads the dialog on the screen.
  find_library(PORVANE_GTK3_LIBRARY NAMES gtk-3 libgtk-3.so.0 REQUIRED)
  find_library(PORVANE_GLIB_LIBRARY NAMES glib-2.0 libglib-2.0.so.0 REQUIRED)
  find_library(PORVANE_GOBJECT_LIBRARY NAMES gobject-2.0 libgobject-2.0.so.0 REQUIRED)

  porvane_test(window_test
    SOURCES window_test.cpp window_test_main.cpp https_test_server.cpp
    LIBS porvane_window OpenSSL::SSL ${PORVANE_GTK3_LIBRARY} ${PORVANE_GOBJECT_LIBRARY} ${PORVANE_GLIB_LIBRARY}
    GUI TIMEOUT 300)
  target_compile_definitions(window_test PRIVATE
    PORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  porvane_icon_beside(window_test)
  # Everything but the real browser launch, which needs an environment of its own.
  set_tests_properties(window_test PROPERTIES ENVIRONMENT "NO_AT_BRIDGE=1")
endif()

# The real launch path: the toolkit finds no browser registered in an empty desktop database and
# falls back to the launcher on PATH, here a fake one that records its arguments.
if(TARGET window_test)
  set(PORVANE_FAKE_BROWSER_DIR ${CMAKE_CURRENT_BINARY_DIR}/fake_browser)
  file(CONFIGURE OUTPUT ${PORVANE_FAKE_BROWSER_DIR}/bin/xdg-open CONTENT [=[#!/bin/sh
# Stands in for the desktop's browser launcher in tests: records its arguments.
printf '%s\n' "$*" > "$PORVANE_FAKE_BROWSER_RECORD"
]=] @ONLY)
  file(CHMOD ${PORVANE_FAKE_BROWSER_DIR}/bin/xdg-open PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(MAKE_DIRECTORY ${PORVANE_FAKE_BROWSER_DIR}/empty)
  add_test(NAME window_browser_launch COMMAND window_test --gtest_filter=BrowserLaunch.*)
  set_tests_properties(window_browser_launch PROPERTIES TIMEOUT 60 LABELS gui ENVIRONMENT
    "NO_AT_BRIDGE=1;PATH=${PORVANE_FAKE_BROWSER_DIR}/bin:$ENV{PATH};PORVANE_FAKE_BROWSER_RECORD=${PORVANE_FAKE_BROWSER_DIR}/opened.txt;XDG_DATA_HOME=${PORVANE_FAKE_BROWSER_DIR}/empty;XDG_DATA_DIRS=${PORVANE_FAKE_BROWSER_DIR}/empty;XDG_CONFIG_HOME=${PORVANE_FAKE_BROWSER_DIR}/empty;XDG_CONFIG_DIRS=${PORVANE_FAKE_BROWSER_DIR}/empty;BROWSER=")
endif()

# The real program, end to end: a driver preloaded into it works its widgets from a script.
if(TARGET porvane AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_library(porvane_e2e_driver MODULE window_e2e_driver.cpp)
  target_link_libraries(porvane_e2e_driver PRIVATE porvane_window ${PORVANE_GTK3_LIBRARY})
  porvane_warnings(porvane_e2e_driver)
  add_test(NAME window_end_to_end
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/window_e2e.sh $<TARGET_FILE:porvane>
                   $<TARGET_FILE:porvane_e2e_driver>)
  set_tests_properties(window_end_to_end PROPERTIES TIMEOUT 120 LABELS gui SKIP_RETURN_CODE 77)
endif()

# The real program with no icon to be found still opens its window.
if(TARGET porvane AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_test(NAME window_missing_icon
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/window_missing_icon.sh $<TARGET_FILE:porvane>)
  set_tests_properties(window_missing_icon PROPERTIES TIMEOUT 60 LABELS gui SKIP_RETURN_CODE 77)
endif()

# The real program without a display says why and fails, instead of ending without a word.
if(TARGET porvane AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_test(NAME window_no_display
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/window_no_display.sh $<TARGET_FILE:porvane>)
  set_tests_properties(window_no_display PROPERTIES TIMEOUT 60 LABELS gui)
endif()

# The window under load: the real serving side answers a flood of requests while the log panel
# takes every line.
if(TARGET porvane_window)
  porvane_test(window_load_test
    SOURCES window_load_test.cpp window_test_main.cpp
    LIBS porvane_window
    GUI TIMEOUT 300)
  set_tests_properties(window_load_test PROPERTIES ENVIRONMENT "NO_AT_BRIDGE=1")
  porvane_icon_beside(window_load_test)
endif()
