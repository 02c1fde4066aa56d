# sound_library_bench: reading row-id sets beside std::sort, and reading many
# records through the sound-library proxy beside the bare stub call.
add_executable(sound_library_bench ${CMAKE_CURRENT_LIST_DIR}/sound_library_bench.cpp)
target_link_libraries(sound_library_bench PRIVATE pelmora_client pelmora_simulator)
