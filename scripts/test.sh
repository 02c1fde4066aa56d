#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then
# builds the RPC runtime's and the client session's tests with
# AddressSanitizer+UBSan and with ThreadSanitizer (in <build-dir>-asan and
# <build-dir>-tsan) and runs them.
# Usage: scripts/test.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}

bash "$here/scripts/install-deps.sh"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"

for sanitizer in address thread; do
  dir="$build-${sanitizer:0:1}san"
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMORA_SANITIZER="$sanitizer"
  cmake --build "$dir" --parallel "$(nproc)" --target pelrpc_tests pelmora_client_tests
  ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" -L "pelrpc|session"
done
