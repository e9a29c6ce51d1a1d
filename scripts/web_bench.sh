#!/usr/bin/env bash
# Times each frame operation (and a refresh of music mixing) natively and as WebAssembly under
# node, and prints the ratio per operation; then the whole show on the virtual platform (every
# frame, the music mixed at 48 kHz) on both. Builds what it needs in build/ and build-web/ (run
# scripts/web_deps.sh first).
set -euo pipefail
cd "$(dirname "$0")/.."
# The desktop build's folder: SARVEL_NATIVE_BUILD_DIR (relative to the source tree), default build.
export SARVEL_NATIVE_BUILD_DIR="$(realpath -m "${SARVEL_NATIVE_BUILD_DIR:-build}")"
native="$SARVEL_NATIVE_BUILD_DIR"
root=$(pwd)
jobs="${SARVEL_JOBS:-$(nproc)}"
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$native" -j"$jobs" --target sarvel_frame_timing sarvel_vrun sarvel_data >/dev/null
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DSARVEL_NATIVE_BUILD_DIR="$native" >/dev/null
cmake --build build-web -j"$jobs" --target sarvel_frame_timing sarvel_vrun >/dev/null
node_run=(node --no-experimental-fetch)

native_ns=$(mktemp)
wasm_ns=$(mktemp)
scratch=$(mktemp -d)
trap 'rm -rf "$native_ns" "$wasm_ns" "$scratch"' EXIT
cp "$native/sarvel.dat" "$native/sarvel.xm" "$scratch"
(cd "$scratch" && "$native/bench/sarvel_frame_timing" >"$native_ns" 2>/dev/null)
(cd "$scratch" && "${node_run[@]}" "$root/build-web/bench/sarvel_frame_timing.js" >"$wasm_ns" 2>/dev/null)
echo "Frame operation      native ns   wasm ns   wasm/native"
join <(sort "$native_ns") <(sort "$wasm_ns") | sort -k1,1 |
  awk '{ printf "%-20s %9d %9d %8.2fx\n", $1, $2, $3, $3 / $2 }'

seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$scratch" && "$@" >/dev/null)
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
show_native=$(seconds "$native/sarvel_vrun")
show_wasm=$(seconds "${node_run[@]}" "$root/build-web/sarvel_vrun.js")
awk -v n="$show_native" -v w="$show_wasm" \
  'BEGIN { printf "%-20s %8.2fs %8.2fs %8.2fx\n", "whole show (5:45)", n, w, w / n }'
