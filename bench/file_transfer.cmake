# file_transfer_bench: upload through RemoteFileSystem beside a raw cppzmq
# loop, and our MD5 beside OpenSSL's. OpenSSL is for the comparison only.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
add_executable(file_transfer_bench
  ${CMAKE_CURRENT_LIST_DIR}/file_transfer_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UploadBench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimulatorChild.cpp)
target_link_libraries(file_transfer_bench PRIVATE
  pelmora_client pelmora_files pelmora_simulator OpenSSL::Crypto)
# The low-level MD5 calls are what we compare with; OpenSSL 3 marks them
# deprecated in favour of EVP.
target_compile_options(file_transfer_bench PRIVATE -Wno-deprecated-declarations)
