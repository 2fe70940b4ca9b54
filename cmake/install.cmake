# Install layout and the Debian package: `cmake --install` lays out the program like any desktop
# program under the prefix, and `cpack` (or the `package` target) wraps that layout in a .deb.
#
# The window finds its icon at <executable folder>/../share/porvane/icon/wu.ico, so bin/ and
# share/porvane/ are fixed relative paths here rather than GNUInstallDirs settings that a builder
# could move apart.

# Windows builds install and pack the program their own way: an installer, not a Unix tree.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_installer.cmake)
  return()
endif()

set(PORVANE_APP_ID "example.porvane.Porvane")
set(PORVANE_MAINTAINER "The Porvane developers <maintainers@porvane.example>" CACHE STRING
    "Maintainer named in the Debian package")

set(_porvane_top ${PROJECT_SOURCE_DIR})

if(TARGET porvane)
  install(TARGETS porvane RUNTIME DESTINATION bin)
endif()

# The resource folder: what the program loads at run time.
install(FILES ${_porvane_top}/icon/wu.ico DESTINATION share/porvane/icon)

# Desktop integration: the menu entry and the launcher it runs (which starts the program in the
# user's Public folder), its icons in every size, and what software centres show.
install(FILES ${_porvane_top}/packaging/${PORVANE_APP_ID}.desktop DESTINATION share/applications)
install(PROGRAMS ${_porvane_top}/packaging/porvane-launch DESTINATION bin)
# The version in the metadata, the changelog and the manual page is the project's own.
configure_file(${_porvane_top}/packaging/${PORVANE_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/packaging/${PORVANE_APP_ID}.metainfo.xml @ONLY)
configure_file(${_porvane_top}/packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
configure_file(${_porvane_top}/packaging/porvane.1.in ${PROJECT_BINARY_DIR}/packaging/porvane.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${PORVANE_APP_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(_size IN ITEMS 16 32 48 64 128 256)
  install(FILES ${_porvane_top}/icon/hicolor/${_size}x${_size}/porvane.png
          DESTINATION share/icons/hicolor/${_size}x${_size}/apps)
endforeach()
install(FILES ${_porvane_top}/icon/wu.svg DESTINATION share/icons/hicolor/scalable/apps RENAME porvane.svg)

# Documents. Debian wants its copyright file, the changelog and the manual page, the last two
# compressed with gzip -9n (no name or time stamp, so the package is reproducible).
install(FILES ${_porvane_top}/README.md ${_porvane_top}/LICENSE ${_porvane_top}/packaging/debian/copyright
        DESTINATION share/doc/porvane)
find_program(PORVANE_GZIP gzip)
if(PORVANE_GZIP)
  foreach(_doc_name IN ITEMS changelog porvane.1)
    execute_process(COMMAND ${PORVANE_GZIP} -9nc ${PROJECT_BINARY_DIR}/packaging/${_doc_name}
                    OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/${_doc_name}.gz
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION share/doc/porvane)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/porvane.1.gz DESTINATION share/man/man1)
endif()

# The Debian package: porvane_<version>_<arch>.deb, its dependencies read from the linked libraries.
set(CPACK_PACKAGE_NAME porvane)
set(CPACK_PACKAGE_VENDOR "The Porvane developers")
set(CPACK_PACKAGE_CONTACT "${PORVANE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://porvane.example")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serve a folder to web browsers on the local network")
set(CPACK_PACKAGE_DESCRIPTION
    "Porvane opens one window that serves the files of a chosen folder over HTTP
on every IPv4 interface, so that a browser on the same computer or on another
computer of the local network can fetch them. Pick the folder and a port, press
Start, and open the address that the window shows; the window logs one line
per request. Folders without an index page are shown as listings, and nothing
outside the chosen folder is ever served.")
set(CPACK_RESOURCE_FILE_LICENSE ${_porvane_top}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
