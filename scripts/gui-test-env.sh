#!/usr/bin/env bash
# What the GUI tests need, as one CTest fixture: the private DNS-SD
# environment (scripts/dnssd-env.sh, as a user of its own that CTest owns)
# and an Xvfb display (scripts/xvfb-env.sh) whose ":N" is written to
# <state-dir>/display.
#
# Usage: gui-test-env.sh start <state-dir> | stop <state-dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${2:?state folder}

case "${1:-}" in
  start)
    # The caller (CTest) owns the DNS-SD user: a killed run lets it go.
    bash "$here/dnssd-env.sh" start "gui:$dir" "$PPID"
    bash "$here/xvfb-env.sh" start "$dir"
    ;;
  stop)
    status=0
    bash "$here/xvfb-env.sh" stop "$dir" || status=$?
    bash "$here/dnssd-env.sh" stop "gui:$dir" || status=$?
    exit "$status"
    ;;
  *) echo "usage: $0 start|stop <state-dir>" >&2; exit 1 ;;
esac
