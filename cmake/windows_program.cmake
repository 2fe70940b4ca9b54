# The Windows program: a GUI-subsystem exe (no console window) carrying its icon and version as
# resources, with icon/wu.ico beside it, and the zip that ships it:
#   porvane-<version>-windows-x86_64.zip: Porvane-<version>/{porvane.exe, icon/wu.ico, LICENSE.txt}
# Used by the window's fragment in Windows builds; the zip is the target porvane_zip.
function(porvane_windows_program target)
  # windres is called directly: as CMake's RC language it would also get the toolkit's compiler
  # flags (-mthreads), which it does not understand.
  find_program(PORVANE_WINDRES NAMES ${CMAKE_RC_COMPILER} ${PORVANE_MINGW_HOST}-windres windres REQUIRED)
  set(resource_script ${PROJECT_SOURCE_DIR}/src/porvane.rc)
  set(resource_object ${CMAKE_CURRENT_BINARY_DIR}/porvane_resources.obj)
  set(include_flags -I${PROJECT_SOURCE_DIR}/icon)
  foreach(dir IN LISTS wxWidgets_INCLUDE_DIRS)
    list(APPEND include_flags -I${dir})
  endforeach()
  add_custom_command(OUTPUT ${resource_object}
    COMMAND ${PORVANE_WINDRES} -O coff ${include_flags} -D__WXMSW__
            -DPORVANE_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
            -DPORVANE_VERSION_MINOR=${PROJECT_VERSION_MINOR}
            -DPORVANE_VERSION_PATCH=${PROJECT_VERSION_PATCH}
            -i ${resource_script} -o ${resource_object}
    DEPENDS ${resource_script} ${PROJECT_SOURCE_DIR}/icon/wu.ico
    COMMENT "Compiling the Windows resources"
    VERBATIM)
  target_sources(${target} PRIVATE ${resource_object})
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  # Shipped without debug information; the exe is linked statically and is large enough.
  target_link_options(${target} PRIVATE -s)

  set(folder_name Porvane-${PROJECT_VERSION})
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/zip-stage)
  set(zip ${PROJECT_BINARY_DIR}/porvane-${PROJECT_VERSION}-windows-x86_64.zip)
  add_custom_target(porvane_zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/${folder_name}/icon
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${stage}/${folder_name}/
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/icon/wu.ico ${stage}/${folder_name}/icon/
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${stage}/${folder_name}/LICENSE.txt
    COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${folder_name}
    DEPENDS ${target}
    BYPRODUCTS ${zip}
    COMMENT "Packing ${zip}"
    VERBATIM)
endfunction()
