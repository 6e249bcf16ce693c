#!/usr/bin/env bash
# Configures and builds everything into build/ (native programs, tests, the
# benchmark and the wasm judge core module).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${QX_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build -j"$(nproc)"
