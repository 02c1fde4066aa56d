#!/usr/bin/env bash
# The updater's whole job against a simulated instrument, on a fresh Debian 12
# machine, as root, from the repository's top folder:
#   installs what is missing, builds, starts the private DNS-SD environment
#   and a simulated instrument announced as "Nebu marivelle 1" that reports
#   firmware 1.0.2, and starts the updater.
# With a display (DISPLAY set) the updater's window appears: press Start,
# wait for "Update complete!", then Quit.
# Without one the updater runs under Xvfb, Start is pressed from outside the
# program (xdotool), the update is followed to its end and every stage is
# saved as a screenshot in a folder named on the output.
# Exits 0 only when the instrument holds the package's files with matching
# MD5s and reports 1.0.3. Everything started here is stopped by process id.
#
# Usage: scripts/run-updater.sh [build-dir]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}

readonly INSTANCE="Nebu marivelle 1"
readonly SIM_HOST=nebu-sim-2.local
readonly SIM_ADDRESS=127.0.0.2
readonly VERSION_BEFORE=1.0.2
readonly VERSION_AFTER=1.0.3
readonly REMOTE_FOLDER=Updater/CurrentUpdater
# Each 128 KiB write answered after this delay, so the transfer lasts long
# enough to be seen (about 42 writes).
readonly WRITE_DELAY_MS=40
# The Start button (and the Quit button that later takes its place) in a
# freshly placed window: the 800 x 606 content below the 24-pixel menu bar,
# the button row 387 pixels into the panel below the 66-pixel header.
readonly BUTTON_X=400
readonly BUTTON_Y=477
readonly STAGE_TIMEOUT_S=120

log() { echo "run-updater: $*" >&2; }
die() { log "$*"; exit 1; }

[ "$(id -u)" = 0 ] || die "run as root (it installs packages and starts avahi-daemon)"

bash "$here/scripts/install-deps.sh"

# The DNS-SD environment and the instrument's address serve one run at a
# time: claimed before the build, so that beside a test run this stops at once.
dnssd_user="run-updater-$$"
simulator_pid=
updater_pid=
xvfb_dir=

cleanup() {
  local pid
  for pid in "$updater_pid" "$simulator_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -z "$xvfb_dir" ] || bash "$here/scripts/xvfb-env.sh" stop "$xvfb_dir" || true
  bash "$here/scripts/dnssd-env.sh" stop "$dnssd_user" || true
}
bash "$here/scripts/dnssd-env.sh" claim "$dnssd_user" $$
trap cleanup EXIT

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target marivelle-updater nebu-simulator

updater_bin="$build/updater/marivelle-updater"
simulator_bin="$build/simulator/nebu-simulator"
package="$build/updater/resources/marivelle_${VERSION_AFTER}.zip"
[ -f "$package" ] || die "the build made no package at $package"

work=$(mktemp -d "${TMPDIR:-/tmp}/marivelle-updater-run.XXXXXX")
shots="$work/screenshots"
files_root="$work/instrument"
mkdir -p "$shots" "$files_root"
sim_log="$work/simulator.log"

bash "$here/scripts/dnssd-env.sh" start "$dnssd_user" $$

# Waits until the simulator has printed a line matching the pattern, after
# the first `skip` lines, for at most `limit` seconds; prints the number of
# the line found.
wait_for_line() {
  local pattern=$1 skip=${2:-0} what=$3 limit=${4:-$STAGE_TIMEOUT_S}
  local deadline=$((SECONDS + limit)) found
  while [ "$SECONDS" -lt "$deadline" ]; do
    found=$(tail -n +"$((skip + 1))" "$sim_log" | grep -n -m1 -E "$pattern" | cut -d: -f1 || true)
    if [ -n "$found" ]; then
      echo $((skip + found))
      return 0
    fi
    kill -0 "$simulator_pid" 2>/dev/null || die "the simulated instrument ended while waiting for: $what"
    sleep 0.2
  done
  die "no $what within $limit s (simulator log: $sim_log)"
}

"$simulator_bin" --rpc "tcp://$SIM_ADDRESS:50000" --pub "tcp://$SIM_ADDRESS:50001" \
  --announce "$INSTANCE" --announce-host "$SIM_HOST" --firmware-version "$VERSION_BEFORE" \
  --files-root "$files_root" --delay "FileSystemService.WriteFile=$WRITE_DELAY_MS" >"$sim_log" 2>&1 &
simulator_pid=$!
wait_for_line "^announced " 0 "announcement of the simulated instrument" >/dev/null
log "simulated instrument \"$INSTANCE\" at $SIM_HOST reports $VERSION_BEFORE"

# The window is looked up each time: the framework may replace it while it
# sets the window up.
press_button() {
  window=$(timeout 10 xdotool search --sync --onlyvisible --name '^marivelle Updater$' | tail -n1)
  xdotool windowfocus "$window" mousemove --window "$window" "$BUTTON_X" "$BUTTON_Y" sleep 0.3 click 1
}

shot() {
  scrot --overwrite "$shots/$1.png"
  log "stage $1: $shots/$1.png"
}

if [ -n "${DISPLAY:-}" ]; then
  log "starting the updater on $DISPLAY: press Start, and Quit when the update is complete"
  "$updater_bin" &
  updater_pid=$!
  wait "$updater_pid" || die "the updater ended with an error"
  updater_pid=
else
  xvfb_dir="$work/xvfb"
  bash "$here/scripts/xvfb-env.sh" start "$xvfb_dir"
  export DISPLAY
  DISPLAY=$(cat "$xvfb_dir/display")
  # Preferences of this run's own, so that the window opens where expected.
  XDG_CONFIG_HOME="$work/config" "$updater_bin" >"$work/updater.log" 2>&1 &
  updater_pid=$!

  window=$(timeout "$STAGE_TIMEOUT_S" xdotool search --sync --onlyvisible --name '^marivelle Updater$' | head -n1)
  [ -n "$window" ] || die "the updater's window did not appear"
  sleep 1
  shot 01-waiting-for-device

  line=$(wait_for_line "^request ProductService.PreventActivity" 0 "connect")
  line=$(wait_for_line "^request ObjectService.GetDigest .*System Preferences.Version.Version" "$line" "version read")
  sleep 1
  shot 02-connected

  # Without a window manager nothing else gives the window the focus. The
  # validation takes about two seconds and ends in the delete of the update
  # folder: Start is pressed again only if that never comes.
  started=
  for _ in 1 2 3; do
    press_button
    sleep 0.5
    shot 03-validating
    if started=$(wait_for_line "^request FileSystemService.DeleteFile" "$line" "validation" 15 2>/dev/null); then
      break
    fi
  done
  [ -n "$started" ] || die "Start did not begin the update"
  line=$started

  line=$(wait_for_line "^request FileSystemService.WriteFile" "$line" "transfer")
  sleep 0.3
  shot 04-transferring

  line=$(wait_for_line "^request FileSystemService.StartSystemUpdate" "$line" "start of the install")
  sleep 0.5
  shot 05-installing

  line=$(wait_for_line "^down$" "$line" "reboot")
  sleep 1
  shot 06-waiting-for-reboot

  line=$(wait_for_line "^back " "$line" "return of the instrument")
  line=$(wait_for_line "^request ObjectService.GetDigest .*System Preferences.Version.Version" "$line" "version read after the reboot")
  sleep 1
  shot 07-update-complete

  # Quit takes the Start button's place on the result screen.
  for _ in 1 2 3 4 5; do
    press_button
    timeout 5 tail --pid="$updater_pid" -f /dev/null && break
  done
  kill -0 "$updater_pid" 2>/dev/null && die "the updater did not quit"
  status=0
  wait "$updater_pid" || status=$?
  updater_pid=
  [ "$status" = 0 ] || die "the updater ended with status $status"
fi

# The instrument must hold every entry of the package, byte for byte, and
# every file the manifest lists must match its MD5.
received="$files_root/$REMOTE_FOLDER"
while IFS= read -r entry; do
  case "$entry" in */) continue ;; esac
  expected=$(unzip -p "$package" "$entry" | md5sum | cut -d' ' -f1)
  actual=$(md5sum <"$received/$(basename "$entry")" 2>/dev/null | cut -d' ' -f1 || true)
  [ "$expected" = "$actual" ] || die "$(basename "$entry") on the instrument differs from the package"
done < <(unzip -Z1 "$package")
(cd "$received" && tail -n +3 install.info | awk '{print $2 "  " $1}' | md5sum --check --quiet) ||
  die "a file on the instrument does not match install.info"

grep -q "^back $VERSION_AFTER$" "$sim_log" || die "the instrument does not report $VERSION_AFTER"
log "the instrument holds the package's files and reports $VERSION_AFTER"
[ -z "${xvfb_dir}" ] || log "screenshots: $shots"
