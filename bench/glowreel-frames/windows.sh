#!/usr/bin/env bash
# glowreel-frames.exe under Wine against the Linux build, side by side in
# one run on the same file: a 640x360 30 fps H.264 test video of 20 s (600
# frames), converted into a fresh OUTDIR. Wine's server is started first and
# kept running (as it is on a desktop, where Windows is always up), and a
# first run of each program is not counted. Each program then runs RUNS
# times (default 5), alternating; the best wall-clock time of each and the
# speed ratio (Linux time / Windows time) are reported.
#   bench/glowreel-frames/windows.sh [--load N] [LINUX_FRAMES] [WINDOWS_FOLDER] [RUNS]
# WINDOWS_FOLDER holds glowreel-frames.exe and its DLLs (default
# build-windows/). --load N keeps N busy loops running meanwhile, for the
# figure on a loaded machine. The target is 0.8 or more.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
load=0
if [ "${1:-}" = --load ]; then load=$2; shift 2; fi
linux=${1:-$root/build/glowreel-frames}
windows=${2:-$root/build-windows}
runs=${3:-5}
[ -x "$linux" ] || { echo "windows.sh: no $linux; build it first (cmake --build build --target glowreel-frames)" >&2; exit 1; }
[ -e "$windows/glowreel-frames.exe" ] ||
  { echo "windows.sh: no $windows/glowreel-frames.exe; build it first (cmake --build build-windows --target glowreel-frames)" >&2; exit 1; }
command -v wine >/dev/null || { echo "windows.sh: no wine (tests/windows/install-deps.sh installs it)" >&2; exit 1; }
linux=$(cd "$(dirname "$linux")" && pwd)/$(basename "$linux")
windows=$(cd "$windows" && pwd)

work=$(mktemp -d)
loaders=()
cleanup() {
  for pid in "${loaders[@]}"; do kill "$pid" 2>/dev/null || true; done
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
wineserver -w  # the server wineboot started ends first, then
wineserver -p  # one that stays up between runs, as Windows does
mkdir -p "$work/bin" && cp "$windows"/glowreel-frames.exe "$windows"/*.dll "$work/bin/"
cd "$work"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=30 -t 20 -c:v libx264 -pix_fmt yuv420p in.mp4
frames=600

for _ in $(seq "$load"); do
  (while :; do :; done) &
  loaders+=($!)
done

TIMEFORMAT='%R'
measure() {  # prints the wall-clock seconds of one run of "$@" into a fresh out/
  rm -rf out
  local t
  t=$({ time "$@" in.mp4 out >/dev/null 2>&1; } 2>&1)
  [ "$(ls out | grep -c '\.bmp$')" -gt 0 ] || { echo "windows.sh: $1 wrote nothing" >&2; exit 1; }
  echo "$t"
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

measure "$linux" >/dev/null
measure wine bin/glowreel-frames.exe >/dev/null
lin="" win=""
for _ in $(seq "$runs"); do
  lin=$(min "$lin" "$(measure "$linux")")
  win=$(min "$win" "$(measure wine bin/glowreel-frames.exe)")
done
awk -v l="$lin" -v w="$win" -v f="$frames" -v n="$load" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  printf "%-40s %6.2f s %5.0f frames/s\n", "Linux glowreel-frames", l, f / l
  printf "%-40s %6.2f s %5.0f frames/s\n", "glowreel-frames.exe under Wine", w, f / w
  printf "ratio %.2f (target 0.8), %d busy loops added, load average %s\n", l / w, n, load
}'
