# The window under load: the real serving side answers a flood of requests while the log panel
# takes every line. A GUI test: it needs the display (the test command runs ctest under Xvfb).
if(TARGET porvane_window)
  porvane_test(window_load_test
    SOURCES window_load_test.cpp window_test_main.cpp ${PORVANE_WINDOW_SOURCE}
    LIBS porvane_window
    GUI TIMEOUT 300)
  set_tests_properties(window_load_test PROPERTIES ENVIRONMENT "NO_AT_BRIDGE=1")
  # The window loads its icon from beside the program.
  if(EXISTS ${PROJECT_SOURCE_DIR}/icon/wu.ico)
    add_custom_command(TARGET window_load_test POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/icon/wu.ico
              $<TARGET_FILE_DIR:window_load_test>/icon/wu.ico)
  endif()
endif()
