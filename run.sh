#!/usr/bin/env bash
# Builds the show with its data files and plays it.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target sarvel
cd build && exec ./sarvel "$@"
