#!/usr/bin/env bash
# Prints what recording costs in the real window under Xvfb: a 1920×1080
# 60 fps picture (a generated video playing in the preview's place) recorded
# by the page's recorder (WebCodecs where the web view's media recorder is
# switched off): the encoder's frame rate, the frames it dropped, and the
# render loop's frame gaps with and without recording.
#   scripts/bench_window_recording.sh [seconds per half, default 5] [read]
# "read" also draws each animation frame's picture to a canvas and reads it
# back, as the judging's input does; on GStreamer 1.22 under Xvfb that read of
# a playing file takes the web process down now and then by itself.
# Needs a build (scripts/build.sh), Xvfb and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-5}"
read=0
[[ "${2:-}" == read ]] && read=1
case "$seconds" in '' | *[!0-9]*) echo "seconds must be a whole number" >&2; exit 2 ;; esac
harness=build/desktop/qx_desktop_harness
pages=build/web/window-test
[[ -x "$harness" && -f "$pages/recording.js" ]] || { echo "no build: run scripts/build.sh first" >&2; exit 1; }

work="$(mktemp -d)"
xvfb_pid="" harness_pid=""
cleanup() {
  [[ -n "$harness_pid" ]] && kill "$harness_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A moving 1080p60 picture of twice the measured time, in the video cache
# (where the page may play files from).
cache="$work/Kelmora/Quorvex/cache"
mkdir -p "$cache"
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=60:duration=$((seconds * 2 + 8))" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$cache/00000000000000b1.mp4"

# A free display number: Xvfb writes it to the descriptor it is given.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 10 -u "$display_fd" display || { echo "Xvfb did not start" >&2; exit 1; }

DISPLAY=":$display" LOCALAPPDATA="$work" QX_PAGE_TEST_DIR="$pages" QX_TEST_MOCK_CAPTURE=1 \
  "$harness" "/__pagetest/recording.html?case=bench&seconds=$seconds&read=$read&video=$cache/00000000000000b1.mp4" >"$work/out" 2>"$work/err" &
harness_pid=$!
limit=$((seconds * 2 + 70))
for ((i = 0; i < limit * 10; i++)); do
  grep -q '^REPORT .*"event":"\(done\|failed\)"' "$work/out" && break
  kill -0 "$harness_pid" 2>/dev/null || break
  sleep 0.1
done
report="$(grep -m1 '^REPORT .*"event":"\(done\|failed\)"' "$work/out" | cut -c8- || true)"
if grep -q 'the web process ended' "$work/err"; then echo "the web process crashed during the benchmark" >&2; fi
[[ -n "$report" ]] || { echo "no report from the page" >&2; tail -5 "$work/err" >&2; exit 1; }
node -e '
const r = JSON.parse(process.argv[1]);
if (r.event !== "done") { console.error(`benchmark failed: ${r.error}`); process.exit(1); }
const x = r.result, row = (name, s) => console.log(
  `${name.padEnd(16)} ${String(s.frames).padStart(5)} frames  gap median ${s.gapMedianMs} ms  p99 ${s.gapP99Ms} ms  max ${s.gapMaxMs} ms` +
  (s.readMedianMs || s.readP99Ms ? `  frame read median ${s.readMedianMs} ms  p99 ${s.readP99Ms} ms` : ""));
console.log(`source           ${x.source}`);
console.log(`encoder          ${x.encoderFps} fps (${x.encodedFrames} frames encoded, ${x.droppedFrames} dropped, ${(x.bytes / 1048576).toFixed(1)} MB)`);
row("render, idle", x.idle);
row("render, record", x.recording);
' "$report"
