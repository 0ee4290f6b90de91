#!/usr/bin/env bash
# Builds KOROMI and runs every test twice: once with warnings as errors, once under
# AddressSanitizer and UndefinedBehaviorSanitizer; then the tests that start threads a
# third time under ThreadSanitizer. Installs what it needs first (as root
# on a fresh Debian 12). Usage: scripts/test.sh
# The inputs fuzzing once found (tests/malformed/) are replayed by both ctest runs. With
# KOROMI_FUZZ_SECONDS=N set, every fuzz target then also runs N seconds (scripts/fuzz.sh;
# a clang build of its own, about 15 minutes on 2 cores the first time): off by default,
# since CI's time is mostly spent.
# KOROMI_BUILD_DIR / KOROMI_ASAN_BUILD_DIR / KOROMI_TSAN_BUILD_DIR / KOROMI_JOBS change the build folders and jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${KOROMI_JOBS:-2}
build=${KOROMI_BUILD_DIR:-build-test}
asan=${KOROMI_ASAN_BUILD_DIR:-build-asan}
tsan=${KOROMI_TSAN_BUILD_DIR:-build-tsan}
# The programs whose tests start threads: the pixel workers, the reader, decoder and
# preloader threads, the whole engine with its sound thread and frame-thread mode
# (shell_tests), the sound thread and the mixer (sound_*), the video decoding thread
# (movie_tests) and the demo played end to end (e2e_tests). The tests that open a real
# window on a virtual X display are left out there: their reports come from inside the X
# and GL libraries, not from the engine (the termination-signal test opens one too).
tsan_targets="graphics_tests data_images_tests archive_test shell_tests sound_tests sound_engine_tests movie_tests e2e_tests"
tsan_dirs="tests/graphics tests/data/images tests/data/archive tests/shell tests/sound tests/movie tests/e2e"
tsan_exclude='_NOT_BUILT|KoromiProgram\.(AReal|ATerminationSignal)'

bash scripts/install-deps.sh
bash scripts/check-platform-includes.sh
bash scripts/check-include-direction.sh

echo "== build with warnings as errors ($build) =="
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOROMI_WERROR=ON
cmake --build "$build" -j"$jobs"
(cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 600)

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer ($asan) =="
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOROMI_SANITIZE=ON -DKOROMI_BENCH=OFF
cmake --build "$asan" -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
(cd "$asan" && ctest --output-on-failure -j"$jobs" --timeout 900)

echo "== tests that run engine threads, under ThreadSanitizer ($tsan) =="
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOROMI_TSAN=ON -DKOROMI_BENCH=OFF
cmake --build "$tsan" -j"$jobs" --target ${tsan_targets}
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
# Only the folders of those programs; other programs there are not built in this tree and
# ctest names them *_NOT_BUILT.
for dir in ${tsan_dirs}; do
  (cd "$tsan/$dir" && ctest --output-on-failure -j"$jobs" --timeout 1500 -E "$tsan_exclude")
done

if [ -n "${KOROMI_FUZZ_SECONDS:-}" ] && [ "${KOROMI_FUZZ_SECONDS}" != 0 ]; then
  echo "== fuzz targets, ${KOROMI_FUZZ_SECONDS} s each =="
  bash scripts/fuzz.sh --seconds "${KOROMI_FUZZ_SECONDS}"
fi
