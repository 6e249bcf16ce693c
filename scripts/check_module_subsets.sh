#!/usr/bin/env bash
# Every folder subset the README names (-DQX_MODULES="...") configures with
# the default options, and its build plans without a missing rule (ninja -n).
#   scripts/check_module_subsets.sh [work folder]
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$(mktemp -d)}"
mkdir -p "$work"
mapfile -t subsets < <(grep -o 'QX_MODULES="[^"]*"' "$src/README.md" | sed 's/^QX_MODULES="//; s/"$//' | sort -u)
if [ "${#subsets[@]}" -eq 0 ]; then
  echo "no QX_MODULES subset named in README.md" >&2
  exit 1
fi
failed=0
for subset in "${subsets[@]}"; do
  dir="$work/$(echo "$subset" | tr ';' '-')"
  rm -rf "$dir"
  if ! cmake -S "$src" -B "$dir" -G Ninja -DQX_MODULES="$subset" >"$dir.log" 2>&1; then
    echo "FAIL configure QX_MODULES=\"$subset\":" >&2
    grep -A3 'CMake Error' "$dir.log" >&2 || tail -20 "$dir.log" >&2
    failed=1
    continue
  fi
  if ! ninja -C "$dir" -n >"$dir.plan.log" 2>&1; then
    echo "FAIL build plan QX_MODULES=\"$subset\":" >&2
    tail -5 "$dir.plan.log" >&2
    failed=1
    continue
  fi
  echo "ok QX_MODULES=\"$subset\""
done
exit "$failed"
