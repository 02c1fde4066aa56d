# PELMORA_SANITIZER=address builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and with the standard library's bounds checks
# (an index past the end of a vector lands in its own spare capacity, where
# AddressSanitizer cannot see it); PELMORA_SANITIZER=thread with ThreadSanitizer.
# Both build at -O1 with line tables only: the reports keep their file and
# line, and the trees compile in about half the time, which the CI budget
# needs (-O2 with full debug information makes UBSan's checks slow to compile).
# PELMORA_SANITIZER_ENVIRONMENT holds the run-time options that every test of
# such a build runs with (pelmora_add_test sets them). PELMORA_TEST_TIME_SCALE
# is how much a test widens the bounds of its own timing checks in such a
# build (testing/TestSupport/TimeScale.h).
set(PELMORA_SANITIZER "" CACHE STRING "Sanitizer to build with: address, thread or empty")
set_property(CACHE PELMORA_SANITIZER PROPERTY STRINGS "" address thread)
set(PELMORA_TEST_TIME_SCALE 1)

if(PELMORA_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -O1 -g1)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
  set(PELMORA_TEST_TIME_SCALE 2)
  set(PELMORA_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1"
    "UBSAN_OPTIONS=print_stacktrace=1")
elseif(PELMORA_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=thread)
  set(PELMORA_TEST_TIME_SCALE 2)
  set(PELMORA_SANITIZER_ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp:second_deadlock_stack=1")
elseif(NOT PELMORA_SANITIZER STREQUAL "")
  message(FATAL_ERROR "Unknown PELMORA_SANITIZER '${PELMORA_SANITIZER}'")
endif()
