# Modules and their tests each describe themselves in a CMake fragment of their own, so that adding
# a module touches no shared list. PORVANE_ONLY_MODULES narrows the set while a module is developed
# (list a module together with those it builds on); the hub and the OS layer are always in.
macro(porvane_include_fragments dir)
  file(GLOB _porvane_fragments CONFIGURE_DEPENDS ${dir}/*.cmake)
  list(SORT _porvane_fragments)
  foreach(_fragment IN LISTS _porvane_fragments)
    get_filename_component(_fragment_name ${_fragment} NAME_WE)
    if(NOT PORVANE_ONLY_MODULES OR _fragment_name IN_LIST PORVANE_ONLY_MODULES OR _fragment_name MATCHES "^(hub|os)$")
      include(${_fragment})
    endif()
  endforeach()
endmacro()
