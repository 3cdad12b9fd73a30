#!/usr/bin/env bash
# Frames converted per second by glowreel-frames and, side by side in the
# same run, by the ffmpeg command that does the closest thing, on a 640x360
# 30 fps test video of 20 s (600 frames). Best of RUNS (default 5) each.
#   bench/frames/run.sh [GLOWREEL_FRAMES] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$root/build/glowreel-frames}
runs=${2:-5}
[ -x "$program" ] || { echo "run.sh: no $program; build it first (cmake --build build --target glowreel-frames)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=30 -t 20 -pix_fmt yuv420p in.mp4
frames=600

best() {  # best wall-clock seconds of $runs runs of "$@", each into a fresh out/
  local best="" t
  for _ in $(seq "$runs"); do
    rm -rf out && mkdir out
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(awk "BEGIN { print $end - $start }")
    if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
  done
  echo "$best"
}

ours=$(best "$program" in.mp4 out --force)
[ "$(ls out | grep -c '\.bmp$')" -gt 0 ] || { echo "run.sh: glowreel-frames wrote nothing" >&2; exit 1; }
theirs=$(best ffmpeg -v error -i in.mp4 -vf scale=128:64 -pix_fmt monob out/%06d.bmp)
printf '%-70s %7.2f s %7.0f frames/s\n' "glowreel-frames in.mp4 out" "$ours" "$(awk "BEGIN { print $frames / $ours }")"
printf '%-70s %7.2f s %7.0f frames/s\n' "ffmpeg -i in.mp4 -vf scale=128:64 -pix_fmt monob out/%06d.bmp" "$theirs" \
  "$(awk "BEGIN { print $frames / $theirs }")"
if awk "BEGIN { exit !($ours <= $theirs) }"; then echo "glowreel-frames is at least as fast"; else
  echo "glowreel-frames is slower"; exit 1; fi
