# rpc_bench: round trips and throughput of generated stubs beside raw cppzmq.
add_executable(rpc_bench ${CMAKE_CURRENT_LIST_DIR}/rpc_bench.cpp)
target_link_libraries(rpc_bench PRIVATE pelrpc_test_services Threads::Threads)
