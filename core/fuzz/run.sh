#!/usr/bin/env bash
# Runs the job package fuzzer for a number of seconds on a fresh temporary
# corpus seeded with the packages in core/fuzz/seeds (one gate, two lanes with
# learned models, version 1, no gates). Builds nothing.
#   core/fuzz/run.sh <fuzz-binary> [seconds]   (default 20)
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 <fuzz-binary> [seconds]" >&2
  exit 2
fi
binary=$1
seconds=${2:-20}
if [[ ! -x "$binary" ]]; then
  echo "not an executable: $binary" >&2
  exit 2
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -eq 0 ]]; then
  echo "seconds must be a positive whole number: $seconds" >&2
  exit 2
fi
seeds="$(cd "$(dirname "$0")" && pwd)/seeds"

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
cp -- "$seeds"/*.qxjb "$work/corpus/"

# Crash inputs land in the artifacts folder; keep them when the run fails.
status=0
"$binary" -max_total_time="$seconds" -max_len=8192 -artifact_prefix="$work/artifacts/" \
  -print_final_stats=1 "$work/corpus" || status=$?
if [[ $status -ne 0 ]]; then
  keep=$(mktemp -d "${TMPDIR:-/tmp}/qx-fuzz-artifacts.XXXXXX")
  cp -a "$work/artifacts/." "$keep/" 2>/dev/null || true
  echo "fuzzing failed (status $status); crash inputs kept in $keep" >&2
fi
exit $status
