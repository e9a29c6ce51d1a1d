#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer on),
# replays the corpus in fuzz/corpus/ and fuzzes each target for a while. Fails on any crash,
# sanitizer report, leak or time-out.
#
#   scripts/fuzz.sh --ci                 replay, then 20 s of fuzzing per target
#   scripts/fuzz.sh --time 600 [TARGET]  longer runs; new inputs go to build-fuzzers/fuzz/work/
#   scripts/fuzz.sh --merge [TARGET]     rebuild fuzz/corpus/TARGET from it, the seeds and the
#                                        inputs the runs found: the fewest that reach every edge
#
# TARGET is one of fuzz_archive, fuzz_pcx, fuzz_xm_sync, fuzz_music_load (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${SARVEL_FUZZ_BUILD:-build-fuzzers}"
seconds=20
mode=fuzz
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) mode=fuzz; seconds=20 ;;
    --time) seconds="$2"; shift ;;
    --merge) mode=merge ;;
    fuzz_*) targets+=("$1") ;;
    *) echo "usage: scripts/fuzz.sh [--ci | --time SECONDS | --merge] [TARGET...]" >&2; exit 2 ;;
  esac
  shift
done
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_archive fuzz_pcx fuzz_xm_sync fuzz_music_load)

if ! command -v clang++ >/dev/null 2>&1; then
  echo "Installing: clang"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq clang >/dev/null
fi

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSARVEL_FUZZ=ON -DSARVEL_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target fuzz_all >/dev/null

out="$build_dir/fuzz"
seeds="$out/seeds"
rm -rf "$seeds"
"$out/fuzz_seeds" "$seeds"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

max_len() {
  case "$1" in
    fuzz_pcx) echo 8192 ;;  # the show's pictures take a few kilobytes when well packed
    *) echo 4096 ;;
  esac
}

status=0
for t in "${targets[@]}"; do
  corpus="fuzz/corpus/$t"
  work="$out/work/$t"
  artifacts="$out/artifacts/$t"
  mkdir -p "$corpus" "$work" "$artifacts"
  common=(-max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/")

  if [ "$mode" = merge ]; then
    fresh="$out/merged/$t"
    rm -rf "$fresh"
    mkdir -p "$fresh"
    # The fewest files that reach every edge the inputs reach (hit counts are not kept apart).
    "$out/$t" -set_cover_merge=1 -use_counters=0 "${common[@]}" "$fresh" "$corpus" "$seeds/$t" "$work" 2>&1 | tail -n 2
    rm -f "$corpus"/*
    cp "$fresh"/* "$corpus"/
    echo "$t: $(ls "$corpus" | wc -l) files in $corpus"
    continue
  fi

  echo "== $t: replaying $(ls "$corpus" | wc -l) corpus files"
  if [ -n "$(ls "$corpus")" ] && ! "$out/$t" "${common[@]}" "$corpus"/* >"$out/$t.replay.log" 2>&1; then
    echo "$t: a corpus file fails; see $out/$t.replay.log" >&2
    tail -n 30 "$out/$t.replay.log" >&2
    status=1
    continue
  fi
  echo "== $t: fuzzing for $seconds s"
  if ! "$out/$t" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      "$work" "$corpus" "$seeds/$t" >"$out/$t.log" 2>&1; then
    echo "$t: the fuzzer found a fault; see $out/$t.log and $artifacts/" >&2
    grep -v '^    #' "$out/$t.log" | tail -n 30 >&2
    status=1
    continue
  fi
  grep -E '^#[0-9]+.*(pulse|DONE)' "$out/$t.log" | tail -n 1
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$out/$t.log"
done
exit $status
