find_package(Threads REQUIRED)
find_package(Protobuf REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZMQ REQUIRED IMPORTED_TARGET libzmq)
find_package(Boost 1.74 REQUIRED COMPONENTS thread system)
find_package(Poco REQUIRED COMPONENTS Foundation Net)
find_package(GTest REQUIRED)

# cppzmq is header-only; one target carries libzmq and its headers.
add_library(pelmora_zmq INTERFACE)
target_link_libraries(pelmora_zmq INTERFACE PkgConfig::ZMQ)
