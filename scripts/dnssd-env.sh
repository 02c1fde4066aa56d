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
# Usage: dnssd-env.sh start [user [owner]] | claim [user [owner]] | stop [user] | status
#
# The environment and the instruments' addresses belong to one run at a time.
# Two runs cannot each have their own: avahi-daemon's run-time paths
# (/run/avahi-daemon) and its name on the one system bus are fixed, so there
# can only be one daemon, and through it every run's updater would see every
# run's instruments. So each start registers its user (default: "default")
# under a machine-wide claim, and a start for another run stops at once with a
# message naming the run that holds the claim. A user names the process that
# owns it (owner: a process id, or "parent" for the caller, as CTest is for
# its fixtures); a user whose owner descends from a holder's owner belongs to
# the holder's run (the CTest runs of a scripts/test.sh run's trees), and
# users without an owner (started by hand) form one run of their own. A user
# whose owner has died without stopping (a run that was killed) no longer
# holds the claim: the next run takes it over and starts the environment
# afresh. "claim" registers a user without bringing the environment up, so
# that a run holds the claim before it builds. Each stop withdraws its user;
# the last one out tears everything down, every process by the id recorded
# when it was started.
set -euo pipefail

readonly NETNS=pelmora-dnssd
readonly STATE_DIR=${PELMORA_DNSSD_STATE_DIR:-/run/pelmora-dnssd}
readonly AVAHI_PID_FILE=/run/avahi-daemon/pid
readonly DBUS_PID_FILE=/run/dbus/pid
readonly DBUS_SOCKET=/run/dbus/system_bus_socket
readonly READY_TIMEOUT_S=30
# Host names of the simulated instruments: index N is nebu-sim-N.local at 127.0.0.N.
readonly SIM_HOSTS=(2 3 4 5)
# Where the simulated instruments listen on those addresses (requests,
# publications). The claim's own test names a port of its own.
read -ra INSTRUMENT_PORTS <<<"${PELMORA_DNSSD_INSTRUMENT_PORTS:-50000 50001}"
readonly INSTRUMENT_PORTS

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
  # Whoever runs the daemon in the namespace deletes it.
  touch "$STATE_DIR/netns"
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
  if [ -f "$STATE_DIR/netns" ] && ip netns list | grep -qw "$NETNS"; then
    ip netns delete "$NETNS"
  fi
  rm -f "$STATE_DIR/netns"
  if [ -f "$STATE_DIR/dbus.pid" ]; then
    stop_recorded "$STATE_DIR/dbus.pid" dbus-daemon
    # dbus-daemon leaves its pid file behind, which would stop the next start.
    if [ -f "$DBUS_PID_FILE" ] && ! pid_alive "$(cat "$DBUS_PID_FILE")"; then
      rm -f "$DBUS_PID_FILE"
    fi
  fi
  rm -f "$STATE_DIR/avahi-daemon.conf" "$STATE_DIR/up"
}

environment_up() {
  [ -f "$STATE_DIR/up" ] && pid_alive "$(cat "$STATE_DIR/avahi.pid" 2>/dev/null)" && avahi_running
}

# A user file holds its owner ("<pid> <start time>", or an empty line for a
# user started by hand) and then the user's name.
read_user() {
  local file=$1
  owner_pid='' owner_start='' user_name=''
  { read -r owner_pid owner_start || true; read -r user_name || true; } <"$file"
}

# The start time tells the owner apart from a later process with its id.
owner_alive() {
  [ -z "$owner_pid" ] && return 0
  pid_alive "$owner_pid" || return 1
  [ -z "$owner_start" ] || [ "$(start_time_of "$owner_pid")" = "$owner_start" ]
}

# Users whose owners are gone are dropped.
prune_dead_users() {
  local file
  for file in "$STATE_DIR"/users/*; do
    [ -f "$file" ] || continue
    read_user "$file"
    if ! owner_alive; then
      log "dropping user ${user_name:-$(basename "$file")}: its owner $owner_pid is gone"
      rm -f "$file"
    fi
  done
}

live_users() {
  [ -d "$STATE_DIR/users" ] && [ -n "$(ls -A "$STATE_DIR/users")" ]
}

# The users that belong to another run than the owner's, one per line.
# Usage: other_runs <owner pid or empty>
other_runs() {
  local owner=$1 file
  for file in "$STATE_DIR"/users/*; do
    [ -f "$file" ] || continue
    read_user "$file"
    if [ -z "$owner_pid" ]; then
      user_name=${user_name:-$(basename "$file")}
      [ -z "$owner" ] || echo "  $user_name (started by hand; 'dnssd-env.sh stop $user_name' releases it)"
      continue
    fi
    [ -n "$owner" ] && descends_from "$owner" "$owner_pid" && continue
    echo "  ${user_name:-$(basename "$file")} (process $owner_pid: $(command_of "$owner_pid"))"
  done
}

# A process that listens where a simulated instrument must listen would meet
# a test with "Address already in use" or answer its updater: one left by a
# run that was killed must go before the next run starts.
check_instrument_addresses_free() {
  local filter="" port listeners
  for port in "${INSTRUMENT_PORTS[@]}"; do
    filter+="${filter:+ or }sport = :$port"
  done
  listeners=$(ss -Hltnp "( $filter )" |
    awk '$4 ~ /^(127\.0\.0\.[2-5]|0\.0\.0\.0|\*|\[::\]):/ { print "  " $4 " " $6 }')
  [ -z "$listeners" ] ||
    die "the instruments' addresses are in use by a run that has ended:"$'\n'"$listeners"$'\n'"stop those processes first"
}

# Stops when another run holds the claim. The first user of a run finds only
# what an ended run left behind, which goes first.
# Usage: check_claim <user> <owner pid or empty>
check_claim() {
  local user=$1 owner=$2 others
  [ -z "$owner" ] || pid_alive "$owner" || die "the owner $owner of user $user is not running"
  mkdir -p "$STATE_DIR/users"
  prune_dead_users
  others=$(other_runs "$owner")
  [ -z "$others" ] ||
    die "the DNS-SD environment and the instruments' addresses 127.0.0.2-5 belong to another run:"$'\n'"$others"$'\n'"start again when it has ended"
  if ! live_users; then
    teardown
    check_instrument_addresses_free
  fi
}

# Usage: register_user <user> <owner pid or empty>
register_user() {
  local user=$1 owner=$2 file
  file="$STATE_DIR/users/$(user_token "$user")"
  if [ -n "$owner" ]; then
    printf '%s %s\n%s\n' "$owner" "$(start_time_of "$owner")" "$user" >"$file"
  else
    printf '\n%s\n' "$user" >"$file"
  fi
}

# Usage: cmd_claim|cmd_start [user [owner-pid|parent]]
cmd_claim() {
  local user=${1:-default} owner=${2:-}
  [ "$owner" != parent ] || owner=$PPID
  check_claim "$user" "$owner"
  register_user "$user" "$owner"
}

cmd_start() {
  local user=${1:-default} owner=${2:-}
  [ "$owner" != parent ] || owner=$PPID
  check_claim "$user" "$owner"
  if ! environment_up; then
    # Whatever failed or was left half-started goes first.
    teardown
    start_bus
    start_avahi
    start_host_records
    touch "$STATE_DIR/up"
    log "avahi-daemon $(cat "$STATE_DIR/avahi.pid") running in namespace $NETNS"
  fi
  register_user "$user" "$owner"
}

cmd_stop() {
  local token
  token=$(user_token "${1:-}")
  rm -f "$STATE_DIR/users/$token"
  prune_dead_users
  if live_users; then
    log "still in use by $(ls "$STATE_DIR/users" | wc -l) other user(s): left running"
    return 0
  fi
  teardown
  rm -rf "$STATE_DIR/users"
}

cmd_status() {
  local file
  for file in "$STATE_DIR"/users/*; do
    [ -f "$file" ] || continue
    read_user "$file"
    echo "user ${user_name:-$(basename "$file")}, owner ${owner_pid:-none}"
  done
  if environment_up; then
    echo "running: avahi-daemon $(cat "$STATE_DIR/avahi.pid") in namespace $NETNS"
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
    claim) cmd_claim "$@" ;;
    stop) cmd_stop "$@" ;;
    status) cmd_status ;;
    *) die "usage: $0 start|claim [user [owner-pid|parent]] | stop [user] | status" ;;
  esac
}

main "$@"
