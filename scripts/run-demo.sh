#!/usr/bin/env bash
# Builds the engine and the demo game and plays it: in a window when there is a display,
# otherwise headless, driven by a recorded play-through, writing screenshots. Installs
# what it needs first (as root on a fresh Debian 12).
# Usage: scripts/run-demo.sh [GAME_DIR]    (default: the demo game)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${KOROMI_JOBS:-2}

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOROMI_TESTS=OFF -DKOROMI_BENCH=OFF
cmake --build build -j"$jobs" --target koromi kmconfig demo_game

game=${1:-build/examples/demo/game}
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-demo: playing $game in a window (close it to end)"
  exec build/bin/koromi "$game"
fi

if [ $# -gt 0 ]; then
  echo "run-demo: no display; running $game headless for 300 frames"
  exec build/bin/koromi --headless --frames 300 "$game"
fi

shots="$root/build/demo-screenshots"
rm -rf "$shots"
mkdir -p "$shots"
echo "run-demo: no display; playing the demo headless from the title to the ending (festival route)"
build/bin/koromi --headless --frames 3000 --input "$root/examples/demo/input/festival.txt" \
  --screenshot "$shots/frame-%05d.png" --screenshot-every 100 "$game"
count=$(ls "$shots" | wc -l)
echo "run-demo: $count screenshots, one every 100 frames, are in $shots"
echo "run-demo: for example $shots/frame-00700.png (a scene with a sprite and Japanese text) and $shots/frame-01200.png (the choice)"
