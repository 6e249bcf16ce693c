#!/usr/bin/env bash
# The main job on a built-in demo: install, build, then judge a generated race
# recording end to end with qx-cli. The demo works in build/demo only.
#
# The recording (build/cli/course_videos/course.mp4, made by the build) shows
# one pilot flying three laps of a three-gate course; its first lap crosses the
# gates at 2 s, 6 s and 10 s. The demo sets up a track without templates,
# samples each gate at its first crossing, then times the whole race.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install.sh
./scripts/build.sh

cli=build/cli/qx-cli
video=build/cli/course_videos/course.mp4
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo/tracks" "$demo/data"
export LOCALAPPDATA="$PWD/$demo/data"
cat > "$demo/tracks/演示赛道.race" <<'TRACK'
{
  "name": "演示赛道",
  "version": 13,
  "gates": [
    {"id": "g1", "label": "起点门", "kind": "both", "enabled": true},
    {"id": "g2", "label": "二号门", "kind": "middle", "enabled": true},
    {"id": "g3", "label": "三号门", "kind": "middle", "enabled": true}
  ]
}
TRACK

"$cli" --version
for gate in g1:2 g2:6 g3:10; do
  "$cli" sample 演示赛道 --dir "$demo/tracks" --video "$video" --gate "${gate%%:*}" --at "${gate##*:}" --no-thumb
done
"$cli" run 演示赛道 --dir "$demo/tracks" --video "$video" --laps 3 --require-finish
