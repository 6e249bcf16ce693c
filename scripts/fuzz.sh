#!/usr/bin/env bash
# Runs a built libFuzzer binary for a number of seconds on a fresh temporary
# corpus seeded with the files of a seed folder. Builds nothing.
#   scripts/fuzz.sh <fuzz-binary> <seconds> <seed-folder> [max-len]
set -euo pipefail

if [[ $# -lt 3 || $# -gt 4 ]]; then
  echo "usage: $0 <fuzz-binary> <seconds> <seed-folder> [max-len]" >&2
  exit 2
fi
binary=$1 seconds=$2 seeds=$3 max_len=${4:-}
if [[ ! -x "$binary" ]]; then
  echo "not an executable: $binary" >&2
  exit 2
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -eq 0 ]]; then
  echo "seconds must be a positive whole number: $seconds" >&2
  exit 2
fi
if [[ ! -d "$seeds" ]]; then
  echo "not a folder: $seeds" >&2
  exit 2
fi
if [[ -n "$max_len" ]] && ! [[ "$max_len" =~ ^[1-9][0-9]*$ ]]; then
  echo "max-len must be a positive whole number: $max_len" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
cp -- "$seeds"/* "$work/corpus/"

# Crash inputs land in the artifacts folder; keep them when the run fails.
status=0
"$binary" -max_total_time="$seconds" ${max_len:+-max_len="$max_len"} -artifact_prefix="$work/artifacts/" \
  -print_final_stats=1 "$work/corpus" || status=$?
if [[ $status -ne 0 ]]; then
  keep=$(mktemp -d "${TMPDIR:-/tmp}/qx-fuzz-artifacts.XXXXXX")
  cp -a "$work/artifacts/." "$keep/" 2>/dev/null || true
  echo "fuzzing failed (status $status); crash inputs kept in $keep" >&2
fi
exit $status
