# PORVANE_SANITIZE=address builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# PORVANE_SANITIZE=thread with ThreadSanitizer. The GUI is left out of both: the toolkit's own
# libraries are not instrumented and would only add noise.
if(PORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(PORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT PORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PORVANE_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(PORVANE_SANITIZE)
  set(PORVANE_BUILD_GUI OFF CACHE BOOL "" FORCE)
endif()
