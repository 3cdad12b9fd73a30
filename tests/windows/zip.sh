#!/bin/bash
# The Windows zip (scripts/windows-zip.sh), as a Windows user gets it:
#  - the same build gives the same zip, byte for byte, every entry with one
#    time stamp;
#  - its files are exactly the expected ones (one list with glowreel-frames.exe
#    and its DLLs, one without, chosen by whether the build made it), with
#    README.txt, LICENSE.txt and the licences in CR LF and the demo as in
#    examples/;
#  - unpacked into a fresh folder, glowreel.exe plays the demo from there
#    under Wine with GLOWREEL_PORT=trace:... and GLOWREEL_CLOCK=virtual, and
#    its trace and output are the Linux build's on examples/; and
#    glowreel-frames.exe --version runs from there, when it is in the zip.
# Wine runs 32-bit where the machine can, as in tests/windows/run.sh; where
# it cannot, the listing is checked on the 32-bit zip and the programs run
# from the 64-bit zip (scripts/windows-zip.sh x86_64-w64-mingw32).
# The Linux build (build/glowreel, or $GLOWREEL_LINUX) must already be built.
# Prints one line per case and ends with "windows-zip: N passed, N failed".
set -u

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LINUX=${GLOWREEL_LINUX:-$ROOT/build/glowreel}

SUITE=windows-zip
. "$ROOT/tests/windows/harness.sh"
[ "$ARCH" = x86_64 ] &&
  echo "note: the programs run from the 64-bit zip under 64-bit Wine (this machine cannot run 32-bit code, or GLOWREEL_WINE_ARCH=x86_64)"
[ "$ARCH" = i686 ] && echo "note: the programs run from the 32-bit zip under 32-bit Wine"

if ! command -v zip >/dev/null || ! command -v unzip >/dev/null; then
  fail "zip and unzip" "not installed (tests/windows/install-deps.sh installs them)"
  finish
fi

# --- the zip -----------------------------------------------------------------

version=$(sed -n 's/^project(glowreel VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
ZIP=$ROOT/build-windows/glowreel-$version-win32.zip
if made=$("$ROOT/scripts/windows-zip.sh" 2>"$WORK/zip.log" | tail -n 1) && [ "$made" = "$ZIP" ] && [ -f "$ZIP" ]; then
  pass "build: $(basename "$ZIP") ($(stat -c %s "$ZIP") bytes)"
else
  tail -n 30 "$WORK/zip.log"
  fail "build: scripts/windows-zip.sh" "printed '$made', not $ZIP; see the log above"
  finish
fi

cp "$ZIP" "$WORK/first.zip"
why=""
"$ROOT/scripts/windows-zip.sh" >/dev/null 2>"$WORK/zip-again.log" || why+="the second run failed: $(tail -n 2 "$WORK/zip-again.log"); "
cmp -s "$WORK/first.zip" "$ZIP" || why+="the second zip differs from the first; "
stamps=$(zipinfo -T "$ZIP" | awk '$1 ~ /^-/ { print $7 }' | sort -u)
[ "$(echo "$stamps" | wc -l)" = 1 ] || why+="time stamps differ between entries: $(echo "$stamps" | head -n 3 | tr '\n' ' '); "
verdict "reproducible: the same build gives the same bytes, one time stamp ($stamps)" "$why"

# --- what it holds -------------------------------------------------------------

common() {
  printf '%s\n' LICENSE.txt README.txt demo/ani.txt glowreel.exe \
    licences/giflib-COPYING.txt licences/giflib-copyright.txt \
    licences/libpng-LICENSE.txt licences/libpng-copyright.txt licences/zlib-copyright.txt
  seq -f 'demo/frames/%03g.bmp' 0 207
}
without_frames() { common; }
with_frames() {
  common
  printf '%s\n' glowreel-frames.exe avcodec-59.dll avdevice-59.dll avfilter-8.dll avformat-59.dll avutil-57.dll swscale-6.dll \
    licences/SOURCES.txt licences/ffmpeg-COPYING.LGPLv2.1.txt licences/ffmpeg-COPYING.LGPLv3.txt \
    licences/ffmpeg-LICENSE.md.txt licences/ffmpeg-copyright.txt
}
if [ -f "$ROOT/build-windows/glowreel-frames.exe" ]; then
  FRAMES=yes
  expected=$(with_frames | LC_ALL=C sort)
else
  FRAMES=""
  expected=$(without_frames | LC_ALL=C sort)
fi
listing=$(unzip -Z1 "$ZIP" | LC_ALL=C sort)
verdict "listing: the expected files $([ -n "$FRAMES" ] && echo "with" || echo "without") glowreel-frames.exe" \
  "$(diff <(echo "$expected") <(echo "$listing") | grep '^[<>]' | sed 's/^</missing/; s/^>/unexpected/')"

UNPACKED=$WORK/unpacked
mkdir -p "$UNPACKED" && unzip -q "$ZIP" -d "$UNPACKED"

# Notepad before Windows 10 1809 shows LF-only text as one line.
why=""
for file in README.txt LICENSE.txt licences/*; do
  f=$UNPACKED/$file
  [ -f "$f" ] || continue
  [ -s "$f" ] || why+="$file is empty; "
  grep -qv $'\r$' "$f" && why+="$file has a line without CR LF; "
  [ "$(tail -c 2 "$f" | od -An -c | tr -d ' ')" = '\r\n' ] || why+="$file does not end in CR LF; "
done
cmp -s <(tr -d '\r' <"$UNPACKED/LICENSE.txt") "$ROOT/LICENSE" || why+="LICENSE.txt is not LICENSE; "
verdict "text: README.txt and the licences in CR LF" "$why"

why=""
readme=$(tr -d '\r' <"$UNPACKED/README.txt")
words=(WinIo32.dll WinIo32.sys WinIo64.sys administrator GLOWREEL_PORT screen gif: png: trace: GLOWREEL_CLOCK=virtual
  'drop a script' "glowreel $version" 'Time is the length of the run in microseconds' 'chcp 65001')
[ -n "$FRAMES" ] && words+=(glowreel-frames.exe SOURCES.txt LGPL 'FFmpeg DLLs' 'in its own folder')
for word in "${words[@]}"; do
  echo "$readme" | grep -qiF -- "$word" || why+="no '$word'; "
done
[ -z "$FRAMES" ] && echo "$readme" | grep -q 'glowreel-frames' && why+="names glowreel-frames, which is not in the zip; "
echo "$readme" | grep -q '@' && why+="a template mark is left: $(echo "$readme" | grep -m1 '@'); "
verdict "text: README.txt says what the files are and how to run them" "$why"

diff -r "$ROOT/examples" "$UNPACKED/demo" >"$WORK/demo.diff" 2>&1
verdict "demo: demo/ is examples/, byte for byte" "$(head -n 3 "$WORK/demo.diff")"

# --- run from the unpacked zip ---------------------------------------------------

if [ "$ARCH" = x86_64 ]; then
  ZIP64=$("$ROOT/scripts/windows-zip.sh" x86_64-w64-mingw32 2>"$WORK/zip64.log" | tail -n 1)
  if [ -f "$ZIP64" ]; then
    pass "build: $(basename "$ZIP64")"
    rm -rf "$UNPACKED" && mkdir -p "$UNPACKED" && unzip -q "$ZIP64" -d "$UNPACKED"
  else
    tail -n 30 "$WORK/zip64.log"
    fail "build: the 64-bit zip" "see the log above"
    finish
  fi
fi

if [ ! -x "$LINUX" ]; then
  fail "linux build" "$LINUX is missing; build the default preset first"
  finish
fi
if [ -z "$WINE" ] || [ -z "$WINESERVER" ]; then
  fail "wine" "not installed (tests/windows/install-deps.sh installs it)"
  finish
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko prompts in the new prefix
unset GLOWREEL_PORT
mkdir -p "$WINEPREFIX"
if ! timeout 180 "$WINE" wineboot -i >"$WORK/wineboot.log" 2>&1; then
  tail -n 20 "$WORK/wineboot.log"
  fail "wine: prefix" "wineboot failed or took over 180 s"
  finish
fi

(cd "$ROOT/examples" && GLOWREEL_PORT=trace:$WORK/linux.trace GLOWREEL_CLOCK=virtual timeout 120 "$LINUX" ani.txt \
  >"$WORK/linux.out" 2>"$WORK/linux.err")
(cd "$UNPACKED/demo" && GLOWREEL_PORT=trace:win.trace GLOWREEL_CLOCK=virtual timeout 300 "$WINE" ../glowreel.exe ani.txt \
  >"$WORK/win.out" 2>"$WORK/win.err"; echo $? >"$WORK/win.rc")
why=""
[ "$(cat "$WORK/win.rc")" = 0 ] || why+="exit status $(cat "$WORK/win.rc"): $(head -c 200 "$WORK/win.err"); "
[ -s "$WORK/linux.trace" ] || why+="the Linux build wrote no trace; "
cmp -s "$UNPACKED/demo/win.trace" "$WORK/linux.trace" || why+="the trace differs from the Linux build's; "
cmp -s <(perl -pe 's/^Time \d+/Time T/' "$WORK/win.out") <(perl -pe 's/^Time \d+/Time T/; s/\n/\r\n/' "$WORK/linux.out") ||
  why+="stdout is not the Linux stdout in CR LF: $(head -c 200 "$WORK/win.out"); "
verdict "run: glowreel.exe plays the unpacked demo as the Linux build does ($(wc -l <"$WORK/linux.trace") trace lines)" "$why"

if [ -n "$FRAMES" ]; then
  (cd "$WORK" && timeout 120 "$WINE" "$UNPACKED/glowreel-frames.exe" --version >frames.out 2>frames.err; echo $? >frames.rc)
  why=""
  [ "$(cat "$WORK/frames.rc")" = 0 ] || why+="exit status $(cat "$WORK/frames.rc"): $(head -c 200 "$WORK/frames.err"); "
  tr -d '\r' <"$WORK/frames.out" | grep -q "^glowreel-frames $version" || why+="stdout: $(head -c 200 "$WORK/frames.out"); "
  verdict "run: glowreel-frames.exe --version with only the zip's DLLs" "$why"
fi

finish
