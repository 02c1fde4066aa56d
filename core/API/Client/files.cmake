# Local files: the file reader and the MD5 digest, with no tie to a session.
add_library(pelmora_files STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MD5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BinaryFileRead.cpp)
target_include_directories(pelmora_files PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)

pelmora_add_test(pelmora_files_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/md5_digest_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/binary_file_read_test.cpp
  LIBS pelmora_files)
