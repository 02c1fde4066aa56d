#!/usr/bin/env bash
# A private DNS-SD environment for the tests and the demo:
#   - the system D-Bus (started unless one already answers),
#   - avahi-daemon inside a network namespace of its own with only loopback
#     up, so that nothing it sends reaches a real interface; clients in the
#     machine's namespace reach it over the D-Bus socket and nss-mdns over its
#     socket in /run/avahi-daemon,
#   - address records for the simulated instruments' host names
#     (nebu-sim-2.local -> 127.0.0.2, ...), since every instrument listens on
#     the same fixed port and needs an address of its own.
#
# Usage: dnssd-env.sh start [user [owner]] | stop [user] | status
#
# Several users (CTest runs of different build trees, the demo) may share the
# environment at once: avahi-daemon's run-time paths are fixed, so there can
# only be one. Each start registers its user (default: "default") and each stop
# withdraws it; the last one out tears everything down, every process by the
# id recorded when it was started. A user may name the process that owns it
# (owner: a process id, or "parent" for the caller, as CTest is for its
# fixture); a user whose owner has died without stopping (a run that was
# killed) no longer keeps the environment up.
set -euo pipefail

readonly NETNS=pelmora-dnssd
readonly STATE_DIR=${PELMORA_DNSSD_STATE_DIR:-/run/pelmora-dnssd}
readonly AVAHI_PID_FILE=/run/avahi-daemon/pid
readonly DBUS_PID_FILE=/run/dbus/pid
readonly DBUS_SOCKET=/run/dbus/system_bus_socket
readonly READY_TIMEOUT_S=30
# Host names of the simulated instruments: index N is nebu-sim-N.local at 127.0.0.N.
readonly SIM_HOSTS=(2 3 4 5)

log() { echo "dnssd-env: $*" >&2; }
die() { log "$*"; exit 1; }
# shellcheck source=processes.sh
. "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

user_token() {
  local user=${1:-default}
  # A build path makes a fine user name; keep the token a plain file name.
  printf '%s' "$user" | md5sum | cut -c1-16
}

bus_answers() {
  [ -S "$DBUS_SOCKET" ] &&
    timeout 5 dbus-send --system --print-reply --dest=org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1
}

avahi_running() {
  # AVAHI_SERVER_RUNNING is state 2.
  timeout 5 dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
    org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2$'
}

start_bus() {
  if bus_answers; then
    return 0
  fi
  # A pid file left by a bus that is gone keeps dbus-daemon from starting.
  if [ -f "$DBUS_PID_FILE" ] && ! pid_alive "$(cat "$DBUS_PID_FILE")"; then
    rm -f "$DBUS_PID_FILE"
  fi
  mkdir -p /run/dbus
  local pid
  pid=$(dbus-daemon --system --fork --print-pid 9>&- </dev/null | head -n1)
  echo "$pid" >"$STATE_DIR/dbus.pid"
  for _ in $(seq 1 100); do
    bus_answers && return 0
    sleep 0.1
  done
  die "the system D-Bus did not come up"
}

write_avahi_config() {
  cat >"$STATE_DIR/avahi-daemon.conf" <<'EOF'
[server]
host-name=pelmora-dnssd
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no

[reflector]
enable-reflector=no
EOF
}

# The daemon must never run in the machine's own namespace: it would send
# multicast on the real interface.
check_no_foreign_daemon() {
  [ -f "$AVAHI_PID_FILE" ] || return 0
  local pid
  pid=$(cat "$AVAHI_PID_FILE")
  pid_alive "$pid" || { rm -f "$AVAHI_PID_FILE"; return 0; }
  if [ "$(readlink "/proc/$pid/ns/net")" = "$(readlink /proc/self/ns/net)" ]; then
    die "an avahi-daemon (pid $pid) runs in the machine's own network namespace; stop it first"
  fi
  die "an avahi-daemon (pid $pid) that this script did not start is running"
}

start_avahi() {
  check_no_foreign_daemon
  if ! ip netns list | grep -qw "$NETNS"; then
    ip netns add "$NETNS"
  fi
  ip netns exec "$NETNS" ip link set lo up
  write_avahi_config
  # The daemon writes its pid file in /run/avahi-daemon once it has started.
  ip netns exec "$NETNS" avahi-daemon --daemonize --no-drop-root --no-chroot \
    --no-rlimits --file "$STATE_DIR/avahi-daemon.conf" 9>&- </dev/null >/dev/null 2>&1
  for _ in $(seq 1 50); do
    [ -s "$AVAHI_PID_FILE" ] && break
    sleep 0.1
  done
  [ -s "$AVAHI_PID_FILE" ] || die "avahi-daemon wrote no pid file"
  cp "$AVAHI_PID_FILE" "$STATE_DIR/avahi.pid"
  for _ in $(seq 1 $((READY_TIMEOUT_S * 10))); do
    avahi_running && return 0
    sleep 0.1
  done
  die "avahi-daemon did not report running within ${READY_TIMEOUT_S}s"
}

start_host_records() {
  local n
  for n in "${SIM_HOSTS[@]}"; do
    # --no-reverse: the loopback addresses would otherwise collide on their
    # reverse (PTR) names with the daemon's own.
    avahi-publish --address --no-reverse "nebu-sim-$n.local" "127.0.0.$n" \
      </dev/null >/dev/null 2>"$STATE_DIR/host-$n.log" 9>&- &
    echo $! >"$STATE_DIR/host-$n.pid"
  done
  for n in "${SIM_HOSTS[@]}"; do
    for _ in $(seq 1 $((READY_TIMEOUT_S * 10))); do
      grep -q "Established" "$STATE_DIR/host-$n.log" 2>/dev/null && break
      pid_alive "$(cat "$STATE_DIR/host-$n.pid")" ||
        die "address record for nebu-sim-$n.local failed: $(cat "$STATE_DIR/host-$n.log")"
      sleep 0.1
    done
    grep -q "Established" "$STATE_DIR/host-$n.log" ||
      die "address record for nebu-sim-$n.local not established"
  done
}

teardown() {
  local n
  for n in "${SIM_HOSTS[@]}"; do
    stop_recorded "$STATE_DIR/host-$n.pid" avahi-publish
    rm -f "$STATE_DIR/host-$n.log"
  done
  stop_recorded "$STATE_DIR/avahi.pid" avahi-daemon
  if ip netns list | grep -qw "$NETNS"; then
    ip netns delete "$NETNS"
  fi
  stop_recorded "$STATE_DIR/dbus.pid" dbus-daemon
  # dbus-daemon leaves its pid file behind, which would stop the next start.
  if [ -f "$DBUS_PID_FILE" ] && ! pid_alive "$(cat "$DBUS_PID_FILE")"; then
    rm -f "$DBUS_PID_FILE"
  fi
  rm -f "$STATE_DIR/avahi-daemon.conf" "$STATE_DIR/up"
}

environment_up() {
  [ -f "$STATE_DIR/up" ] && pid_alive "$(cat "$STATE_DIR/avahi.pid" 2>/dev/null)" && avahi_running
}

# Owners are recorded in the user files; those of dead owners are dropped.
prune_dead_users() {
  local file owner
  for file in "$STATE_DIR"/users/*; do
    [ -f "$file" ] || continue
    owner=$(cat "$file")
    if [ -n "$owner" ] && ! pid_alive "$owner"; then
      log "dropping user $(basename "$file"): its owner $owner is gone"
      rm -f "$file"
    fi
  done
}

cmd_start() {
  local token owner=${2:-}
  token=$(user_token "${1:-}")
  if [ "$owner" = parent ]; then
    owner=$PPID
  fi
  if ! environment_up; then
    # Whatever a crashed run left behind goes first.
    teardown
    rm -rf "$STATE_DIR/users"
    start_bus
    start_avahi
    start_host_records
    touch "$STATE_DIR/up"
    log "avahi-daemon $(cat "$STATE_DIR/avahi.pid") running in namespace $NETNS"
  fi
  mkdir -p "$STATE_DIR/users"
  prune_dead_users
  echo "$owner" >"$STATE_DIR/users/$token"
}

cmd_stop() {
  local token
  token=$(user_token "${1:-}")
  rm -f "$STATE_DIR/users/$token"
  prune_dead_users
  if [ -d "$STATE_DIR/users" ] && [ -n "$(ls -A "$STATE_DIR/users")" ]; then
    log "still in use by $(ls "$STATE_DIR/users" | wc -l) other user(s): left running"
    return 0
  fi
  teardown
  rm -rf "$STATE_DIR/users"
}

cmd_status() {
  if environment_up; then
    echo "running: avahi-daemon $(cat "$STATE_DIR/avahi.pid") in namespace $NETNS," \
      "$(ls "$STATE_DIR/users" 2>/dev/null | wc -l) user(s)"
    return 0
  fi
  echo "stopped"
  return 1
}

main() {
  [ "$(id -u)" = 0 ] || die "must run as root (network namespaces, system D-Bus)"
  local action=${1:-}
  shift || true
  mkdir -p "$STATE_DIR"
  # Children started below close descriptor 9, so the lock ends with this script.
  exec 9>"$STATE_DIR/lock"
  flock 9
  case "$action" in
    start) cmd_start "$@" ;;
    stop) cmd_stop "$@" ;;
    status) cmd_status ;;
    *) die "usage: $0 start [user [owner-pid|parent]] | stop [user] | status" ;;
  esac
}

main "$@"
