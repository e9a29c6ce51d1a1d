#!/usr/bin/env bash
# Builds everything with the data files and runs the whole test suite: the unit and end-to-end
# tests, then the WebAssembly build's checks under node, then the page in headless Chromium, then
# the fuzz targets on their corpus, then the sanitizer builds.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh --tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSARVEL_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
# The WebAssembly build: portable unit tests, start-up tables and the whole show under node.
bash scripts/web_test.sh
# The page in headless Chromium: start, the first scenes against the native frames, sound, Esc.
bash scripts/browser_test.sh
# libFuzzer targets: replay the corpus, then fuzz each target for a short while.
bash scripts/fuzz.sh --ci
# Sanitizer builds: ASan+UBSan (unit tests, the whole show), TSan (the live music path).
bash scripts/sanitize.sh
