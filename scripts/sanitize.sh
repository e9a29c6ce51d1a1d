#!/usr/bin/env bash
# Sanitizer runs: the unit tests and one whole show of the real data under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the live music path (audio threads, play status, sync events)
# under ThreadSanitizer with SDL's dummy and disk audio drivers. Any report fails the script.
#   scripts/sanitize.sh [asan|tsan]...   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
# The end-to-end runs mostly wait on the clock, so a couple more than the cores fit at once.
test_jobs=$((jobs + 2))
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(asan tsan)

# Every report ends the process at once with its own exit code, so that no test can pass over
# one; leak checking stays on (the data tools run under it during the build, too).
export ASAN_OPTIONS="halt_on_error=1:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
export UBSAN_OPTIONS="halt_on_error=1:exitcode=87:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:exitcode=88:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
export SDL_VIDEODRIVER=dummy

section() { printf '\n== %s (%ds)\n' "$1" "$SECONDS"; }

configure() {
  cmake -S "$root" -B "$root/$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSARVEL_BENCH=OFF \
    -DSARVEL_SANITIZE="$2" >/dev/null
}

run_asan() {
  section "AddressSanitizer + UndefinedBehaviorSanitizer: build"
  configure build-asan address,undefined
  cmake --build build-asan -j"$jobs"
  section "AddressSanitizer + UndefinedBehaviorSanitizer: unit and end-to-end tests"
  # The gentle clips are whole-show recordings beside three clips at once: too slow under the
  # sanitizers on a small machine, and the code they run is the other clip tests' here.
  ctest --test-dir build-asan --output-on-failure -j"$test_jobs" -E '^ClipTest\.GentleClips'
  section "AddressSanitizer + UndefinedBehaviorSanitizer: the whole show of the real data"
  local log
  log=$(mktemp)
  # The show on the virtual backend in the build folder, next to sarvel.dat and sarvel.xm.
  if ! (cd build-asan && ./sarvel_vrun --time-limit-s 900 >"$log" 2>&1); then
    cat "$log"
    echo "sanitize: the whole show failed under AddressSanitizer" >&2
    exit 1
  fi
  if ! grep -q "Thank you for watching this demo" "$log"; then
    cat "$log"
    echo "sanitize: the whole show ended without its end text" >&2
    exit 1
  fi
  rm -f "$log"
}

run_tsan() {
  section "ThreadSanitizer: build"
  configure build-tsan thread
  # Only what the live music path needs: the program and the test programs labelled threads.
  cmake --build build-tsan -j"$jobs" --target sarvel tests_threads
  section "ThreadSanitizer: live music, SDL audio, the real program with dummy drivers"
  # The music kit on the clock output and the default device, the backend's audio outputs and
  # device loss, and the real program: whole shows with no device, SDL's dummy driver and a
  # disk device that is lost mid-show; the window closed or destroyed, or its X server gone,
  # under Xvfb where it can start.
  ctest --test-dir build-tsan --output-on-failure -j"$test_jobs" -L '^threads$'
}

for stage in "${stages[@]}"; do
  case "$stage" in
    asan) run_asan ;;
    tsan) run_tsan ;;
    *) echo "usage: scripts/sanitize.sh [asan|tsan]..." >&2; exit 2 ;;
  esac
done
section "sanitizer runs passed"
