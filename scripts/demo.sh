#!/usr/bin/env bash
# The main job on a built-in default: install, build, then run the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install.sh
./scripts/build.sh
./build/core/qx_bench --benchmark_min_time=0.2
