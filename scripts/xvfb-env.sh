#!/usr/bin/env bash
# A private X display for the GUI tests: Xvfb on the first free display
# number, its number written to <state-dir>/display (":N") and its process id
# to <state-dir>/xvfb.pid. Stopped by that id.
#
# Usage: xvfb-env.sh start <state-dir> | stop <state-dir>
set -euo pipefail

readonly READY_TIMEOUT_S=30
readonly SCREEN=1280x1024x24

log() { echo "xvfb-env: $*" >&2; }
die() { log "$*"; exit 1; }

pid_alive() {
  [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null || return 1
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || true)
  [ -n "$state" ] && [ "$state" != Z ]
}

stop() {
  local dir=$1
  [ -f "$dir/xvfb.pid" ] || return 0
  local pid
  pid=$(cat "$dir/xvfb.pid")
  rm -f "$dir/xvfb.pid" "$dir/display"
  pid_alive "$pid" || return 0
  # A recycled id is never killed.
  [ "$(cat "/proc/$pid/comm" 2>/dev/null || true)" = Xvfb ] || { log "process $pid is not Xvfb: left alone"; return 0; }
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    pid_alive "$pid" || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

start() {
  local dir=$1
  mkdir -p "$dir"
  # One display per state folder; a display left by a killed run goes first.
  stop "$dir"
  local fifo="$dir/displayfd"
  rm -f "$fifo"
  mkfifo "$fifo"
  # Xvfb writes the display number it chose to the descriptor once it is
  # ready for clients.
  setsid Xvfb -displayfd 3 -screen 0 "$SCREEN" -nolisten tcp -noreset \
    3>"$fifo" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  local number
  if ! read -r -t "$READY_TIMEOUT_S" number <"$fifo"; then
    rm -f "$fifo"
    stop "$dir"
    die "Xvfb did not start (see $dir/xvfb.log)"
  fi
  rm -f "$fifo"
  echo ":$number" >"$dir/display"
  log "display :$number (pid $(cat "$dir/xvfb.pid"))"
}

case "${1:-}" in
  start) start "${2:?state folder}" ;;
  stop) stop "${2:?state folder}" ;;
  *) die "usage: $0 start|stop <state-dir>" ;;
esac
