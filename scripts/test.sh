#!/usr/bin/env bash
# Installs, builds and runs every test: the native suites, the wasm module's
# import guard and the short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install.sh
./scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
