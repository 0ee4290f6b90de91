#!/usr/bin/env bash
# Builds KOROMI and runs every test twice: once with warnings as errors, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Installs what it needs first (as root
# on a fresh Debian 12). Usage: scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${KOROMI_JOBS:-2}

bash scripts/install-deps.sh
bash scripts/check-platform-includes.sh

echo "== build with warnings as errors (build-test) =="
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOROMI_WERROR=ON
cmake --build build-test -j"$jobs"
(cd build-test && ctest --output-on-failure -j"$jobs" --timeout 600)

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOROMI_SANITIZE=ON -DKOROMI_BENCH=OFF
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
(cd build-asan && ctest --output-on-failure -j"$jobs" --timeout 900)
