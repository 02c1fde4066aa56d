#!/usr/bin/env bash
# Installs what is missing, builds the tests with AddressSanitizer+UBSan
# (<build-dir>-asan) and with ThreadSanitizer (<build-dir>-tsan), and the whole
# project (<build-dir>), all with warnings as errors, and runs every test in
# each tree. The sanitizer trees build only the tests and the programs they
# run (the target pelmora_tests).
# Usage: scripts/test.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
jobs=$(nproc)
# Most tests spend their time waiting on sockets, processes and timers: two
# per core keep a small machine busy (measured on 2 cores: every tree
# passes). Beyond eight at once the timing of the GUI tests suffers.
test_jobs=$((2 * jobs < 8 ? 2 * jobs : 8))

bash "$here/scripts/install-deps.sh"

# The DNS-SD environment and the instruments' addresses serve one run at a
# time (scripts/dnssd-env.sh): the claim is held from here to the end, so that
# a second run stops before it builds, and the trees' CTest runs, children of
# this one, share it.
claim_user="test.sh:$build"
bash "$here/scripts/dnssd-env.sh" claim "$claim_user" $$

configure() {
  cmake -S "$here" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMORA_WARNINGS_AS_ERRORS=ON "${@:2}"
}

run_tests() {
  ctest --test-dir "$1" --output-on-failure --parallel "$test_jobs"
}

# Stops a background build and everything it started.
stop_tree() {
  local child
  for child in $(pgrep -P "$1" || true); do
    stop_tree "$child"
  done
  kill "$1" 2>/dev/null || true
}

# Each tree after the first is built while the tests of the tree before it
# run: the tests spend most of their time waiting, and at the lowest priority
# the build takes only the processor time they leave. Its output goes to a
# log of its own, shown if it fails. The normal tree, whose tests take the
# least time, comes last: only its tests run with nothing beside them.
background=
finish() {
  [ -z "$background" ] || stop_tree "$background"
  bash "$here/scripts/dnssd-env.sh" stop "$claim_user" || true
}
trap finish EXIT

# Usage: start_build <dir> <target> <configure arguments...>
start_build() {
  local dir=$1 target=$2
  mkdir -p "$dir"
  (configure "$dir" "${@:3}" && nice -n 19 cmake --build "$dir" --parallel "$jobs" --target "$target") \
    > "$dir/background-build.log" 2>&1 &
  background=$!
}

finish_build() {
  local dir=$1 status=0
  wait "$background" || status=$?
  background=
  if [ "$status" -ne 0 ]; then
    cat "$dir/background-build.log"
    echo "Building $dir failed" >&2
    exit "$status"
  fi
  echo "Built $dir"
}

# The AddressSanitizer tree builds with clang, which compiles the instrumented
# code in about 60% of GCC's time. The ThreadSanitizer tree stays with GCC:
# clang's runtime cannot see the order in which ZeroMQ, built without it,
# hands objects between threads, and reports every such hand-over.
configure "$build-asan" -DPELMORA_SANITIZER=address -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build-asan" --parallel "$jobs" --target pelmora_tests

start_build "$build-tsan" pelmora_tests -DPELMORA_SANITIZER=thread
run_tests "$build-asan"
finish_build "$build-tsan"

# The normal tree builds everything, without debug information: nothing here
# reads it (the sanitizer trees keep line tables for their reports), and it
# is about a quarter of the compile time. It builds with clang, which
# compiles it in about three quarters of GCC's time; GCC builds the
# ThreadSanitizer tree, so both compilers' warnings stop a run.
start_build "$build" all -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
run_tests "$build-tsan"
finish_build "$build"

run_tests "$build"
