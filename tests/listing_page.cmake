# Tests of the listing page, its QR code and its security headers, and the browser suite that
# checks the page in headless Chromium.
porvane_test(listing_page_test SOURCES listing_page_test.cpp TIMEOUT 60)
porvane_test(qr_code_test SOURCES qr_code_test.cpp TIMEOUT 60)
porvane_test(page_security_test SOURCES page_security_test.cpp TIMEOUT 60)

if(NOT WIN32)
  # Answers the browser suite's requests through the renderer, until the server itself serves
  # the page.
  add_executable(listing_page_preview listing_page_preview.cpp)
  target_link_libraries(listing_page_preview PRIVATE porvane_core)
  porvane_warnings(listing_page_preview)

  # Debian's own Python: python3-selenium is installed for it, not for any other Python on PATH.
  find_program(PORVANE_DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  set(browser_dir ${CMAKE_CURRENT_SOURCE_DIR}/browser)
  add_test(NAME listing_browser
           COMMAND ${PORVANE_DEBIAN_PYTHON3} ${browser_dir}/listing_browser_test.py --serve
                   "${PORVANE_DEBIAN_PYTHON3} ${browser_dir}/preview_server.py {folder} 0 $<TARGET_FILE:listing_page_preview>")
  set_tests_properties(listing_browser PROPERTIES TIMEOUT 600 LABELS browser)
endif()
