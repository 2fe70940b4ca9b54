# Tests of the streaming ZIP writer. On POSIX the archives are checked by unzip and Python's
# zipfile (tests/zip_check.py); under wine, where neither runs, by libarchive's own reader.
porvane_test(zip_stream_test SOURCES zip_stream_test.cpp zip_test_support.cpp TIMEOUT 120)
if(WIN32)
  target_link_libraries(zip_stream_test PRIVATE LibArchive::LibArchive)
  target_compile_definitions(zip_stream_test PRIVATE LIBARCHIVE_STATIC)
else()
  find_program(PORVANE_UNZIP unzip REQUIRED)
  find_program(PORVANE_PYTHON3 python3 REQUIRED)
  set(_zip_checkers PORVANE_UNZIP="${PORVANE_UNZIP}" PORVANE_PYTHON3="${PORVANE_PYTHON3}"
      PORVANE_ZIP_CHECK="${CMAKE_CURRENT_LIST_DIR}/zip_check.py")
  target_compile_definitions(zip_stream_test PRIVATE ${_zip_checkers})
  # ZIP64: a sparse file over 4 GiB and 70,000 entries. Long, so outside the core label that the
  # sanitizer runs take.
  porvane_test(zip_stream_large_test SOURCES zip_stream_large_test.cpp zip_test_support.cpp
               TIMEOUT 600 LABEL zip_large)
  target_compile_definitions(zip_stream_large_test PRIVATE ${_zip_checkers})
  # Folders downloaded as archives from the serving side, over loopback.
  if(NOT PORVANE_ONLY_MODULES OR "http_server" IN_LIST PORVANE_ONLY_MODULES)
    porvane_test(http_zip_test SOURCES http_zip_test.cpp zip_test_support.cpp TIMEOUT 180)
    target_compile_definitions(http_zip_test PRIVATE ${_zip_checkers})
    porvane_test(http_zip_large_test SOURCES http_zip_large_test.cpp zip_test_support.cpp
                 TIMEOUT 600 LABEL zip_large)
    target_compile_definitions(http_zip_large_test PRIVATE ${_zip_checkers})
  endif()
endif()
