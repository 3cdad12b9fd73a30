#!/usr/bin/env bash
# Recording benchmarks, each side by side with the tool it is measured
# against, in one run:
#   GIF size   the demo and 500 frames of random dots at 40 ms, recorded on
#              the virtual clock, against gifsicle -O3 run on the very same
#              GIF (target: glowreel's file at most 1.0x gifsicle's);
#              the PNG of the demo's last picture against optipng -o2.
#   GIF time   a 5,000-frame script recorded with GLOWREEL_CLOCK=virtual,
#              against ffmpeg making a 512x256 GIF of the same frames
#              (target: glowreel at least 3x faster).
# Usage: bench/recording.sh [GLOWREEL_BINARY]   (default: build/glowreel)
# Needs gifsicle, optipng, ffmpeg and perl (scripts/install-deps.sh bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
glowreel=$(realpath "${1:-$root/build/glowreel}")
[ -x "$glowreel" ] || { echo "bench: no program at $glowreel; build it first" >&2; exit 1; }
for tool in gifsicle optipng ffmpeg perl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

size() { stat -c %s "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
verdict() { awk -v v="$1" -v op="$2" -v t="$3" 'BEGIN { ok = op == "<=" ? v <= t : v >= t; print ok ? "meets" : "MISSES" }'; }

record() {  # record SCRIPT_DIR GIF [PNG]: the script ani.txt on the virtual clock
  local port="gif:$2"
  [ -n "${3:-}" ] && port="$port+png:$3"
  (cd "$1" && GLOWREEL_CLOCK=virtual GLOWREEL_PORT="$port" "$glowreel" ani.txt >/dev/null)
}

# Random dots: 500 frame files, the same every run (perl's generator, seeded).
mkdir "$work/noise"
head -c 62 "$root/examples/frames/000.bmp" >"$work/noise/header"
(cd "$work/noise" && perl -e 'srand(12); open H, "<", "header" or die; binmode H; read H, $h, 62;
  for $i (0..499) { open F, ">", sprintf("%03d.bmp", $i) or die; binmode F;
  print F $h, pack("C*", map { int(rand(256)) } 1..1024); close F }')
(cd "$work/noise" && { echo 1; echo 40; ls [0-9]*.bmp; } >ani.txt)

echo "GIF size (bytes; glowreel's file / gifsicle -O3 on the same file, target <= 1.0)"
for name in demo noise; do
  dir=$root/examples
  [ "$name" = noise ] && dir=$work/noise
  record "$dir" "$work/$name.gif" "$work/$name.png"
  gifsicle -O3 "$work/$name.gif" -o "$work/$name-O3.gif"
  mine=$(size "$work/$name.gif") theirs=$(size "$work/$name-O3.gif")
  r=$(ratio "$mine" "$theirs")
  printf '  %-6s glowreel %9d   gifsicle -O3 %9d   ratio %s  %s\n' "$name" "$mine" "$theirs" "$r" "$(verdict "$r" "<=" 1.0)"
done
echo "PNG size of the last picture (bytes; glowreel / optipng -o2 on the same file)"
for name in demo noise; do
  optipng -quiet -o2 -out "$work/$name-o2.png" "$work/$name.png"
  mine=$(size "$work/$name.png") theirs=$(size "$work/$name-o2.png")
  printf '  %-6s glowreel %9d   optipng -o2  %9d   ratio %s\n' "$name" "$mine" "$theirs" "$(ratio "$mine" "$theirs")"
done

# 5,000 frames: the demo's frames over and over, named in sequence so that
# ffmpeg reads the very same files.
mkdir "$work/long"
frames=("$root"/examples/frames/*.bmp)
for ((i = 0; i < 5000; ++i)); do ln -s "${frames[i % ${#frames[@]}]}" "$(printf '%s/long/%05d.bmp' "$work" "$i")"; done
(cd "$work/long" && { echo 1; echo 40; ls [0-9]*.bmp; } >ani.txt)
echo "Recording 5,000 frames at 40 ms as a 512x256 GIF (seconds, target: glowreel >= 3x faster)"
start=$(now)
record "$work/long" "$work/long.gif"
mine=$(seconds "$start" "$(now)")
start=$(now)
ffmpeg -v error -nostdin -y -framerate 25 -i "$work/long/%05d.bmp" -vf scale=512:256:flags=neighbor "$work/long-ffmpeg.gif"
theirs=$(seconds "$start" "$(now)")
r=$(ratio "$theirs" "$mine")
printf '  glowreel %.2f s (%d bytes)   ffmpeg %.2f s (%d bytes)   glowreel %sx faster  %s\n' "$mine" \
  "$(size "$work/long.gif")" "$theirs" "$(size "$work/long-ffmpeg.gif")" "$r" "$(verdict "$r" ">=" 3)"
