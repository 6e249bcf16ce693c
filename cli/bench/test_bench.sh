#!/usr/bin/env bash
# What judging costs a `qx-cli test` scan: the wall time of `qx-cli test` on a
# 60 s 1920x1080 60 fps quad race (6 gates per lane, every gate's pool full at
# 15 sample sets) against the same ffmpeg command read by a minimal pipe
# reader, plus qx-cli's peak memory on that video and on its first 20 s (a
# frame loop holding a fixed number of frames keeps the two alike). The
# minimal reader is also timed with the frame-time pass `test` needs (one
# ffprobe over every frame) running beside it, which is how qx-cli runs it.
#
#   cli/bench/test_bench.sh --build BUILD_DIR [--work DIR] [--runs N] [--sets S]
#
# BUILD_DIR holds qx-cli, qx_course_video and qx_decode_bench (the qx_cli_bench
# target builds them and runs this). The course videos and the sampled track
# are made once and kept in DIR (default BUILD_DIR/cli/bench); the timed runs
# take turns N times (default 2) and the medians are compared. --sets samples
# only the first S laps of each gate (default 15, a full pool), to see the frame
# loop where the judging is cheaper than the decoding.
set -euo pipefail

usage() {
  echo "usage: $0 --build BUILD_DIR [--work DIR] [--runs N] [--sets S]" >&2
  exit 2
}

build="" work="" runs=2 sets=15
while (($#)); do
  case "$1" in
    --build) build=${2:-}; shift 2 || usage ;;
    --work) work=${2:-}; shift 2 || usage ;;
    --runs) runs=${2:-}; shift 2 || usage ;;
    --sets) sets=${2:-}; shift 2 || usage ;;
    *) usage ;;
  esac
done
[[ -n "$build" && "$runs" =~ ^[1-9][0-9]?$ && "$sets" =~ ^[1-9][0-9]?$ ]] && ((sets <= 15)) || usage
build=$(cd "$build" && pwd)
work=${work:-$build/cli/bench}
mkdir -p "$work"
work=$(cd "$work" && pwd)

cli=$build/cli/qx-cli
gen=$build/tools/qx_course_video
decode_bench=$build/host/qx_decode_bench
for exe in "$cli" "$gen" "$decode_bench"; do
  [[ -x "$exe" ]] || { echo "missing $exe (build qx-cli, qx_course_video and qx_decode_bench)" >&2; exit 1; }
done

# Six gates, 2.2 s apart: a lap takes 13.2 s (lanes 2-4 a little longer).
# The quad race flies 4 laps (lane 4 only one), about 61 s in all; the
# single-lane recording flies 15 laps at the quad's lane size, one crossing of
# every gate per lap, so each gate's pool can take its full 15 sets.
course=(--gates 6 --seconds-per-gate 2.2 --fps 60 --lane-size 960x540)
quad_args=(--layout quad --laps 4 "${course[@]}")
single_args=(--layout single --laps 15 "${course[@]}")

# Makes NAME.mp4 and NAME.json with the generator unless they exist from the
# same arguments. Rendering is slow at this size (the first run spends some 20
# to 25 minutes on the two videos, side by side), so the videos are kept.
make_video() {
  local name=$1
  shift
  local stamp="$work/$name.args"
  if [[ -f "$work/$name.mp4" && -f "$work/$name.json" && -f "$stamp" && "$(cat "$stamp")" == "$*" ]]; then
    return 0
  fi
  rm -f "$work/$name.mp4" "$work/$name.json" "$stamp"
  "$gen" --out "$work/$name.part.mp4" --info "$work/$name.part.json" "$@"
  mv "$work/$name.part.json" "$work/$name.json"
  mv "$work/$name.part.mp4" "$work/$name.mp4"
  echo "$*" > "$stamp"
}

echo "== course videos (in $work)"
make_video quad "${quad_args[@]}" &
quad_job=$!
make_video single "${single_args[@]}" &
single_job=$!
wait "$quad_job"
wait "$single_job"
quad=$work/quad.mp4
single=$work/single.mp4
seconds=$(grep -o '"seconds":[0-9.]*' "$work/quad.json" | cut -d: -f2)
echo "quad race: $quad (1920x1080, 60 fps, $seconds s)"
echo "sampling video: $single ($(grep -o '"seconds":[0-9.]*' "$work/single.json" | cut -d: -f2) s, one lane)"

# Crossing times of one gate (0-based) in the single-lane video, laps 0..sets-1.
crossings_of() {
  grep -o "{\"gate\":$1,\"lap\":[0-9]*,\"t\":[0-9.]*}" "$work/single.json" |
    sed 's/.*"lap":\([0-9]*\),"t":\([0-9.]*\)}/\1 \2/' |
    while read -r lap t; do ((lap < sets)) && echo "$t"; done || true
}

echo "== track: 6 gates, $sets sample sets each (15 fill a pool)"
export LOCALAPPDATA="$work/data"  # qx-cli's data folder stays inside the work folder
tracks=$work/tracks
track=bench6
rm -rf "$tracks" "$LOCALAPPDATA"
mkdir -p "$tracks" "$LOCALAPPDATA"
cat > "$tracks/$track.race" <<'TRACK'
{
  "name": "bench6",
  "version": 13,
  "gates": [
    {"id": "g1", "label": "起点门", "kind": "both", "enabled": true},
    {"id": "g2", "label": "二号门", "kind": "middle", "enabled": true},
    {"id": "g3", "label": "三号门", "kind": "middle", "enabled": true},
    {"id": "g4", "label": "四号门", "kind": "middle", "enabled": true},
    {"id": "g5", "label": "五号门", "kind": "middle", "enabled": true},
    {"id": "g6", "label": "六号门", "kind": "middle", "enabled": true}
  ]
}
TRACK
for g in 0 1 2 3 4 5; do
  at=()
  while read -r t; do at+=(--at "$t"); done < <(crossings_of "$g")
  out=$("$cli" sample "$track" --dir "$tracks" --video "$single" --gate "g$((g + 1))" "${at[@]}" --no-thumb) || {
    echo "$out" >&2
    exit 1
  }
  echo "g$((g + 1)): $((${#at[@]} / 2)) crossings sampled;$(grep '门模板' <<<"$out" | tail -1)"
done

# Wall seconds of a command (bash's own clock), its output to $out_file.
wall_of() {
  local t0=$EPOCHREALTIME
  "$@" > "$out_file"
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

# qx-cli finds ffmpeg on PATH; a shim there notes when each ffmpeg starts, so
# the frame loop (the scan's ffmpeg start to qx-cli's exit) can be told apart
# from what comes before it (the probe; the scan's ffmpeg starts then, and the
# track loading and set-up run beside its first frames, see the phases).
real_ffmpeg=$(command -v ffmpeg)
shim=$work/shim
mkdir -p "$shim"
printf '#!/bin/sh\necho "$(date +%%s.%%N) $*" >> "%s"\nexec "%s" "$@"\n' "$work/ffmpeg-starts.log" "$real_ffmpeg" \
  > "$shim/ffmpeg"
chmod +x "$shim/ffmpeg"

# The phases qx-cli notes (QX_PHASE_TIMES), in the order they end: the
# video probed, the track read, the session built, ffprobe's frame times
# taken, the first frame judged, the scan's end; each in seconds since qx-cli
# started.
phases=(probe track session frame-times first-frame scan)

# Runs qx-cli test (extra arguments appended) and writes "wall scan rss" to
# $measure_file: wall and frame-loop seconds, and qx-cli's own peak RSS in KiB
# (its VmHWM, polled; /usr/bin/time -v would report the largest process of the
# tree, which is ffmpeg decoding 1080p), and the phase times to $phase_file
# (one line, in the order of $phases; "-" for a phase not noted).
measure_test() {
  local rss=0 v
  rm -f "$work/ffmpeg-starts.log" "$work/phases.log"
  local t0=$EPOCHREALTIME
  QX_PHASE_TIMES="$work/phases.log" PATH="$shim:$PATH" \
    "$cli" test "$track" --dir "$tracks" --video "$quad" --lanes 4 --json "$@" \
    > "$out_file" 2> "$work/test.err" &
  local pid=$!
  while kill -0 "$pid" 2> /dev/null; do
    v=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2> /dev/null || true)
    [[ -n "$v" ]] || break  # exited (a zombie has no memory left to report)
    rss=$v
    sleep 0.1
  done
  wait "$pid"
  local t1=$EPOCHREALTIME
  local scan_start
  scan_start=$(awk '/rawvideo/ {print $1; exit}' "$work/ffmpeg-starts.log")
  awk -v a="$t0" -v b="$t1" -v s="$scan_start" -v r="$rss" 'BEGIN { printf "%.3f %.3f %d\n", b - a, b - s, r }' \
    > "$measure_file"
  local line=() p
  for p in "${phases[@]}"; do
    line+=("$(awk -v p="$p" '$1 == p { v = $2 } END { print v == "" ? "-" : v }' "$work/phases.log" 2> /dev/null || echo -)")
  done
  echo "${line[*]}" > "$phase_file"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "== timing ($runs run(s) each, taking turns)"
cat "$quad" > /dev/null  # the file in the page cache for every run alike
out_file=$work/test.json
measure_file=$work/measure.txt
phase_file=$work/phase-times.txt
# The frame-time pass `test` needs (one ffprobe decoding every frame) beside
# the minimal reader: the transport alone, as the command must run it.
probe_args=(-v error -select_streams v:0 -show_entries frame=pts_time -of default=noprint_wrappers=1:nokey=1 "$quad")
with_probe() {
  local t0=$EPOCHREALTIME
  ffprobe "${probe_args[@]}" > /dev/null &
  local probe=$!
  "$decode_bench" --video "$quad" --mode minimal --runs 1 --seconds-only > /dev/null
  wait "$probe"
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
minimal=() probed=() tests=() scans=() rss=()
: > "$work/phase-runs.txt"
for ((i = 1; i <= runs; i++)); do
  m=$("$decode_bench" --video "$quad" --mode minimal --runs 1 --seconds-only)
  mp=$(with_probe)
  measure_test
  read -r t scan r < "$measure_file"
  cat "$phase_file" >> "$work/phase-runs.txt"
  minimal+=("$m") probed+=("$mp") tests+=("$t") scans+=("$scan") rss+=("$r")
  echo "run $i: minimal reader $m s (with the frame-time pass beside it $mp s) · qx-cli test $t s" \
    "(frame loop $scan s) · peak RSS $r KiB"
done
out_file=$work/test-20s.json
measure_test --to 20
read -r t_short _ rss_short < "$measure_file"
out_file=/dev/null
probe_s=$(wall_of ffprobe "${probe_args[@]}")

m_med=$(printf '%s\n' "${minimal[@]}" | median)
mp_med=$(printf '%s\n' "${probed[@]}" | median)
t_med=$(printf '%s\n' "${tests[@]}" | median)
s_med=$(printf '%s\n' "${scans[@]}" | median)
rss_max=$(printf '%s\n' "${rss[@]}" | sort -n | tail -1)
# The judging itself, as qx-cli measures it around every push.
judge=$(tr -d ' \n' < "$work/test.json" | grep -o '"judgeMs":{[^}]*}' || true)
avg=$(sed -n 's/.*"avg":\([0-9.]*\).*/\1/p' <<<"$judge")
samples=$(sed -n 's/.*"samples":\([0-9]*\).*/\1/p' <<<"$judge")
p95=$(sed -n 's/.*"p95":\([0-9.]*\).*/\1/p' <<<"$judge")
hits=$(tr -d ' \n' < "$work/test.json" | grep -o '"hits":\[[^]]*\]' | grep -o '"atMs"' | wc -l || true)
truth=$(grep -o '"gate":[0-9]*,"lap"' "$work/quad.json" | wc -l)

echo
echo "== qx-cli test, 4 lanes x 6 gates, ${sets} sets per gate, ${seconds} s quad at 1080p60"
printf '%-40s %10s\n' "minimal reader (median)" "$m_med s"
printf '%-40s %10s\n' "qx-cli test --json (median)" "$t_med s"
awk -v t="$t_med" -v m="$m_med" 'BEGIN {
  r = t / m; printf "%-40s %10.3fx  (%+.1f%%; target at most +10%%: %s)\n", "ratio test / minimal reader", r, (r - 1) * 100, r <= 1.10 ? "met" : "NOT met" }'
awk -v t="$t_med" -v mp="$mp_med" 'BEGIN {
  printf "%-40s %10.3f s\n", "reader + frame-time pass beside (median)", mp
  r = t / mp; printf "%-40s %10.3fx  (%+.1f%%: judging, track loading and set-up)\n", "ratio test / that", r, (r - 1) * 100 }'
awk -v s="$s_med" -v t="$t_med" -v m="$m_med" -v p="$probe_s" 'BEGIN {
  printf "%-40s %10.3f s\n", "  before the scan ffmpeg starts", t - s
  printf "%-40s %10s s  (the same command run alone; in qx-cli it runs beside loading and scanning)\n", "  ffprobe frame times", p
  r = s / m; printf "%-40s %10.3f s\n", "  frame loop (scan ffmpeg start to exit)", s
  printf "%-40s %10.3fx  (%+.1f%%)\n", "ratio frame loop / minimal reader", r, (r - 1) * 100 }'

# Each phase's median end, and how long it took after the one before it (the
# first-frame wait follows the session build and the frame-time pass, which
# run side by side with the decoding).
echo "  phases of qx-cli test (median end since qx-cli started, and after the previous phase):"
awk -v names="${phases[*]}" '
  { for (k = 1; k <= NF; k++) if ($k != "-") { n[k]++; v[k, n[k]] = $k } }
  END {
    split(names, name, " ")
    prev = 0
    for (k = 1; k <= length(name); k++) {
      if (!n[k]) { printf "    %-34s %10s\n", name[k], "-"; continue }
      m = n[k]
      for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (v[k, j] < v[k, i]) { t = v[k, i]; v[k, i] = v[k, j]; v[k, j] = t }
      med = m % 2 ? v[k, (m + 1) / 2] : (v[k, m / 2] + v[k, m / 2 + 1]) / 2
      printf "    %-34s %8.3f s  (+%.3f s)\n", name[k], med, med - prev
      prev = med
    }
  }' "$work/phase-runs.txt"

if [[ -n "$avg" ]]; then
  awk -v a="$avg" -v n="$samples" -v p="$p95" 'BEGIN {
    printf "%-40s %10.2f s  (%s frames, avg %.3f ms, p95 %.1f ms)\n", "  judging inside the frame loop (CPU)", a * n / 1000, n, a, p }'
fi
echo "hits reported: $hits (true crossings in the video: $truth)"
printf '%-40s %10s\n' "peak RSS qx-cli, whole video" "$((rss_max / 1024)) MiB"
printf '%-40s %10s\n' "peak RSS qx-cli, --to 20 (${t_short} s)" "$((rss_short / 1024)) MiB"
