# object_bench: look-ups of remote objects beside bare GetDigest calls,
# publications dispatched to many proxies beside parsing them, and the heap
# per proxy, against the simulated instrument in the same process.
add_executable(object_bench ${CMAKE_CURRENT_LIST_DIR}/object_bench.cpp)
target_link_libraries(object_bench PRIVATE pelmora_client pelmora_simulator)
