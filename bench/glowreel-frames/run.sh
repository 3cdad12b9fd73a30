#!/usr/bin/env bash
# Frames converted per second by glowreel-frames and, side by side in the
# same run, by the ffmpeg command that does the closest thing, on a 640x360
# 30 fps test video of 20 s (600 frames). Each command runs RUNS times
# (default 5), alternating; the best wall-clock time and the best CPU time
# (user + system) of each are reported.
#   bench/glowreel-frames/run.sh [GLOWREEL_FRAMES] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$root/build/glowreel-frames}
runs=${2:-5}
[ -x "$program" ] || { echo "run.sh: no $program; build it first (cmake --build build --target glowreel-frames)" >&2; exit 1; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=30 -t 20 -pix_fmt yuv420p in.mp4
frames=600

TIMEFORMAT='%R %U %S'
measure() {  # prints "wall cpu" for one run of "$@" into a fresh out/
  rm -rf out && mkdir out
  local t
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk -v t="$t" 'BEGIN { split(t, f, " "); print f[1], f[2] + f[3] }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

ours_wall="" ours_cpu="" ff_wall="" ff_cpu=""
for _ in $(seq "$runs"); do
  read -r w c < <(measure "$program" in.mp4 out --force)
  [ "$(ls out | grep -c '\.bmp$')" -gt 0 ] || { echo "run.sh: glowreel-frames wrote nothing" >&2; exit 1; }
  ours_wall=$(min "$ours_wall" "$w"); ours_cpu=$(min "$ours_cpu" "$c")
  read -r w c < <(measure ffmpeg -v error -i in.mp4 -vf scale=128:64 -pix_fmt monob out/%06d.bmp)
  ff_wall=$(min "$ff_wall" "$w"); ff_cpu=$(min "$ff_cpu" "$c")
done
row() { awk -v n="$1" -v w="$2" -v c="$3" -v f="$frames" \
  'BEGIN { printf "%-64s %6.2f s %5.0f frames/s   cpu %6.2f s %5.0f frames/s\n", n, w, f / w, c, f / c }'; }
row "glowreel-frames in.mp4 out" "$ours_wall" "$ours_cpu"
row "ffmpeg -i in.mp4 -vf scale=128:64 -pix_fmt monob out/%06d.bmp" "$ff_wall" "$ff_cpu"
if awk -v a="$ours_wall" -v b="$ff_wall" 'BEGIN { exit !(a <= b) }'; then
  echo "glowreel-frames is at least as fast"
else
  echo "glowreel-frames is slower"
  exit 1
fi
