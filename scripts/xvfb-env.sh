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
# shellcheck source=processes.sh
. "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

stop() {
  local dir=$1
  rm -f "$dir/display"
  stop_recorded "$dir/xvfb.pid" Xvfb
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
