#!/usr/bin/env bash
# Every kind of content (text, photographs, screenshots, icons, clips) on a
# held-out set from Debian's packages, against PIL, ImageMagick, ffmpeg's
# paletteuse and netpbm's pamditherbw (content.py says what it measures).
# Given --before OLD, another build's defaults are shown beside.
#   bench/glowreel-frames/content.sh [GLOWREEL_FRAMES] [--before OLD] [KIND...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=$root/build/glowreel-frames
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ] && [ -x "$1" ]; then program=$1; shift; fi
[ -x "$program" ] || { echo "content.sh: no $program; build it first (cmake --build build --target glowreel-frames)" >&2; exit 1; }
for need in /usr/share/backgrounds/mate/nature/Storm.jpg /usr/share/doc/valgrind/html/images/kcachegrind_xtree.png \
            /usr/share/doc/nodejs/contributing/doc_img/compare-boxplot.png /usr/share/icons/Tango/scalable/devices/computer.svg \
            /usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf \
            /usr/lib/python3/dist-packages/imageio/resources/images/cockatoo.mp4 \
            /usr/bin/rsvg-convert /usr/bin/tesseract /usr/bin/pamditherbw /usr/bin/convert /usr/bin/ffmpeg; do
  [ -e "$need" ] || { echo "content.sh: no $need; scripts/install-deps.sh bench installs it" >&2; exit 1; }
done
exec /usr/bin/python3 "$root/bench/glowreel-frames/content.py" "$program" "$@"
