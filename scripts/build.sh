#!/usr/bin/env bash
# Configures and builds everything into build/ (native programs, tests, the
# benchmark, the wasm judge core module, then the page into build/web/dist,
# which quorvex embeds; the page build is a CMake target, so a plain
# `cmake --build build` keeps it current too).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${QX_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build -j"$(nproc)"
