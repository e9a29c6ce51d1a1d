#!/usr/bin/env bash
# Builds everything with the data files and runs the whole test suite: the unit and end-to-end
# tests, then the WebAssembly build's checks under node, then the page in headless Chromium, then
# the fuzz targets on their corpus, then the sanitizer builds.
#   ./test.sh           all of it (what CI runs)
#   ./test.sh --quick   the desktop build's unit and show tests only (labels unit and show):
#                       no windows, audio devices, recordings, packages, WebAssembly or sanitizers
set -euo pipefail
cd "$(dirname "$0")"
# The desktop build's folder: SARVEL_NATIVE_BUILD_DIR (relative to the source tree), default build.
export SARVEL_NATIVE_BUILD_DIR="$(realpath -m "${SARVEL_NATIVE_BUILD_DIR:-build}")"
native="$SARVEL_NATIVE_BUILD_DIR"
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: ./test.sh [--quick]" >&2; exit 2 ;;
esac
bash scripts/deps.sh --tests
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DSARVEL_WERROR=ON >/dev/null
cmake --build "$native" -j"$(nproc)"
if [ "$quick" -eq 1 ]; then
  ctest --test-dir "$native" --output-on-failure -j"$(nproc)" -L '^(unit|show)$'
  exit 0
fi
ctest --test-dir "$native" --output-on-failure -j"$(nproc)"
# The WebAssembly build: portable unit tests, start-up tables and the whole show under node.
bash scripts/web_test.sh
# The page in headless Chromium: start, the first scenes against the native frames, sound, Esc.
bash scripts/browser_test.sh
# libFuzzer targets: replay the corpus, then fuzz each target for a short while.
bash scripts/fuzz.sh --ci
# Sanitizer builds: ASan+UBSan (unit tests, the whole show), TSan (the live music path).
bash scripts/sanitize.sh
