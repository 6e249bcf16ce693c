#!/usr/bin/env bash
# Installs, builds and runs every test: the native suites (with the wasm
# module's import and export checks, the end-to-end judging chain on
# generated video and the real window showing the real page), the page's
# node tests and its browser tests in Debian's chromium, short runs of the
# fuzzers under AddressSanitizer, then the Windows form of qx-cli under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install.sh
./scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600

# The page: pure logic and shell checks in node, then the built page in chromium.
(cd web && node scripts/unit-tests.mjs ../build/web/unit-tests)
(cd web && timeout 1500 node scripts/browser-tests.mjs ../build/web/dist)

# Fuzzers: clang with libFuzzer, address and undefined-behaviour sanitizers.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQX_FUZZ=ON -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=OFF -DQX_BUILD_WASM=OFF \
  -DQX_MODULES="platform;core;json;track" >/dev/null
cmake --build build-fuzz --target qx_json_fuzz qx_track_fuzz qx_job_fuzz
seconds=${QX_FUZZ_SECONDS:-20}
scripts/fuzz.sh build-fuzz/json/qx_json_fuzz "$seconds" json/fuzz/seeds
scripts/fuzz.sh build-fuzz/track/qx_track_fuzz "$seconds" json/fuzz/seeds
scripts/fuzz.sh build-fuzz/core/qx_job_fuzz "$seconds" core/fuzz/seeds 8192

# The Windows form of qx-cli, cross-built and run under wine.
./scripts/test_windows.sh
echo "all tests passed"
