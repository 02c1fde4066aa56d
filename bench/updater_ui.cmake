# updater_ui_bench: the message thread's longest stall during an update's
# validation and upload, and the time from Start to StartSystemUpdate beside
# the validation's pacing plus the bare transfer of the same bytes; the real
# window on Xvfb, the instrument found through the private avahi-daemon.
add_executable(updater_ui_bench
  ${CMAKE_CURRENT_LIST_DIR}/updater_ui_bench.cpp
  ${PROJECT_SOURCE_DIR}/simulator/src/DnsSdAnnouncement.cpp)
target_include_directories(updater_ui_bench PRIVATE ${PROJECT_SOURCE_DIR}/simulator/src)
target_link_libraries(updater_ui_bench PRIVATE pelmora_updater_app pelmora_simulator)
target_compile_definitions(updater_ui_bench PRIVATE
  PELMORA_DNSSD_ENV_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/dnssd-env.sh"
  PELMORA_XVFB_ENV_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/xvfb-env.sh"
  PELMORA_PACKAGE_FILE="${PELMORA_PACKAGE_FILE}")
