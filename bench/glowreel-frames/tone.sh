#!/usr/bin/env bash
# How recognisable, how bright and how steady glowreel-frames' pictures are
# in each tone, against PIL, ImageMagick and ffmpeg's paletteuse, on sample
# pictures and clips from Debian's packages (tone.py says what it measures).
# Given PICTURE.png, also writes the side-by-side picture (docs/tone.png).
#   bench/glowreel-frames/tone.sh [GLOWREEL_FRAMES] [PICTURE.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$root/build/glowreel-frames}
[ -x "$program" ] || { echo "tone.sh: no $program; build it first (cmake --build build --target glowreel-frames)" >&2; exit 1; }
for need in /usr/lib/python3/dist-packages/skimage/data/astronaut.png \
            /usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg \
            /usr/share/doc/opencv-doc/examples/data/Megamind.avi /usr/bin/convert /usr/bin/ffmpeg; do
  [ -e "$need" ] || { echo "tone.sh: no $need; scripts/install-deps.sh bench installs it" >&2; exit 1; }
done
exec /usr/bin/python3 "$root/bench/glowreel-frames/tone.py" "$program" ${2:+"$2"}
