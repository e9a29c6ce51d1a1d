#!/usr/bin/env bash
# Prints every figure the documentation quotes, each measured here and now, after a line with the
# date and the machine. The cheap ones (data sizes, the song's length, the flash check, memory over
# the first seconds, the page's size) take about a minute; the whole-show recordings in both kinds
# (with their check and PSNR), the whole show's peak memory, the desktop's drawing against its
# floor and while paused, and the quick tests' time take minutes.
# Usage: tools/measure/figures.sh [--quick]
#        [--only data|song|flash|memory|page|seek|record|cost|tests]
#        [BUILD_DIR] [WEB_BUILD_DIR]          (default build and build-web, relative to the tree)
set -euo pipefail
cd "$(dirname "$0")/../.."
quick=0
only=""
dirs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --only) [ $# -ge 2 ] || { echo "figures.sh: --only needs a name" >&2; exit 2; }; only="$2"; shift ;;
    --help | -h) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "figures.sh: unknown option $1" >&2; exit 2 ;;
    *) dirs+=("$1") ;;
  esac
  shift
done
build="$(realpath -m "${dirs[0]:-build}")"
web="$(realpath -m "${dirs[1]:-build-web}")"
case "$only" in "" | data | song | flash | memory | page | seek | record | cost | tests) ;;
  *) echo "figures.sh: no figures named $only" >&2; exit 2 ;;
esac
for f in sarvel sarvel.dat sarvel.xm sarvel_flash_check sarvel_show_memory sarvel_record_check; do
  [ -e "$build/$f" ] || { echo "figures.sh: $build/$f is missing: build first" >&2; exit 1; }
done

want() { [ -z "$only" ] && { [ "$quick" = 0 ] || [ "$2" = cheap ]; } || [ "$only" = "$1" ]; }
mb() { awk -v b="$1" 'BEGIN { printf "%.2f MB", b / 1e6 }'; }
bytes() { local sum=0 f; for f in "$@"; do sum=$((sum + $(stat -c %s "$f"))); done; echo "$sum"; }

cpu="$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)"
os="$(. /etc/os-release && echo "${PRETTY_NAME:-$ID}")"
echo "measured $(date +%F) on $(nproc) cores of ${cpu:-an unnamed CPU} ($(uname -m)), $os," \
     "load $(cut -d' ' -f1-3 /proc/loadavg), by tools/measure/figures.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$build/sarvel.dat" "$build/sarvel.xm" "$work/"

if want data cheap; then
  echo "== data files"
  for f in sarvel.dat sarvel.xm; do
    echo "$f: $(stat -c %s "$build/$f") bytes ($(mb "$(stat -c %s "$build/$f")"))"
  done
fi

if want song cheap; then
  echo "== the song (libopenmpt's view of it)"
  if command -v openmpt123 >/dev/null; then
    openmpt123 --info "$build/sarvel.xm" 2>/dev/null | grep -E '^(Type|Duration|Channels|Orders)'
  else
    echo "openmpt123 is not installed (apt-get install openmpt123)"
  fi
fi

if want flash cheap; then
  echo "== flash check of the whole show (virtual platform, every refresh)"
  (cd "$work" && "$build/sarvel_flash_check") || echo "sarvel_flash_check ended with $?"
  echo "== flash check of the whole show with gentle flashes (as the display softens it)"
  (cd "$work" && "$build/sarvel_flash_check" --gentle) || echo "sarvel_flash_check ended with $?"
fi

if want memory cheap; then
  # SDL's dummy drivers: no display or sound device needed, and no OpenGL library is loaded.
  memory=(--at-s 20)
  [ "$quick" = 0 ] && memory=(--whole)
  echo "== peak resident memory, SDL dummy drivers, no sound (${memory[*]})"
  (cd "$work" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    "$build/sarvel_show_memory" "${memory[@]}" "$build/sarvel" --no-sound) |
    grep -E '^(peak|after|exit|ended)'
fi

if want page cheap; then
  echo "== the page (each file as served, its .gz copy (zopfli, else gzip -9) and brotli -q 11 copy)"
  site="$web/site"
  if [ -f "$site/index.html" ]; then
    mapfile -t files < <(find "$site" -maxdepth 1 -type f ! -name '*.gz' ! -name '*.br' | sort)
    for f in "${files[@]}"; do
      printf '%-16s %8d bytes, gzip %7d, brotli %7s\n' "$(basename "$f")" "$(stat -c %s "$f")" \
        "$(stat -c %s "$f.gz")" "$( [ -f "$f.br" ] && stat -c %s "$f.br" || echo missing)"
    done
    # The page fetches every file but the plain data files, which it takes in their transfer
    # forms (.pack) instead.
    sent=()
    for f in "${files[@]}"; do
      case "$(basename "$f")" in sarvel.dat | sarvel.xm) ;; *) sent+=("$f") ;; esac
    done
    data=("$site/sarvel.dat" "$site/sarvel.xm")
    packed=("$site/sarvel.dat.pack" "$site/sarvel.xm.pack")
    for set in all sent data "data as sent"; do
      case "$set" in
        all) list=("${files[@]}") ;;
        sent) list=("${sent[@]}") ;;
        data) list=("${data[@]}") ;;
        *) list=("${packed[@]}") ;;
      esac
      gz=() br=()
      for f in "${list[@]}"; do
        gz+=("$f.gz")
        [ -f "$f.br" ] && br+=("$f.br")
      done
      echo "$set (${#list[@]} files): $(mb "$(bytes "${list[@]}")"), gzip $(mb "$(bytes "${gz[@]}")")," \
           "brotli $( [ ${#br[@]} = ${#list[@]} ] && mb "$(bytes "${br[@]}")" || echo missing)"
    done
    # What a host that compresses each answer itself sends instead of the .gz copies.
    sum=0
    for f in "${sent[@]}"; do sum=$((sum + $(gzip -9 -n -c "$f" | wc -c))); done
    echo "sent, compressed on the fly with gzip -9: $(mb "$sum")"
  else
    echo "no page in $site: ./web.sh --build first"
  fi
fi

if want seek full; then
  # 50 random refreshes, live (SDL's dummy drivers) and on the virtual backend, each timed from
  # the request to the target's frame; the memory the checkpoints hold at the end; and the whole
  # show with and without taking checkpoints, side by side.
  echo "== seeks (bench/live_seek_bench.cpp, bench/seek_bench.cpp)"
  if [ -x "$build/bench/sarvel_bench" ]; then
    (cd "$build/bench" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./sarvel_bench \
      --benchmark_filter='SeekToRandomRefresh|WholeShowCheckpoints' 2>/dev/null) |
      grep -E '^BM_' | awk '
        /WholeShowCheckpoints\/0/ { off = $2 }
        /WholeShowCheckpoints\/1/ { on = $2 }
        { print }
        END { if (off > 0) printf "whole show with checkpoints / without: %.3f\n", on / off }'
  else
    echo "$build/bench/sarvel_bench is missing: build with -DSARVEL_BENCH=ON"
  fi
fi

if want record full; then
  echo "== whole-show recordings, both kinds, all cores and 2 (bench/record_bench.sh --check)"
  bash bench/record_bench.sh "$build" --check
  echo "== a whole-show archive with gentle flashes, checked against the softened show and for flashes as it stands"
  if (cd "$work" && "$build/sarvel" --record gentle.mkv --flashes gentle 2>/dev/null >/dev/null); then
    (cd "$work" && "$build/sarvel_record_check" gentle.mkv --gentle | grep -E '^(frames|OK|FAILED)') || true
    (cd "$work" && "$build/sarvel_flash_check" gentle.mkv | tail -1) || true
    rm -f "$work/gentle.mkv"
  else
    echo "the gentle recording failed"
  fi
fi

if want cost full; then
  echo "== the live show's CPU against the floor program's, under Xvfb (tools/measure/present_floor.sh --runs 3)"
  bash tools/measure/present_floor.sh "$build" --runs 3
  echo "== the desktop show's CPU while paused, SDL's dummy drivers (sarvel_bench, 3 runs)"
  if [ -x "$build/bench/sarvel_bench" ]; then
    for _ in 1 2 3; do
      (cd "$build" && ./bench/sarvel_bench --benchmark_filter=BM_PausedCpuShare 2>/dev/null) |
        sed -n 's/.*paused_cpu_pct=\([0-9.]*\).*/paused: \1% of a core/p'
    done
  else
    echo "no $build/bench/sarvel_bench: cmake --build $build --target sarvel_bench first"
  fi
fi

if want tests full; then
  echo "== the quick tests on the built tree (ctest -L 'unit|show' -j8)"
  start=$(date +%s.%N)
  ctest --test-dir "$build" -L '^(unit|show)$' -j8 2>&1 | grep -E 'tests passed|tests failed'
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "took %.0f s\n", b - a }'
fi
