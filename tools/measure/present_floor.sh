#!/usr/bin/env bash
# The live show's CPU time against the floor program's (sarvel_present_floor: a window that only
# shows a frame per 70 Hz refresh, by the same path), one after the other on the same Xvfb
# display: in a window on a 640x480 desktop, full screen on it, and full screen at 1920x1080.
# Prints each one's share of a core and the show's as a multiple of the floor's. With --before,
# another build's show runs beside it on the same display (its share and ratio in two more
# columns); with --runs N each program runs N times in turn and the medians are printed.
#   tools/measure/present_floor.sh [BUILD_DIR] [--from-s S] [--to-s S] [--scale MODE]
#                                  [--before BUILD_DIR] [--runs N]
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
before=""
runs=1
usage() {
  echo "usage: present_floor.sh [BUILD_DIR] [--from-s S] [--to-s S] [--scale MODE] [--before BUILD_DIR] [--runs N]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --from-s) from=$2 ;;
    --to-s) to=$2 ;;
    --scale) scale=$2 ;;
    --before) before=$(cd -- "$2" && pwd) ;;
    --runs) runs=$2 ;;
    *) usage ;;
  esac
  shift 2
done
for b in "$build" ${before:+"$before"}; do
  for tool in sarvel_show_cost sarvel.dat sarvel.xm; do
    [ -e "$b/$tool" ] || { echo "present_floor.sh: $b/$tool is missing (build it first)" >&2; exit 1; }
  done
done
[ -e "$build/sarvel_present_floor" ] || { echo "present_floor.sh: $build/sarvel_present_floor is missing (build it first)" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "present_floor.sh: Xvfb is needed (apt-get install xvfb)" >&2; exit 1; }

share() { sed -n 's/.*= \([0-9.]*\)% of one core.*/\1/p' | tail -1; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

if [ -n "$before" ]; then
  printf '%-28s %8s %8s %8s %8s %8s\n' "display" "floor" "show" "ratio" "before" "ratio"
else
  printf '%-28s %8s %8s %8s\n' "display" "floor" "show" "ratio"
fi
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
  floors=""
  shows=""
  befores=""
  for _ in $(seq "$runs"); do
    floors+=" $(cd "$build" && DISPLAY=$display ./sarvel_present_floor "${flag[@]}" --from-s "$from" --to-s "$to" --scale "$scale" 2>&1 | share)"
    shows+=" $(cd "$build" && DISPLAY=$display ./sarvel_show_cost "${flag[@]}" --from-s "$from" --to-s "$to" --scale "$scale" </dev/null 2>&1 | share)"
    if [ -n "$before" ]; then
      befores+=" $(cd "$before" && DISPLAY=$display ./sarvel_show_cost "${flag[@]}" --from-s "$from" --to-s "$to" --scale "$scale" </dev/null 2>&1 | share)"
    fi
  done
  kill $xvfb 2>/dev/null || true
  wait $xvfb 2>/dev/null || true
  rm -f "$number"
  trap - EXIT
  floor=$(echo "$floors" | median)
  show=$(echo "$shows" | median)
  if [ -n "$before" ]; then
    was=$(echo "$befores" | median)
    awk -v c="$config" -v f="$floor" -v s="$show" -v b="$was" \
      'BEGIN { printf "%-28s %7.1f%% %7.1f%% %7.2fx %7.1f%% %7.2fx\n", c, f, s, (f > 0 ? s / f : 0), b, (f > 0 ? b / f : 0) }'
  else
    awk -v c="$config" -v f="$floor" -v s="$show" \
      'BEGIN { printf "%-28s %7.1f%% %7.1f%% %7.2fx\n", c, f, s, (f > 0 ? s / f : 0) }'
  fi
done
