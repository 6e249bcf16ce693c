#!/usr/bin/env bash
# Installs what building and testing Quorvex needs on Debian 12 (run as root).
# Only missing packages are fetched, so a second run costs a few seconds.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang-14 lld-14 libclang-rt-14-dev
  wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg
  libcurl4-openssl-dev libssl-dev libbrotli-dev libasio-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libxtst-dev xvfb xauth webkit2gtk-driver openbox
  libgstreamer1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav
  openssl iproute2
  chromium fonts-noto-cjk
  g++-mingw-w64-x86-64-posix wine wine64 googletest
)
# The page: node and npm from Debian unless a node is already there; the
# browser tests drive Debian's chromium (never a downloaded browser).
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
