#!/usr/bin/env bash
# The Windows form of qx-cli: cross-built with mingw-w64 into build-win/, then
# its platform and command-line front tests and one judging run (sample, then
# test, on a small generated course video, with Windows builds of ffmpeg and
# ffprobe) under wine in a throwaway prefix. Needs the native build in build/
# for the course video generator (scripts/test.sh makes it first).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-x86_64.cmake" \
  -DQX_MODULES="platform;core;json;track;host;cli" -DQX_BUILD_BENCH=OFF -DQX_BUILD_WASM=OFF >/dev/null
cmake --build build-win --target qx-cli qx_platform_tests qx_cli_tests qx_cli_records_tests qx_timing_tests qx_ffmpeg_shim

# The tools, exactly as the lock file pins them (npm ci checks each package
# against its integrity hash). They are Windows-only packages, hence --force.
tools=build-win/wintools
mkdir -p "$tools"
cp tools/wintools/package.json tools/wintools/package-lock.json "$tools/"
(cd "$tools" && npm ci --ignore-scripts --force --no-audit --no-fund --loglevel=error >/dev/null)
ffmpeg_exe="$tools/node_modules/@ffmpeg-installer/win32-x64/ffmpeg.exe"
ffprobe_exe="$tools/node_modules/@ffprobe-installer/win32-x64/ffprobe.exe"

work=$(mktemp -d /tmp/qx-win.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
# ctest hangs on the first test unless wine's background services are up.
wineboot -i </dev/null >/dev/null 2>&1
# (a server already up from wineboot answers 2: it stays up all the same)
wineserver -p 2>/dev/null || true
wine cmd /c exit </dev/null >/dev/null 2>&1

ctest --test-dir build-win/platform --output-on-failure --timeout 300
ctest --test-dir build-win/timing --output-on-failure --timeout 300
ctest --test-dir build-win/cli --output-on-failure -j4 --timeout 300

# One judging run: ffmpeg.exe and ffprobe.exe beside qx-cli.exe, as a user
# unpacks them; the data folder in the run's own LOCALAPPDATA. The packaged
# ffmpeg 4.1 predates "-fps_mode": a shim in its place passes the older
# "-vsync" to it.
run=$work/run
mkdir -p "$run/app" "$run/local" "$run/赛道"
cp build-win/cli/qx-cli.exe "$ffprobe_exe" "$run/app/"
cp "$ffmpeg_exe" "$run/app/ffmpeg-real.exe"
cp build-win/cli/qx_ffmpeg_shim.exe "$run/app/ffmpeg.exe"
build/tools/qx_course_video --out "$run/course.mp4" --info "$run/course.json" --layout single --laps 1
track="$run/赛道/链路.race"
printf '%s' '{"name":"链路","version":13,"gates":[{"id":"g1","label":"起点门","kind":"both","enabled":true},{"id":"g2","label":"二号门","kind":"middle","enabled":true},{"id":"g3","label":"三号门","kind":"middle","enabled":true}]}' >"$track"
qx() { LOCALAPPDATA="$(winepath -w "$run/local")" wine "$run/app/qx-cli.exe" "$@"; }
video_w=$(winepath -w "$run/course.mp4")
track_w=$(winepath -w "$track")
qx tools
# The generated course crosses gate g at 2 + 4g seconds on every lap.
for g in 1 2 3; do
  qx sample "$track_w" --video "$video_w" --gate "g$g" --at $((4 * g - 2)) --no-thumb
done
qx test "$track_w" --video "$video_w" --json --dump-scores "$(winepath -w "$run/赛道/分数.jsonl")" >"$run/test.json"
# Chinese names reach the file system as typed.
test -s "$run/赛道/分数.jsonl"
# Every gate finds its crossings of the first lap and the finish again.
node -e '
  const doc = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const info = JSON.parse(require("fs").readFileSync(process.argv[2], "utf8"));
  const crossings = info.lanes[0].crossings;
  if (doc.results.length !== 3) throw new Error("expected 3 gates, got " + doc.results.length);
  doc.results.forEach((r, g) => {
    const truth = crossings.filter((c) => c.gate === g).map((c) => c.t * 1000);
    const hits = r.hits.map((h) => h.atMs);
    const near = truth.length === hits.length && truth.every((t, i) => Math.abs(hits[i] - t) <= 1000 / info.fps + 1e-6);
    if (!near) throw new Error("gate " + (g + 1) + ": hits " + JSON.stringify(hits) + ", crossings " + JSON.stringify(truth));
  });
' "$run/test.json" "$run/course.json"
echo "windows: qx-cli.exe judging run under wine passed"
