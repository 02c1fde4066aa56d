include(GoogleTest)

# Every test of the project is added through pelmora_add_test, so that each
# one carries the same settings and none can fall out of a run:
#
#   pelmora_add_test(<name> SOURCES <file>... LIBS <target>...
#                    [ENVIRONMENT <VAR=value>...] [DEPENDS <target>...]
#                    [PROPERTIES <ctest property> <value>...])
#
# One GoogleTest executable whose cases CTest lists one by one. Each case gets
# the label of the folder that adds it ("library/pelrpc", "discovery"), the
# sanitizer's run-time options in a sanitizer build, the test's own
# ENVIRONMENT, and a time-out of 300 s. DEPENDS names what the test runs
# (such as nebu-simulator). The target pelmora_tests builds every test and
# what it runs, and nothing else: the sanitizer trees build only that.
add_custom_target(pelmora_tests)

function(pelmora_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENVIRONMENT;DEPENDS;PROPERTIES;LABELS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pelmora_add_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(DEFINED ARG_LABELS OR "LABELS" IN_LIST ARG_PROPERTIES OR "ENVIRONMENT" IN_LIST ARG_PROPERTIES)
    message(FATAL_ERROR "pelmora_add_test(${name}): the label is the test's folder and the environment "
                        "is given with ENVIRONMENT; neither goes in LABELS or PROPERTIES")
  endif()

  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} pelmora_test_support
    GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  add_dependencies(pelmora_tests ${name})
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()

  # gtest_discover_tests flattens list-valued properties, so the variables
  # reach the test (and the listing of its cases) through a launcher instead.
  # Processes the test starts inherit them.
  set(environment ${PELMORA_SANITIZER_ENVIRONMENT} ${ARG_ENVIRONMENT})
  if(environment)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND}" -E env ${environment})
  endif()

  file(RELATIVE_PATH label "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  # Parameter values stay out of the names: some are raw bytes that differ per run.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT 300 LABELS "${label}" ${ARG_PROPERTIES})
endfunction()
