# discovery_bench: announcement and withdrawal to the network discovery's
# report, beside the bare DNS-SD browse, against the private avahi-daemon.
add_executable(discovery_bench ${CMAKE_CURRENT_LIST_DIR}/discovery_bench.cpp)
target_link_libraries(discovery_bench PRIVATE pelmora_discovery)
target_compile_definitions(discovery_bench PRIVATE
  PELMORA_DNSSD_ENV_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/dnssd-env.sh")
