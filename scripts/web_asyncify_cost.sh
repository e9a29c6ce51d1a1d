#!/usr/bin/env bash
# What Asyncify costs the page's program: each frame operation, the whole show on the virtual
# platform under node, and the size of the code, built as the page's program is (JS exceptions,
# Asyncify) beside the WebAssembly-exception build without Asyncify. Run ./web.sh --build first.
set -euo pipefail
cd "$(dirname "$0")/.."
# The desktop build's folder: SARVEL_NATIVE_BUILD_DIR (relative to the source tree), default build.
export SARVEL_NATIVE_BUILD_DIR="$(realpath -m "${SARVEL_NATIVE_BUILD_DIR:-build}")"
native="$SARVEL_NATIVE_BUILD_DIR"
jobs="${SARVEL_JOBS:-$(nproc)}"
export NODE_PATH=/usr/share/nodejs
cmake --build build-web -j"$jobs" --target sarvel_frame_timing sarvel_vrun \
  sarvel_frame_timing_asyncify sarvel_vrun_asyncify >/dev/null
node_run=(node --no-experimental-fetch)
plain=$(mktemp)
async=$(mktemp)
scratch=$(mktemp -d)
trap 'rm -rf "$plain" "$async" "$scratch"' EXIT
"${node_run[@]}" build-web/bench/sarvel_frame_timing.js >"$plain" 2>/dev/null
"${node_run[@]}" build-web/bench/sarvel_frame_timing_asyncify.js >"$async" 2>/dev/null
echo "Frame operation       wasm ns   Asyncify ns   ratio"
join <(sort "$plain") <(sort "$async") | sort -k1,1 |
  awk '{ printf "%-20s %9d %11d %8.2fx\n", $1, $2, $3, $3 / $2 }'
cp "$native/sarvel.dat" "$native/sarvel.xm" "$scratch"
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$scratch" && "$@" >/dev/null)
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
show_plain=$(seconds "${node_run[@]}" "$PWD/build-web/sarvel_vrun.js")
show_async=$(seconds "${node_run[@]}" "$PWD/build-web/bench/sarvel_vrun_asyncify.js")
awk -v n="$show_plain" -v w="$show_async" \
  'BEGIN { printf "%-20s %8.2fs %10.2fs %8.2fx\n", "whole show (5:45)", n, w, w / n }'
size() { stat -c %s "$1"; }
echo "code: sarvel_vrun.wasm $(size build-web/sarvel_vrun.wasm) bytes, with Asyncify" \
  "$(size build-web/bench/sarvel_vrun_asyncify.wasm) bytes; the page's sarvel.wasm" \
  "$(size build-web/site/sarvel.wasm) bytes"
