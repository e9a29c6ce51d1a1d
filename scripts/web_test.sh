#!/usr/bin/env bash
# The WebAssembly checks, after the desktop build and its tests: installs the toolchain and
# libopenmpt for WebAssembly, builds build-web, and runs its tests under node (the portable unit
# tests, the fifteen start-up tables, the whole show frame for frame against the desktop build).
set -euo pipefail
cd "$(dirname "$0")/.."
# The desktop build's folder: SARVEL_NATIVE_BUILD_DIR (relative to the source tree), default build.
export SARVEL_NATIVE_BUILD_DIR="$(realpath -m "${SARVEL_NATIVE_BUILD_DIR:-build}")"
native="$SARVEL_NATIVE_BUILD_DIR"
jobs="${SARVEL_JOBS:-$(nproc)}"
bash scripts/web_deps.sh >/dev/null
if [ ! -f "$native/sarvel.dat" ] || [ ! -x "$native/tests/golden_test" ]; then
  echo "web_test.sh: build the desktop program and its tests in $native first (./test.sh does)" >&2
  exit 1
fi
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DSARVEL_WERROR=ON \
  -DSARVEL_NATIVE_BUILD_DIR="$native" >/dev/null
cmake --build build-web -j"$jobs"
ctest --test-dir build-web --output-on-failure -j"$jobs"
