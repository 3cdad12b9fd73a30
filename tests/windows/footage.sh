#!/bin/bash
# Prints the path of a clip of real camera footage for the Windows frames
# test: box.mp4 (640x480 H.264, 456 frames) from Debian's opencv-doc, which
# ships it gzipped among its tutorials' pictures. Synthetic sources never
# show the last-bit rounding differences between builds that real footage
# does. The package is fetched once with apt-get download (95 MB, no root
# needed, nothing installed) into the cache beside the Windows libraries:
#   ${GLOWREEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/glowreel}/footage/box.mp4
# and only the clip is kept. Fails with a line on stderr when it cannot.
set -euo pipefail
cache=${GLOWREEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/glowreel}/footage
clip=$cache/box.mp4
if [ ! -s "$clip" ]; then
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/fetch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  echo "footage.sh: fetching opencv-doc for its box.mp4 (95 MB, once)" >&2
  if ! (cd "$work" && apt-get download -q opencv-doc >fetch.log 2>&1); then
    echo "footage.sh: apt-get download opencv-doc failed: $(tail -n 1 "$work/fetch.log")" >&2
    exit 1
  fi
  dpkg-deb --fsys-tarfile "$work"/opencv-doc_*.deb |
    tar -x -C "$work" ./usr/share/doc/opencv-doc/opencv4/html/box.mp4.gz
  gunzip -c "$work/usr/share/doc/opencv-doc/opencv4/html/box.mp4.gz" >"$work/box.mp4"
  mv "$work/box.mp4" "$clip"
fi
echo "$clip"
