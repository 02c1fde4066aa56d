# PELMORA_SANITIZER=address builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and with the standard library's bounds checks
# (an index past the end of a vector lands in its own spare capacity, where
# AddressSanitizer cannot see it); PELMORA_SANITIZER=thread with ThreadSanitizer.
set(PELMORA_SANITIZER "" CACHE STRING "Sanitizer to build with: address, thread or empty")
set_property(CACHE PELMORA_SANITIZER PROPERTY STRINGS "" address thread)

if(PELMORA_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
elseif(PELMORA_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Environment for tests of this build (a list for the ENVIRONMENT property).
  set(PELMORA_SANITIZER_ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
elseif(NOT PELMORA_SANITIZER STREQUAL "")
  message(FATAL_ERROR "Unknown PELMORA_SANITIZER '${PELMORA_SANITIZER}'")
endif()
