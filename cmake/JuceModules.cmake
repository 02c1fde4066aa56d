# The JUCE modules the discovery, the updater and their tests use, compiled
# once into the static library `pelmora_juce`. JUCE's module targets are
# interface libraries that carry their sources, so linking them directly would
# compile the modules again into every consumer; they are linked privately here
# and only their include paths and definitions are passed on.
#
# Consumers include the module headers (<juce_events/juce_events.h>) or the
# generated "JuceHeader.h", which includes all six.

# The package's version file only accepts an exact match: ask for none.
find_package(JUCE CONFIG REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

set(PELMORA_JUCE_MODULES
  juce_core
  juce_data_structures
  juce_events
  juce_graphics
  juce_gui_basics
  juce_gui_extra)

add_library(pelmora_juce STATIC)

set(_pelmora_juce_module_targets)
foreach(module IN LISTS PELMORA_JUCE_MODULES)
  list(APPEND _pelmora_juce_module_targets juce::${module})
endforeach()

# The modules' own platform libraries (rt, dl, pthread, zlib, freetype) are
# named again publicly, without the modules' sources; libpng and libjpeg JUCE
# adds only to its own application targets.
target_link_libraries(pelmora_juce
  PRIVATE ${_pelmora_juce_module_targets}
  PUBLIC juce::pkgconfig_juce_graphics_LINUX_DEPS
         PNG::PNG JPEG::JPEG z rt ${CMAKE_DL_LIBS} Threads::Threads)
unset(_pelmora_juce_module_targets)

target_compile_definitions(pelmora_juce
  PUBLIC
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_STANDALONE_APPLICATION=1
    # The updater's alerts are modal, and tests pump the message loop while
    # they wait.
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_MODULE_AVAILABLE_juce_core=1
    JUCE_MODULE_AVAILABLE_juce_data_structures=1
    JUCE_MODULE_AVAILABLE_juce_events=1
    JUCE_MODULE_AVAILABLE_juce_graphics=1
    JUCE_MODULE_AVAILABLE_juce_gui_basics=1
    JUCE_MODULE_AVAILABLE_juce_gui_extra=1
    $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)

target_include_directories(pelmora_juce
  PUBLIC
    "${JUCE_MODULES_DIR}"
    "${CMAKE_BINARY_DIR}/generated/juce")

# JUCE's own code is not ours to warn about.
target_compile_options(pelmora_juce PRIVATE -w)

set(_pelmora_juce_header "#pragma once\n")
foreach(module IN LISTS PELMORA_JUCE_MODULES)
  string(APPEND _pelmora_juce_header "#include <${module}/${module}.h>\n")
endforeach()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/juce/JuceHeader.h"
  CONTENT "${_pelmora_juce_header}")
unset(_pelmora_juce_header)
