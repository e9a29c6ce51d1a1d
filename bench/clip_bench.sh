#!/usr/bin/env bash
# A 1-s clip at 330 s against a whole-show archive recording, taken in turns so that both meet the
# same load: the median wall time of each over ROUNDS rounds, and the clip's share of the whole.
# Usage: bench/clip_bench.sh [BUILD_DIR] [ROUNDS] [CORES for taskset, e.g. 0,1]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
rounds="${2:-3}"
cores="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$build/sarvel.dat" "$build/sarvel.xm" "$work/"
cd "$work"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)${cores:+, taskset -c $cores}"
timed() {
  local run=("$build/sarvel" "$@")
  [ -n "$cores" ] && run=(taskset -c "$cores" "${run[@]}")
  local start end
  start=$(date +%s.%N)
  "${run[@]}" >/dev/null 2>"$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
whole=() clip=()
for ((i = 0; i < rounds; i++)); do
  whole+=("$(timed --record show.mkv)")
  clip+=("$(timed --record clip.mkv --from 330 --to 331)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
w=$(median "${whole[@]}")
c=$(median "${clip[@]}")
awk -v w="$w" -v c="$c" -v ws="${whole[*]}" -v cs="${clip[*]}" 'BEGIN {
  printf "whole-show archive: %5.2f s (runs: %s)\n", w, ws
  printf "1-s clip at 330 s:  %5.2f s (runs: %s)\n", c, cs
  printf "clip / whole:       %5.2f\n", c / w }'
