#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for a while from its committed corpus, in a
# clang build with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, and copies
# each new input that crashed, hung or ran out of memory into tests/malformed/TARGET/,
# where the ordinary test suite replays it (ctest -R fuzz_replay). Commit those files
# with the fix.
#
#   scripts/fuzz.sh [--seconds N] [--list] [TARGET...]
#
# --seconds N   time per target (default 60)
# --list        print the targets and stop
# KOROMI_FUZZ_BUILD_DIR (default build-fuzz) and KOROMI_JOBS (default 2) change the build
# folder and the build jobs. Exit status 1 when a target found something new.
# The corpus a run grows stays in the build folder (BUILD/fuzz-corpus/TARGET), so later
# runs start from where this one ended; only the committed seeds are in the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=60
list_only=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    --seconds=*) seconds=${1#--seconds=}; shift ;;
    --list) list_only=1; shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
case "$seconds" in ''|*[!0-9]*) echo "fuzz.sh: --seconds needs a whole number" >&2; exit 2 ;; esac
build=${KOROMI_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${KOROMI_JOBS:-2}
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is needed for libFuzzer (apt-get install clang)" >&2
  exit 2
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOROMI_FUZZ=ON -DKOROMI_SANITIZE=ON \
    -DKOROMI_TESTS=OFF -DKOROMI_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
fi
# Every fuzz program the build knows: "fuzz/FOLDER/NAME".
mapfile -t all < <(ninja -C "$build" -t targets all | grep -oE '^fuzz/[a-z0-9_]+/fuzz_[a-z0-9_]+:' | tr -d ':' | sort)
if [ ${#targets[@]} -eq 0 ]; then
  for path in "${all[@]}"; do targets+=("$(basename "$path")"); done
fi
declare -A path_of
for path in "${all[@]}"; do path_of[$(basename "$path")]=$path; done
for t in "${targets[@]}"; do
  [ -n "${path_of[$t]:-}" ] || { echo "fuzz.sh: no fuzz target $t (--list shows them)" >&2; exit 2; }
done
if [ $list_only = 1 ]; then printf '%s\n' "${targets[@]}"; exit 0; fi

build_targets=("${targets[@]}")
for t in "${targets[@]}"; do
  case $t in fuzz_image_*) build_targets+=(make_image_seeds); break ;; esac
done
cmake --build "$build" -j"$jobs" --target "${build_targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0

found=0
for t in "${targets[@]}"; do
  path=${path_of[$t]}
  folder=$(dirname "$path")  # fuzz/FOLDER
  work="$build/fuzz-corpus/$t"
  artifacts="$build/fuzz-artifacts/$t"
  malformed="tests/malformed/$t"
  mkdir -p "$work" "$artifacts"
  seeds=()
  # A folder of several targets keeps one corpus each (corpus/NAME without "fuzz_").
  if [ -d "$folder/corpus/${t#fuzz_}" ]; then seeds+=("$folder/corpus/${t#fuzz_}")
  elif [ -d "$folder/corpus" ]; then seeds+=("$folder/corpus"); fi
  if [[ $t == fuzz_image_* ]]; then
    kind=${t#fuzz_image_}
    [ -d "$build/image-seeds/$kind" ] || "$build/fuzz/images/make_image_seeds" "$build/image-seeds"
    seeds+=("$build/image-seeds/$kind")
  fi
  [ -d "$malformed" ] && seeds+=("$malformed")
  echo "== $t: ${seconds} s =="
  # Fork mode keeps fuzzing after a finding, so one run collects every fault it meets.
  # Each finding is written to the artifacts folder; the exit status says nothing more.
  "$build/$path" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "${seeds[@]}" >"$build/fuzz-artifacts/$t.log" 2>&1 || true
  tail -n 3 "$build/fuzz-artifacts/$t.log"
  for f in "$artifacts"/crash-* "$artifacts"/timeout-* "$artifacts"/oom-* "$artifacts"/leak-*; do
    [ -f "$f" ] || continue
    kind=$(basename "$f" | cut -d- -f1)
    name="$kind-$(sha1sum "$f" | cut -c1-16)"
    if [ ! -f "$malformed/$name" ]; then
      mkdir -p "$malformed"
      cp "$f" "$malformed/$name"
      echo "new finding: $malformed/$name (log: $build/fuzz-artifacts/$t.log)"
      found=1
    fi
    rm -f "$f"
  done
done
exit $found
