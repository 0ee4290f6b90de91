#!/usr/bin/env bash
# Builds the engine and the sample game and runs it: in a window when there is a display,
# otherwise headless for a few seconds of frames. Installs what it needs first (as root on
# a fresh Debian 12). Usage: scripts/run-demo.sh [GAME_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KOROMI_JOBS:-2}

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOROMI_TESTS=OFF -DKOROMI_BENCH=OFF
cmake --build build -j"$jobs" --target koromi kmconfig sample_game

game=${1:-build/examples/minimal}
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-demo: running $game in a window (close it to end)"
  exec build/bin/koromi "$game"
else
  echo "run-demo: no display; running $game headless for 300 frames"
  exec build/bin/koromi --headless --frames 300 "$game"
fi
