#!/usr/bin/env bash
# The Windows zip: builds the windows preset when needed and writes
# build-windows/glowreel-VERSION-win32.zip, with everything at the top level
# (Windows looks for the port-I/O DLL and the FFmpeg DLLs beside the program):
#   glowreel.exe, and glowreel-frames.exe with the FFmpeg DLLs when the build
#   made it; README.txt (CR LF, for Notepad); LICENSE.txt; licences/ (giflib,
#   libpng, zlib, and FFmpeg with SOURCES.txt beside glowreel-frames.exe);
#   demo/ani.txt and demo/frames/.
# The same build gives the same zip: sorted names, fixed modes, and every
# time stamp set to the last commit's (or SOURCE_DATE_EPOCH), in UTC.
#
# A plain script rather than CPack: the zip's layout is not the install
# layout (no bin/ folder, a README written for Windows users), and the
# script can pick up glowreel-frames.exe whenever the build has it.
#
# scripts/windows-zip.sh x86_64-w64-mingw32 makes a 64-bit zip instead
# (build-windows-x64/glowreel-VERSION-win64.zip), for the Wine test on
# machines that cannot run 32-bit code. The zip's path is the last line of
# output. GLOWREEL_JOBS sets the build's jobs (2).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TARGET=${1:-i686-w64-mingw32}
JOBS=${GLOWREEL_JOBS:-2}
cd "$ROOT"

version=$(sed -n 's/^project(glowreel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "windows-zip: no version in CMakeLists.txt's project()" >&2; exit 1; }

# The libraries: built once per user, then found in the cache.
if ! libs=$(scripts/windows-libs.sh --print-prefix "$TARGET" 2>/dev/null); then
  echo "windows-zip: building the Windows libraries for $TARGET first (several minutes, once per user)" >&2
  libs=$(scripts/windows-libs.sh "$TARGET" | tail -n 1)
fi

case $TARGET in
  i686-w64-mingw32)
    build=build-windows bits=win32
    cmake --preset windows -DGLOWREEL_WINDOWS_LIBS="$libs" >/dev/null
    ;;
  x86_64-w64-mingw32)
    build=build-windows-x64 bits=win64
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DGLOWREEL_TESTS=OFF -DGLOWREEL_WINDOWS_LIBS="$libs" >/dev/null
    ;;
  *)
    echo "windows-zip: TARGET must be i686-w64-mingw32 or x86_64-w64-mingw32" >&2
    exit 2
    ;;
esac
cmake --build "$build" -j "$JOBS" >/dev/null

# Everything is laid out in a fresh folder, then zipped from there.
name=glowreel-$version-$bits
zip=$ROOT/$build/$name.zip
stage=$ROOT/$build/zip-stage
rm -rf "$stage" "$zip" "$zip.tmp"
mkdir -p "$stage/licences" "$stage/demo"

cp "$build/glowreel.exe" "$stage/"
frames=""
[ -f "$build/glowreel-frames.exe" ] && frames=yes
if [ -n "$frames" ]; then
  cp "$build/glowreel-frames.exe" "$libs"/bin/*.dll "$stage/"
fi

crlf() { sed 's/\r$//; s/$/\r/' "$@"; }  # Notepad before Windows 10 1809 needs CR LF
crlf LICENSE >"$stage/LICENSE.txt"
libraries="giflib libpng zlib"
if [ -n "$frames" ]; then
  libraries="$libraries ffmpeg"
  crlf "$libs/SOURCES" >"$stage/licences/SOURCES.txt"
fi
for lib in $libraries; do
  for file in "$libs/share/licenses/$lib"/*; do
    crlf "$file" >"$stage/licences/$lib-$(basename "$file").txt"
  done
done

# The README's lines marked @FRAMES@ are for glowreel-frames, @NOFRAMES@ for
# a zip without it.
if [ -n "$frames" ]; then keep=FRAMES drop=NOFRAMES; else keep=NOFRAMES drop=FRAMES; fi
sed "/^@$drop@/d; s/^@$keep@//; s/@VERSION@/$version/g" packaging/windows/README.txt | crlf >"$stage/README.txt"

# The demo as the player reads it on any system: as it is in examples/.
cp examples/ani.txt "$stage/demo/"
cp -r examples/frames "$stage/demo/"

# Reproducible: fixed modes, one time stamp, the names in one order, and no
# extra fields (zip -X) that would carry the owner or other times.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || echo 1700000000)}
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
chmod 755 "$stage"/*.exe
find "$stage" -exec touch -h -d "@$epoch" {} +
(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | TZ=UTC zip -q -X -D -9 "$zip.tmp" -@)
mv "$zip.tmp" "$zip"
rm -rf "$stage"
echo "$zip"
