#!/usr/bin/env bash
# Generates the small test videos the suites decode with the real ffmpeg, from
# ffmpeg's lavfi sources only (a few KB each).
#
#   make_videos.sh <outdir> [name...]     (no names: all of them)
#
# Files already in <outdir> are kept, so a build folder caches them; they are
# all made again when this script changes. Runs from parallel test processes
# are serialised with a lock, and each file appears under its final name only
# when complete.
#
# Adding a video: write a function gen_<name> that writes the file named by its
# first argument, and add one line "<name> <file name>" to VIDEOS.
#
# Picture conventions shared with the tests:
# - "index" pictures carry their frame number N in binary as 8 vertical
#   stripes, stripe s (s = 0 at the left) white when bit s of N is set. The
#   lossless ones also have green = N mod 256 and blue = 77 in every pixel.
set -euo pipefail

VIDEOS=(
  "index index.mkv"            # lossless, 64x36, 25 fps, 50 frames
  "dvr43 dvr43.mp4"            # 128x72 with a 96x72 (4:3) picture between black side bars
  "quad quad.mkv"              # 2x2 lanes, 129x73 (odd), one flat colour per quarter, lossless
  "nodur nodur.mkv"            # 30000/1001 fps, no stream duration or frame count, lossless index
  "vfr vfr.mkv"                # variable frame rate: 10 frames 40 ms apart, then 20 frames 100 ms apart
  "late late.ts"               # timestamps start late (audio from ~11.37 s, video 0.5 s later)
  "rotated rotated.mp4"        # stored 64x36, left half red, right half blue, shown rotated by 90 degrees
  "audio audio.m4a"            # sound only
  "twostreams twostreams.mkv"  # v:0 is the 64x36 lossless index, v:1 a larger default stream
  "tiny tiny.mkv"              # 1x1 pixels, 10 frames, lossless
  "h264mkv h264.mkv"           # H.264 in Matroska with an AAC sound track, 64x36, 25 fps, 1 s
  "h264ts h264.ts"             # H.264 in a transport stream, 64x36, 25 fps, 1 s
  "hevcts hevc.ts"             # H.265 in a transport stream, 64x36, 25 fps, 1 s
  "vp8mkv vp8.mkv"             # VP8 in Matroska (MP4 cannot hold it), 64x36, 25 fps, 1 s
  "vp9mkv vp9.mkv"             # VP9 in Matroska, gray index stripes, 128x72, 25 fps, 2 s, a key frame every 5
)

# Stripe value of the frame number at the current pixel (geq expression).
STRIPES="255*mod(floor(N/pow(2\,floor(X*8/W)))\,2)"
INDEX_RGB="format=rgb24,geq=r='${STRIPES}':g='mod(N\,256)':b='77'"
INDEX_GRAY="format=rgb24,geq=r='${STRIPES}':g='${STRIPES}':b='${STRIPES}'"

ff() { ffmpeg -nostdin -hide_banner -v error -y "$@"; }

gen_index() {
  ff -f lavfi -i "color=c=black:s=64x36:r=25:d=2,${INDEX_RGB}" -c:v ffv1 -pix_fmt bgr0 "$1"
}

gen_dvr43() {
  ff -f lavfi -i "color=c=black:s=96x72:r=25:d=1,format=rgb24,geq=r='140+60*sin(X/6)':g='170+50*cos(Y/5)':b='120+80*sin((X+Y)/9)',pad=128:72:16:0:black" \
    -c:v mpeg4 -q:v 2 -pix_fmt yuv420p "$1"
}

gen_quad() {
  # Lanes 1 to 4 (top left, top right, bottom left, bottom right): red, green,
  # blue, white.
  ff -f lavfi -i "color=c=black:s=129x73:r=25:d=1,format=rgb24,geq=r='if(lt(X\,W/2)*lt(Y\,H/2)+gte(X\,W/2)*gte(Y\,H/2)\,255\,0)':g='if(gte(X\,W/2)*lt(Y\,H/2)+gte(X\,W/2)*gte(Y\,H/2)\,255\,0)':b='if(gte(Y\,H/2)\,255\,0)'" \
    -c:v ffv1 -pix_fmt bgr0 "$1"
}

gen_nodur() {
  ff -f lavfi -i "color=c=black:s=64x36:r=30000/1001:d=1,${INDEX_RGB}" -c:v ffv1 -pix_fmt bgr0 "$1"
}

gen_vfr() {
  ff -f lavfi -i "color=c=black:s=64x36:r=25:d=1.2,${INDEX_RGB},settb=1/1000,setpts='if(lt(N\,10)\,N*0.04\,0.4+(N-10)*0.1)/TB'" \
    -fps_mode passthrough -c:v ffv1 -pix_fmt bgr0 "$1"
}

gen_late() {
  ff -f lavfi -i "sine=f=440:d=3:r=8000" -itsoffset 0.5 -f lavfi -i "color=c=black:s=64x36:r=25:d=2,${INDEX_GRAY}" \
    -map 1:v -map 0:a -c:v mpeg2video -q:v 2 -g 10 -pix_fmt yuv420p -c:a mp2 -b:a 32k -output_ts_offset 10 "$1"
}

gen_rotated() {
  ff -f lavfi -i "color=c=black:s=64x36:r=25:d=1,format=rgb24,geq=r='if(lt(X\,W/2)\,255\,0)':g='0':b='if(lt(X\,W/2)\,0\,255)'" \
    -c:v mpeg4 -q:v 2 -pix_fmt yuv420p "$1"
  # This ffmpeg writes no rotation into MP4 files itself, so the track header's
  # display matrix is set to a 90 degree rotation {0, 1, 0; -1, 0, 0; 0, 0, 1}.
  # The matrix sits 40 bytes after the version/flags word following "tkhd".
  local at
  at=$(grep -obUa tkhd "$1" | head -n 1 | cut -d: -f1)
  printf '\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x40\x00\x00\x00' |
    dd of="$1" bs=1 seek=$((at + 44)) conv=notrunc status=none
  ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 "$1" | grep -q 90 ||
    { echo "make_videos: rotation not set in $1" >&2; return 1; }
}

gen_audio() {
  ff -f lavfi -i "sine=f=440:d=0.5" -c:a aac -b:a 32k "$1"
}

gen_twostreams() {
  ff -f lavfi -i "color=c=black:s=64x36:r=25:d=1,${INDEX_RGB}" -f lavfi -i "color=c=white:s=128x72:r=25:d=1" \
    -map 0:v -map 1:v -c:v ffv1 -pix_fmt bgr0 -disposition:v:0 0 -disposition:v:1 default "$1"
}

gen_tiny() {
  ff -f lavfi -i "color=c=0x336699:s=2x2:r=25:d=0.4,scale=1:1" -c:v ffv1 -pix_fmt bgr0 "$1"
}

gen_h264mkv() {
  ff -f lavfi -i "color=c=black:s=64x36:r=25:d=1,${INDEX_GRAY}" -f lavfi -i "sine=f=440:d=1" -map 0:v -map 1:a \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 32k "$1"
}

gen_h264ts() {
  ff -f lavfi -i "color=c=black:s=64x36:r=25:d=1,${INDEX_GRAY}" -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$1"
}

gen_hevcts() {
  ff -f lavfi -i "color=c=black:s=64x36:r=25:d=1,${INDEX_GRAY}" -c:v libx265 -preset ultrafast \
    -x265-params log-level=error -pix_fmt yuv420p "$1"
}

gen_vp8mkv() {
  ff -f lavfi -i "color=c=black:s=64x36:r=25:d=1,${INDEX_GRAY}" -c:v libvpx -b:v 300k -pix_fmt yuv420p "$1"
}

gen_vp9mkv() {
  ff -f lavfi -i "color=c=black:s=128x72:r=25:d=2,${INDEX_GRAY}" -c:v libvpx-vp9 -crf 10 -b:v 0 -g 5 \
    -pix_fmt yuv420p "$1"
}

main() {
  if (($# < 1)); then
    echo "usage: make_videos.sh <outdir> [name...]" >&2
    return 2
  fi
  local out=$1
  shift
  mkdir -p "$out"
  exec 9>"$out/.lock"
  flock 9

  local version
  version=$(cksum <"${BASH_SOURCE[0]}")
  if [[ ! -f "$out/.version" || "$(cat "$out/.version")" != "$version" ]]; then
    local entry
    for entry in "${VIDEOS[@]}"; do
      read -r _ file <<<"$entry"
      rm -f "$out/$file"
    done
    printf '%s\n' "$version" >"$out/.version"
  fi

  local entry name file wanted tmp
  for entry in "${VIDEOS[@]}"; do
    read -r name file <<<"$entry"
    if (($# > 0)); then
      wanted=0
      for w in "$@"; do [[ "$w" == "$name" ]] && wanted=1; done
      ((wanted)) || continue
    fi
    [[ -s "$out/$file" ]] && continue
    tmp="$out/.tmp-$$-$file"
    if ! "gen_$name" "$tmp"; then
      rm -f "$tmp"
      echo "make_videos: could not make $file" >&2
      return 1
    fi
    mv -f "$tmp" "$out/$file"
  done
}

main "$@"
