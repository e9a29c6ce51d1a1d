#!/usr/bin/env bash
# Whole-show recordings in both kinds, on every core and on two (taskset -c 0,1): wall time,
# speed as a multiple of real time, file size, CPU seconds (the program and ffmpeg together). With
# --check the files are also decoded and checked against the show (frames, sound, flashes; PSNR
# for the copy to share).
# Usage: bench/record_bench.sh [BUILD_DIR] [--check]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
check=0
[ "${2:-}" = "--check" ] && check=1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$build/sarvel.dat" "$build/sarvel.xm" "$work/"
cd "$work"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for cores in all 0,1; do
  for file in show.mkv show.mp4; do
    run=("$build/sarvel" --record "$file")
    [ "$cores" != all ] && run=(taskset -c "$cores" "${run[@]}")
    echo "0 0" >"$work/cpu.txt"
    [ -x /usr/bin/time ] && run=(/usr/bin/time -f '%U %S' -o "$work/cpu.txt" "${run[@]}")
    start=$(date +%s.%N)
    "${run[@]}" >/dev/null 2>"$work/err.txt" || { cat "$work/err.txt"; exit 1; }
    end=$(date +%s.%N)
    frames=$(grep -o 'recorded [0-9]*' "$work/err.txt" | cut -d' ' -f2)
    awk -v f="$file" -v c="$cores" -v t0="$start" -v t1="$end" -v n="$frames" \
        -v bytes="$(stat -c %s "$file")" -v cpu="$(tail -1 "$work/cpu.txt")" 'BEGIN {
      show = n / 70; wall = t1 - t0; split(cpu, u, " ")
      printf "%-9s cores %-4s %6.1f s show in %5.1f s: %5.1fx real time, %4d MB, %5.1f CPU s\n",
             f, c, show, wall, show / wall, bytes / 1e6, u[1] + u[2] }'
    if [ "$check" = 1 ] && [ "$cores" = all ]; then
      "$build/sarvel_record_check" "$file" | sed 's/^/    /' || true
    fi
  done
done
