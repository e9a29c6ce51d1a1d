#!/usr/bin/env bash
# The live show's CPU time against the floor program's (sarvel_present_floor: a window that only
# shows a frame per 70 Hz refresh, by the same path), one after the other on the same Xvfb
# display: in a window on a 640x480 desktop, full screen on it, and full screen at 1920x1080.
# Prints each one's share of a core and the show's as a multiple of the floor's.
#   tools/measure/present_floor.sh [BUILD_DIR] [--from-s S] [--to-s S] [--scale MODE]
set -euo pipefail
dir=build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  dir=$1
  shift
fi
build=$(cd -- "$dir" && pwd)
from=15
to=45
scale=sharp
while [ $# -gt 0 ]; do
  case "$1" in
    --from-s) from=$2; shift 2 ;;
    --to-s) to=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    *) echo "usage: present_floor.sh [BUILD_DIR] [--from-s S] [--to-s S] [--scale MODE]" >&2; exit 2 ;;
  esac
done
for tool in sarvel_show_cost sarvel_present_floor sarvel.dat sarvel.xm; do
  [ -e "$build/$tool" ] || { echo "present_floor.sh: $build/$tool is missing (build it first)" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "present_floor.sh: Xvfb is needed (apt-get install xvfb)" >&2; exit 1; }

share() { sed -n 's/.*= \([0-9.]*\)% of one core.*/\1/p' | tail -1; }

printf '%-28s %8s %8s %8s\n' "display" "floor" "show" "ratio"
for config in "640x480 window" "640x480 fullscreen" "1920x1080 fullscreen"; do
  read -r size how <<<"$config"
  # Xvfb picks a free display number and writes it once it is ready.
  number=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$number" >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true; rm -f "$number"' EXIT
  for _ in $(seq 50); do [ -s "$number" ] && break; sleep 0.1; done
  [ -s "$number" ] || { echo "present_floor.sh: Xvfb did not start" >&2; exit 1; }
  display=:$(head -1 "$number")
  flag=()
  [ "$how" = fullscreen ] && flag=(--fullscreen)
  floor=$(cd "$build" && DISPLAY=$display ./sarvel_present_floor "${flag[@]}" --from-s "$from" --to-s "$to" --scale "$scale" 2>&1 | share)
  show=$(cd "$build" && DISPLAY=$display ./sarvel_show_cost "${flag[@]}" --from-s "$from" --to-s "$to" --scale "$scale" </dev/null 2>&1 | share)
  kill $xvfb 2>/dev/null || true
  wait $xvfb 2>/dev/null || true
  rm -f "$number"
  trap - EXIT
  awk -v c="$config" -v f="$floor" -v s="$show" \
    'BEGIN { printf "%-28s %7.1f%% %7.1f%% %7.2fx\n", c, f, s, (f > 0 ? s / f : 0) }'
done
