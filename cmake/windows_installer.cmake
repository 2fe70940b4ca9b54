# The Windows installer, porvane-<version>-setup.exe (target porvane_installer): CPack's NSIS
# generator, with Debian's makensis, packs the same porvane.exe, icon and licence that the zip
# holds. The installer script is our own template, cmake/nsis/NSIS.template.in: CPack's stock one
# asks for administrator rights and writes to HKLM, while ours installs for the current user only
# (the user's programs folder, HKCU) and needs no rights beyond the user's own.
# Included by cmake/install.cmake in Windows builds, after the window's fragment has made the
# program and set the version texts (cmake/windows_program.cmake).

if(NOT TARGET porvane)
  return()
endif()

# The installed folder looks like the zip's: the exe with icon\wu.ico beside it, which the
# window finds relative to the exe.
install(TARGETS porvane RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/icon/wu.ico DESTINATION icon)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME porvane)
set(CPACK_PACKAGE_VENDOR "${PORVANE_PUBLISHER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME porvane-${PROJECT_VERSION}-setup)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
# The folder's name, the Start-menu entry's name and the key of the "Apps & features" entry.
set(CPACK_PACKAGE_INSTALL_DIRECTORY Porvane)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Porvane)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/icon/wu.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/icon/wu.ico)
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
# Texts that only our template uses: its version information, the shortcut's tip and the link.
set(CPACK_PORVANE_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
set(CPACK_PORVANE_COPYRIGHT "${PORVANE_COPYRIGHT}")
set(CPACK_PORVANE_DESCRIPTION "${PORVANE_FILE_DESCRIPTION}")
# The "Apps" entry's link: the program's page on the update service, which the update prompt opens.
set(CPACK_PORVANE_ABOUT_URL "${PORVANE_UPDATE_URL}/updates/porvane")
# The template runs makensis once more, for the uninstaller alone.
find_program(PORVANE_MAKENSIS makensis REQUIRED)
set(CPACK_PORVANE_MAKENSIS ${PORVANE_MAKENSIS})
set(CPACK_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/nsis)
# Taken before CPack's include, which reuses CPACK_PACKAGE_FILE_NAME for its source package.
set(installer ${PROJECT_BINARY_DIR}/${CPACK_PACKAGE_FILE_NAME}.exe)
include(CPack)

add_custom_target(porvane_installer
  COMMAND ${CMAKE_CPACK_COMMAND} -G NSIS --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  DEPENDS porvane
  BYPRODUCTS ${installer}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Packing ${installer}"
  VERBATIM)
