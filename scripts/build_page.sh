#!/usr/bin/env bash
# Builds the page into <build>/web/dist from web/ and the judge core module
# of the native build: npm ci when the lock file changed, the type check,
# then the bundle. CMake runs this before the desktop embeds the page.
#   scripts/build_page.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
mkdir -p "$build/web"

lock_hash="$(sha256sum "$root/web/package-lock.json" | cut -d' ' -f1)"
stamp="$build/web/npm-ci.stamp"
if [[ ! -d "$root/web/node_modules" || "$(cat "$stamp" 2>/dev/null)" != "$lock_hash" ]]; then
  (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$lock_hash" > "$stamp"
fi

(cd "$root/web" && node node_modules/typescript/bin/tsc --noEmit -p tsconfig.json)
# The pure layers again without the DOM library, so the compiler keeps them DOM-free.
(cd "$root/web" && node node_modules/typescript/bin/tsc --noEmit -p tsconfig.pure.json)
node "$root/web/scripts/bundle.mjs" --wasm "$build/core/qx_core.wasm" --out "$build/web/dist"
node "$root/web/scripts/window-test-page.mjs" --out "$build/web/window-test" --page "$build/web/dist"
