#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running KOROMI needs.
# Idempotent: packages already present are left alone and apt is not touched at all.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev                 # fuzz targets (libFuzzer) and sanitizer runtimes
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev                              # windows, events, message boxes, audio output
  libx11-dev libxext-dev                   # window shapes on X displays (the shape extension)
  zlib1g-dev libdeflate-dev libsnappy-dev  # archive entries, saved data
  libspng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libpng-dev
  libfreetype-dev libfontconfig-dev fonts-ipafont-gothic fonts-dejavu-core
  libpixman-1-dev liblua5.4-dev            # benchmark peers
  libvorbis-dev libogg-dev libsndfile1-dev  # sound decoding
  libtheora-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev  # movies
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libgbm-dev  # the GPU path (llvmpipe without a GPU)
  ccache                                   # repeated builds
  xdg-user-dirs xdg-utils                  # the documents folder; opening a file or page with its program
  xvfb xauth                               # the test that runs a real window on a virtual display
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
