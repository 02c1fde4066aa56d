# Local files: the file reader, the MD5 digest and the check of a local update
# folder, none of which needs a session.
add_library(pelmora_files STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MD5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BinaryFileRead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RemoteFileSystemValidation.cpp)
target_include_directories(pelmora_files PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(pelmora_files PUBLIC pelmora_platform Poco::Foundation)

pelmora_add_test(pelmora_files_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/md5_digest_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/binary_file_read_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/update_folder_check_test.cpp
  LIBS pelmora_files)

# The remote file system itself is part of pelmora_client; its tests run
# against the simulated instrument over loopback.
pelmora_add_test(pelmora_remote_file_system_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/remote_file_system_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/chunked_upload_test.cpp
  LIBS pelmora_client pelmora_simulator)
