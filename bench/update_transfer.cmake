# update_transfer_bench: the update thread's transfer beside a plain writeFile
# loop, its peak memory, and the validation's MD5 beside OpenSSL's.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
add_executable(update_transfer_bench
  ${CMAKE_CURRENT_LIST_DIR}/update_transfer_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimulatorChild.cpp)
target_link_libraries(update_transfer_bench PRIVATE
  pelmora_update_panel pelmora_marivelle_client pelmora_simulator OpenSSL::Crypto)
