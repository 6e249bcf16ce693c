#!/usr/bin/env bash
# Runs a built libFuzzer binary for a number of seconds on a fresh temporary
# corpus seeded with a few small documents. Builds nothing.
#   json/fuzz/run.sh <fuzz-binary> [seconds]   (default 20)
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

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"

i=0
for seed in \
  '{"name": "t", "version": 13, "gates": [{"id": "g1", "enabled": true}]}' \
  '[1, -0, 2.5e-7, 1e400, -1e400, 9223372036854775808, 0.1]' \
  '{"a": 1, "a": {"b": [], "b": {}}, "\u00e9": "\ud83d\ude00\ud800"}' \
  '"\"\\\/\b\f\n\r\t\u0000"' \
  '[[[[[[[[]]]]]]]]' \
  'null'; do
  printf '%s' "$seed" > "$work/corpus/seed$i"
  i=$((i + 1))
done

# Crash inputs land in the artifacts folder; keep them when the run fails.
status=0
"$binary" -max_total_time="$seconds" -artifact_prefix="$work/artifacts/" \
  -print_final_stats=1 "$work/corpus" || status=$?
if [[ $status -ne 0 ]]; then
  keep=$(mktemp -d "${TMPDIR:-/tmp}/qx-fuzz-artifacts.XXXXXX")
  cp -a "$work/artifacts/." "$keep/" 2>/dev/null || true
  echo "fuzzing failed (status $status); crash inputs kept in $keep" >&2
fi
exit $status
