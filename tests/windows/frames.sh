#!/bin/bash
# glowreel-frames.exe under Wine, checked against the Linux build.
#
# Builds the windows preset (glowreel.exe, glowreel-frames.exe and the
# FFmpeg DLLs beside them), makes sources with ffmpeg and PIL, and runs
# both builds on each:
#  - a video, a GIF with uneven delays, an APNG, stills and a clip of real
#    camera footage (box.mp4 from Debian's opencv-doc) must give the same
#    frame files and ani.txt, byte for byte, and the same stdout with CR LF
#    line ends;
#  - --gif through glowreel.exe must record the GIF the Linux build records;
#  - --preview must draw on the Wine console (a pseudo-terminal from script);
#  - Greek and Japanese names for an input, OUTDIR and --gif;
#  - --play: a file and a pipe send glowreel.exe what the Linux build
#    sends (the trace), a file on the real clock shows each picture once
#    and in order, gdigrab reads a real X server's screen as x11grab does,
#    and Ctrl-C ends both programs with nothing left in TEMP;
#  - a missing input, an OUTDIR that cannot be made and a missing FFmpeg
#    DLL end with one error line and status 1.
#  - OUTDIR and the outputs in others' hands: planted links, names in
#    capitals, a frame held open, devices, a bare drive (tests/windows/outdir.sh).
# The Linux build (build/glowreel-frames, or $GLOWREEL_FRAMES_LINUX) must
# already be built.
#
# As tests/windows/run.sh: 32-bit Wine where this machine runs 32-bit code,
# else the 64-bit build under 64-bit Wine (GLOWREEL_WINE_ARCH overrides).
# Prints one line per case and ends with "windows-frames: N passed, N failed".
# GLOWREEL_KEEP=1 keeps the cases' folders for a look afterwards.
set -u

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LINUX=${GLOWREEL_FRAMES_LINUX:-$ROOT/build/glowreel-frames}
JOBS=${GLOWREEL_JOBS:-2}
PYTHON=/usr/bin/python3  # Debian's, with python3-pil

SUITE=windows-frames
. "$ROOT/tests/windows/harness.sh"
# Wine reads the command line and file names in the locale's character set,
# and the names here are UTF-8, whatever locale the suite was started in.
export LC_ALL=C.UTF-8

# --- which build ---------------------------------------------------------

case $ARCH in
  i686)
    TARGET=i686-w64-mingw32
    BUILD=$ROOT/build-windows
    CONFIGURE=(--preset windows)
    ;;
  x86_64)
    echo "note: the cases run the 64-bit build of the same sources under 64-bit Wine"
    TARGET=x86_64-w64-mingw32
    BUILD=$ROOT/build-windows-x64
    CONFIGURE=(-S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-x86_64.cmake"
      -DCMAKE_BUILD_TYPE=Release -DGLOWREEL_TESTS=OFF)
    ;;
esac
echo "note: running under $ARCH Wine"

# The libraries are built once per machine (tests/windows/run.sh does it
# first in the suite; here too when run alone).
if ! LIBS=$("$ROOT/scripts/windows-libs.sh" --print-prefix $TARGET 2>/dev/null); then
  echo "note: building the Windows libraries for $TARGET from Debian's sources (several minutes)"
  LIBS=$("$ROOT/scripts/windows-libs.sh" $TARGET 2>"$WORK/libs.log" | tail -n 1)
fi
cd "$ROOT" || exit 1
if [ -d "$LIBS" ] && cmake "${CONFIGURE[@]}" -DGLOWREEL_WINDOWS_LIBS="$LIBS" >"$WORK/build.log" 2>&1 &&
  cmake --build "$BUILD" -j "$JOBS" --target glowreel glowreel-frames >>"$WORK/build.log" 2>&1; then
  pass "build: glowreel-frames.exe"
else
  tail -n 30 "$WORK/libs.log" "$WORK/build.log" 2>/dev/null
  fail "build: glowreel-frames.exe" "see the log above"
  finish
fi
# The program and its DLLs, as a user gets them, in a folder of its own.
BIN=$WORK/bin
mkdir -p "$BIN" && cp "$BUILD"/glowreel.exe "$BUILD"/glowreel-frames.exe "$BUILD"/*.dll "$BIN/"
why=""
for dll in avformat avcodec avutil swscale; do
  ls "$BIN/$dll"-*.dll >/dev/null 2>&1 || why+="no $dll DLL beside the program; "
done
verdict "build: the FFmpeg DLLs beside glowreel-frames.exe" "$why"
$TARGET-gcc-posix -O2 -o "$WORK/hold.exe" "$ROOT/tests/windows/hold.c" >>"$WORK/build.log" 2>&1 ||
  fail "build: tests/windows/hold.c" "see $WORK/build.log"

[ -x "$LINUX" ] || { fail "linux build" "$LINUX is missing; build the default preset first"; finish; }
[ -n "$WINE" ] && [ -n "$WINESERVER" ] || { fail "wine" "not installed (tests/windows/install-deps.sh installs it)"; finish; }
"$PYTHON" -c 'import PIL' 2>/dev/null || { fail "sources" "$PYTHON has no PIL (python3-pil)"; finish; }

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko prompts in the new prefix
unset GLOWREEL_PORT GLOWREEL_CLOCK
if ! timeout 180 "$WINE" wineboot -i >"$WORK/wineboot.log" 2>&1; then
  tail -n 20 "$WORK/wineboot.log"
  fail "wine: prefix" "wineboot failed or took over 180 s"
  finish
fi

# --- sources ---------------------------------------------------------------

SRC=$WORK/sources
mkdir -p "$SRC"
ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -f lavfi -i testsrc2=s=320x180:r=30 -t 3 -c:v libx264 -pix_fmt yuv420p "$SRC/video.mp4" &&
  ff -f lavfi -i mandelbrot=s=160x120:r=24 -t 2 -c:v libvpx-vp9 -b:v 200k "$SRC/video.webm" &&
  ff -f lavfi -i testsrc=s=96x64:r=10 -t 2 -plays 0 -f apng "$SRC/anim.apng" &&
  "$PYTHON" - "$SRC" <<'EOF' || fail "sources" "ffmpeg or PIL failed"
import sys
from PIL import Image, ImageDraw
src = sys.argv[1]
# Delays a GIF keeps in hundredths, none a multiple of another.
delays = [30, 70, 110, 50, 20, 40]
frames = []
for n in range(len(delays)):
    im = Image.new("L", (64, 32), n * 37 % 256)
    ImageDraw.Draw(im).ellipse((n * 8, 4, n * 8 + 20, 28), fill=255 - n * 37 % 256)
    frames.append(im)
frames[0].save(src + "/uneven.gif", save_all=True, append_images=frames[1:], duration=delays, loop=0)
for n, ext in enumerate(("png", "jpg", "bmp")):
    im = Image.radial_gradient("L").resize((200 + n * 40, 120))
    ImageDraw.Draw(im).text((10, 10 + n * 20), "glowreel %d" % n, fill=255 - n * 60)
    im.convert("RGB").save(src + "/still%d.%s" % (n, ext))
EOF
# Real footage: its noise and soft edges bring the last-bit rounding of the
# scaling and the error diffusion to the dots, where x87 arithmetic lit two
# dots of this clip differently from the Linux build.
FOOTAGE=/usr/share/doc/opencv-doc/opencv4/html/box.mp4.gz
gunzip -c "$FOOTAGE" >"$SRC/footage.mp4" ||
  fail "sources" "no real footage: $FOOTAGE is missing (tests/windows/install-deps.sh installs opencv-doc)"

# In dir, runs a command while another program (tests/windows/hold.c) holds
# FILE open with no sharing: win.{out,err,rc}, and held.why says what went
# wrong with the holder, or nothing.
while_held() {  # dir FILE command...
  local dir=$1 file=$2 holder
  shift 2
  rm -f "$dir/ready" "$dir/release" && mkfifo "$dir/release"
  (cd "$dir" && "$WINE" "$WORK/hold.exe" "$file" ready <release >/dev/null 2>&1) &
  holder=$!
  exec 7>"$dir/release"  # the holder waits for a line from here
  for _ in $(seq 600); do [ -e "$dir/ready" ] && break; sleep 0.1; done
  (cd "$dir" && "$@" >win.out 2>win.err; echo $? >win.rc)
  echo >&7
  exec 7>&-
  wait $holder
  if [ -e "$dir/ready" ]; then : >"$dir/held.why"; else echo "the holder did not start; " >"$dir/held.why"; fi
}

# In dir, runs glowreel-frames.exe with the words given on a console of
# its own (script(1)'s pseudo-terminal, which Wine takes for one) and types
# Ctrl-C there once the shell test succeeds, or after a minute: win.rc.
ctrl_c_when() {  # dir test words...
  local dir=$1 test=$2
  shift 2
  (
    cd "$dir" || exit
    { for _ in $(seq 600); do
        eval "$test" && break
        sleep 0.1
      done
      printf '\003'
    } | timeout 120 script -qfec "exec '$WINE' '$BIN/glowreel-frames.exe' $*" typescript >/dev/null 2>&1
    echo $? >win.rc
  )
}

# --- the same frames from both builds --------------------------------------

# Runs both builds in a fresh folder of the case's: Linux writes lin/, Windows
# win/; each run's stdout, stderr and status are kept beside.
run_both() {  # case args... (OUTDIR is the word OUT)
  local dir=$WORK/cases/$1 arg
  shift
  mkdir -p "$dir" && cp -r "$SRC/." "$dir/"
  local lin=() win=()
  for arg in "$@"; do lin+=("${arg//OUT/lin}"); win+=("${arg//OUT/win}"); done
  (cd "$dir" && timeout 300 "$LINUX" "${lin[@]}" >lin.out 2>lin.err; echo $? >lin.rc)
  (cd "$dir" && timeout 300 "$WINE" "$BIN/glowreel-frames.exe" "${win[@]}" >win.out 2>win.err; echo $? >win.rc)
  echo "$dir"
}

# Prints how the two runs in dir differ, or nothing.
differences() {  # dir
  local dir=$1
  [ "$(cat "$dir/win.rc")" = 0 ] || echo "exit status $(cat "$dir/win.rc"): $(head -c 300 "$dir/win.err")"
  [ "$(cat "$dir/lin.rc")" = 0 ] || echo "Linux exit status $(cat "$dir/lin.rc"): $(head -c 300 "$dir/lin.err")"
  diff -r "$dir/lin" "$dir/win" >/dev/null 2>&1 || echo "frames differ: $(diff -rq "$dir/lin" "$dir/win" 2>&1 | head -n 3)"
  # The last line, how to play it, is for cmd (checked below).
  cmp -s <(sed 's/\blin\b/win/g; s/$/\r/' "$dir/lin.out" | head -n -1) <(head -n -1 "$dir/win.out") ||
    echo "stdout differs: $(head -c 200 "$dir/win.out")"
}

# name | options and inputs
while IFS='|' read -r name args; do
  # shellcheck disable=SC2086  # the words of the table
  dir=$(run_both "$name" $args)
  files=$(ls "$dir/win" 2>/dev/null | grep -c bmp)
  verdict "same frames: $name ($files frame files)" "$(differences "$dir")"
done <<'CASES'
h264 video|video.mp4 OUT
vp9 video, cropped, inverted, from 0.5 s for 1 s|--crop 100x100+20+10 --invert --start 0.5 --duration 1 video.webm OUT
gif with uneven delays|uneven.gif OUT
gif with uneven delays at 12 fps, twice|--fps 12 --repeat 2 uneven.gif OUT
apng|anim.apng OUT
png, jpeg and bmp stills|still0.png still1.jpg still2.bmp OUT
a still, faithful tone|--tone faithful still1.jpg OUT
real footage|footage.mp4 OUT
real footage, floyd-steinberg|--dither floyd-steinberg footage.mp4 OUT
CASES

# Over an earlier run: ani.txt replaced in place, the frames of the longer
# run beyond the new count taken away (MoveFileExW onto existing files).
dir=$(run_both "again over a longer run" video.mp4 OUT)
(cd "$dir" && "$LINUX" --force still0.png lin >lin.out 2>lin.err; echo $? >lin.rc)
(cd "$dir" && timeout 120 "$WINE" "$BIN/glowreel-frames.exe" --force still0.png win >win.out 2>win.err; echo $? >win.rc)
why=$(differences "$dir")
[ "$(ls -A "$dir/win")" = "$(printf '000000.bmp\nani.txt')" ] || why+="left in OUTDIR: $(ls -A "$dir/win" | tr '\n' ' '); "
verdict "same frames: --force over a longer run, nothing else left" "$why"

# Over a shorter run: the frames beyond its count are written straight in,
# the one it had replaced through the staging folder.
dir=$(run_both "again over a shorter run" still0.png OUT)
(cd "$dir" && "$LINUX" --force video.mp4 lin >lin.out 2>lin.err; echo $? >lin.rc)
(cd "$dir" && timeout 120 "$WINE" "$BIN/glowreel-frames.exe" --force video.mp4 win >win.out 2>win.err; echo $? >win.rc)
why=$(differences "$dir")
[ -z "$(ls -A "$dir/win" | grep '^\.')" ] || why+="left in OUTDIR: $(ls -A "$dir/win" | grep '^\.' | tr '\n' ' '); "
verdict "same frames: --force over a shorter run, nothing else left" "$why"

# --- through the player ------------------------------------------------------

# --gif: the Windows player beside the exe records on the virtual clock; a
# '+' in the folder and the name is part of the path.
dir=$(run_both "gif" --gif "rec+s/a+b.gif" uneven.gif OUT)
mkdir -p "$dir/rec+s"
(cd "$dir" && rm -rf lin win && "$LINUX" --gif "rec+s/lin.gif" uneven.gif lin >/dev/null 2>lin.err &&
  timeout 120 "$WINE" "$BIN/glowreel-frames.exe" --gif "rec+s/a+b.gif" uneven.gif win >/dev/null 2>win.err)
why=""
[ -s "$dir/rec+s/a+b.gif" ] || why+="no GIF: $(head -c 300 "$dir/win.err"); "
cmp -s "$dir/rec+s/lin.gif" "$dir/rec+s/a+b.gif" || why+="the GIF differs from Linux's; "
verdict "--gif through glowreel.exe, equal to Linux's" "$why"

# --preview: the screen kind on the Wine console, a pseudo-terminal from
# script(1), as tests/windows/run.sh's screen case.
if command -v script >/dev/null; then
  dir=$WORK/cases/preview
  mkdir -p "$dir" && cp "$SRC/anim.apng" "$dir/"
  (cd "$dir" && timeout 120 script -qec \
    "stty cols 140 rows 50; '$WINE' '$BIN/glowreel-frames.exe' --preview anim.apng out; echo status \$?" \
    typescript </dev/null >/dev/null 2>&1)
  why=""
  grep -qa 'status 0' "$dir/typescript" || why+="it failed: $(tail -c 300 "$dir/typescript"); "
  grep -qa '[34]8;2;70;235;195' "$dir/typescript" || why+="no dots drawn on the console; "
  verdict "--preview draws through glowreel.exe on the console" "$why"
else
  fail "--preview" "script(1) is missing (Debian package bsdutils)"
fi

# Ctrl-C on the console while --preview plays a long script: the player,
# which shares the console, ends first; then glowreel-frames ends with the
# Ctrl-C status (0xC000013A; a Linux parent sees 58), its finished frames
# and script in place and its lock gone.
if command -v script >/dev/null; then
  dir=$WORK/cases/ctrl-c
  mkdir -p "$dir" && cp "$SRC/anim.apng" "$dir/"
  ctrl_c_when "$dir" "grep -qa '[34]8;2;70;235;195' typescript 2>/dev/null" --repeat 100000 --preview anim.apng out
  why=""
  [ "$(cat "$dir/win.rc")" = 58 ] || why+="exit status $(cat "$dir/win.rc"); "
  [ -s "$dir/out/ani.txt" ] && [ -s "$dir/out/000000.bmp" ] || why+="the frames or the script went; "
  [ -z "$(ls -A "$dir/out" | grep '^\.')" ] || why+="left in OUTDIR: $(ls -A "$dir/out" | grep '^\.' | tr '\n' ' '); "
  verdict "Ctrl-C during --preview ends both programs cleanly" "$why"
fi

# Another program holding OUTDIR's lock file: the run is refused and leaves
# the folder as it was.
dir=$WORK/cases/locked
mkdir -p "$dir/out" && cp "$SRC/still0.png" "$dir/"
while_held "$dir" 'out\.glowreel-frames.lock' \
  timeout 120 "$WINE" "$BIN/glowreel-frames.exe" still0.png out
why=$(cat "$dir/held.why")
[ "$(cat "$dir/win.rc")" = 1 ] || why+="exit status $(cat "$dir/win.rc"); "
[ "$(tr -d '\r' <"$dir/win.err")" = "glowreel-frames: OUTDIR out is in use by another run of glowreel-frames" ] ||
  why+="stderr: $(head -c 200 "$dir/win.err"); "
[ "$(ls -A "$dir/out")" = .glowreel-frames.lock ] || why+="OUTDIR holds: $(ls -A "$dir/out" | tr '\n' ' '); "
verdict "an OUTDIR whose lock is held is refused" "$why"

# --- names ---------------------------------------------------------------------

dir=$WORK/cases/names
mkdir -p "$dir/Ελληνικά" && cp "$SRC/uneven.gif" "$dir/κύμα.gif"
(cd "$dir" && "$LINUX" --gif "Ελληνικά/lin.gif" κύμα.gif lin >/dev/null 2>lin.err &&
  timeout 120 "$WINE" "$BIN/glowreel-frames.exe" --gif "Ελληνικά/アニメ.gif" κύμα.gif 映像 >win.out 2>win.err)
why=""
diff -r "$dir/lin" "$dir/映像" >/dev/null 2>&1 || why+="frames differ or missing: $(head -c 300 "$dir/win.err"); "
cmp -s "$dir/Ελληνικά/lin.gif" "$dir/Ελληνικά/アニメ.gif" || why+="the GIF differs or is missing; "
grep -q '^映像: ' "$dir/win.out" || why+="stdout does not name 映像: $(head -c 100 "$dir/win.out"); "
verdict "Greek and Japanese names for the input, OUTDIR and --gif" "$why"

# The line that says how to play the result is for cmd: double quotes.
dir=$WORK/cases/spaces
mkdir -p "$dir" && cp "$SRC/still0.png" "$dir/"
(cd "$dir" && timeout 120 "$WINE" "$BIN/glowreel-frames.exe" still0.png "two words" >win.out 2>win.err)
tail -n 1 "$dir/win.out" | grep -qx 'cd /d "two words" && \.\.\\\.\.\\\.\.\\bin\\glowreel\.exe ani\.txt.' &&
  pass "the line to play it quotes OUTDIR for cmd" ||
  fail "the line to play it quotes OUTDIR for cmd" "$(tail -n 1 "$dir/win.out") $(head -c 200 "$dir/win.err")"

# --- live ----------------------------------------------------------------------

# --play on the virtual clock: a file, and a film as a pipe, must send the
# player what the Linux build sends it (the trace, CR LF aside).
dir=$WORK/cases/live
mkdir -p "$dir" && cp "$SRC/video.mp4" "$dir/"
(cd "$dir" && ffmpeg -nostdin -v error -i video.mp4 -c copy video.mkv)
for input in file pipe; do
  args=(--play video.mp4) from=/dev/null
  [ $input = pipe ] && args=(--play -) from=$dir/video.mkv
  rm -f "$dir/win.txt" "$dir/lin.txt"
  (cd "$dir" && GLOWREEL_CLOCK=virtual GLOWREEL_PORT=trace:lin.txt "$LINUX" "${args[@]}" <"$from" >lin.out 2>lin.err &&
    GLOWREEL_CLOCK=virtual GLOWREEL_PORT=trace:win.txt timeout 120 "$WINE" "$BIN/glowreel-frames.exe" "${args[@]}" \
      <"$from" >win.out 2>win.err; echo $? >win.rc)
  why=""
  [ "$(cat "$dir/win.rc")" = 0 ] || why+="exit status $(cat "$dir/win.rc"): $(head -c 300 "$dir/win.err"); "
  [ -s "$dir/lin.txt" ] || why+="Linux played nothing: $(head -c 300 "$dir/lin.err"); "
  cmp -s <(tr -d '\r' <"$dir/win.txt") "$dir/lin.txt" || why+="the trace differs from Linux's; "
  cmp -s <(tr -d '\r' <"$dir/win.out") "$dir/lin.out" || why+="stdout differs: $(head -c 200 "$dir/win.out"); "
  verdict "--play a $input through glowreel.exe, the trace Linux's" "$why"
done

# --play on the real clock: a file is decoded ahead of its pictures' times,
# in bursts; each picture must still go out once and in its order, or be
# counted as dropped. At 25 a second, whose 40 ms the virtual clock keeps
# exactly (at 30 its 33 ms would put two pictures on one tick), the Linux
# build on the virtual clock gives every picture to compare with.
(cd "$dir" && ff -f lavfi -i testsrc2=s=320x180:r=25 -t 2 -c:v libx264 -pix_fmt yuv420p film25.mp4 &&
  GLOWREEL_CLOCK=virtual GLOWREEL_PORT=trace:order.txt "$LINUX" --play film25.mp4 >/dev/null 2>&1 &&
  GLOWREEL_PORT=trace:real.txt timeout 120 "$WINE" "$BIN/glowreel-frames.exe" --play film25.mp4 >real.out 2>real.err
  echo $? >real.rc)
why=""
[ "$(cat "$dir/real.rc")" = 0 ] || why+="exit status $(cat "$dir/real.rc"): $(head -c 300 "$dir/real.err"); "
# The trace is read by the Linux suite's own reader.
why+=$(GLOWREEL_FRAMES="$LINUX" GLOWREEL=unused PYTHONPATH="$ROOT/tests/glowreel-frames" "$PYTHON" - "$dir" <<'EOF2'
import re, sys
from test_frames import uploads
every = uploads(sys.argv[1] + "/order.txt")
pictures = [p for i, p in enumerate(every) if i == 0 or p != every[i - 1]]
live = uploads(sys.argv[1] + "/real.txt")
said = re.search(r"(\d+) frames shown live, (\d+) dropped as late", open(sys.argv[1] + "/real.err").read())
rest = iter(pictures)
if not said:
    print("no count of frames shown and dropped; ", end="")
elif (len(live), int(said[1]) + int(said[2])) != (int(said[1]), len(pictures)):
    print("%d uploads, %s shown, %s dropped of %d pictures; " % (len(live), said[1], said[2], len(pictures)), end="")
elif not all(p in rest for p in live):
    print("pictures out of their order; ", end="")
EOF2
)
verdict "--play a file on the real clock: each picture once, in order" "$why"

# The screen through gdigrab: Wine's desktop is a real X server's root
# window, which xsetroot paints with a left half of white; Linux's x11grab
# of the same screen must give the same dots.
if command -v Xvfb >/dev/null && command -v xsetroot >/dev/null; then
  for number in $(seq 90 140); do [ -e /tmp/.X11-unix/X$number ] || [ -e /tmp/.X$number-lock ] || break; done
  # -noreset: the root window keeps its picture when xsetroot leaves.
  Xvfb :$number -screen 0 128x64x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 200); do [ -e /tmp/.X11-unix/X$number ] && break; sleep 0.05; done
  "$PYTHON" -c 'import sys
rows = [", ".join(["0xff"] * 8 + ["0x00"] * 8)] * 64
sys.stdout.write("#define half_width 128\n#define half_height 64\nstatic unsigned char half_bits[] = {\n" + ",\n".join(rows) + "};\n")' >"$dir/half.xbm"
  DISPLAY=:$number xsetroot -bitmap "$dir/half.xbm" -fg white -bg black
  grab=(--input-option video_size=128x64 --input-option framerate=10 --input-option draw_mouse=0 --duration 0.3)
  (cd "$dir" && DISPLAY=:$number GLOWREEL_CLOCK=virtual GLOWREEL_PORT=png:lin.png \
    "$LINUX" --play --format x11grab "${grab[@]}" :$number >/dev/null 2>lin.err &&
    DISPLAY=:$number GLOWREEL_CLOCK=virtual GLOWREEL_PORT=png:win.png timeout 120 "$WINE" "$BIN/glowreel-frames.exe" \
      --play --format gdigrab "${grab[@]}" desktop >win.out 2>win.err)
  kill $xvfb
  wait $xvfb 2>/dev/null
  why=""
  [ -s "$dir/win.png" ] || why+="nothing played: $(head -c 300 "$dir/win.err"); "
  [ -s "$dir/lin.png" ] || why+="Linux's x11grab played nothing: $(head -c 300 "$dir/lin.err"); "
  cmp -s "$dir/lin.png" "$dir/win.png" || why+="the dots differ from Linux's x11grab; "
  verdict "--play --format gdigrab: the screen's dots" "$why"
else
  fail "--play --format gdigrab" "Xvfb or xsetroot is missing (scripts/install-deps.sh test installs them)"
fi

# Ctrl-C on the console while an endless generated source plays: both
# programs end, glowreel-frames with the Ctrl-C status after the player's
# summary, and nothing is left in Windows' temporary folder.
if command -v script >/dev/null; then
  dir=$WORK/cases/live-ctrl-c
  mkdir -p "$dir"
  temp=$(find "$WINEPREFIX/drive_c/users" -maxdepth 4 -iname temp -type d | head -n 1)
  # The console's text, without the escapes Wine puts between characters.
  plain() { sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$dir/typescript" 2>/dev/null; }
  (
    cd "$dir" || exit
    { for _ in $(seq 600); do
        plain | grep -qa 'Repeat:1' && break
        sleep 0.1
      done
      printf '\003'
    } | GLOWREEL_PORT=none timeout 120 script -qfec \
      "exec '$WINE' '$BIN/glowreel-frames.exe' --play --format lavfi testsrc=size=128x64:rate=25" \
      typescript >/dev/null 2>&1
    echo $? >win.rc
  )
  why=""
  [ "$(cat "$dir/win.rc")" = 58 ] || why+="exit status $(cat "$dir/win.rc"); "
  plain | tr -d ' ' | grep -qa 'Totalframesshown' || why+="no summary from the player; "
  [ -z "$(ls "$temp" 2>/dev/null | grep glowreel-frames)" ] || why+="left in $temp: $(ls "$temp" | grep glowreel-frames); "
  verdict "Ctrl-C during --play ends both programs, nothing left" "$why"
fi

# --- errors --------------------------------------------------------------------

# name | expected stderr line | args
while IFS='|' read -r name expected args; do
  dir=$WORK/cases/error
  mkdir -p "$dir" && cp "$SRC/video.mp4" "$dir/" && touch "$dir/afile"
  # shellcheck disable=SC2086
  (cd "$dir" && timeout 120 "$WINE" "$BIN/glowreel-frames.exe" $args >win.out 2>win.err; echo $? >win.rc)
  why=""
  [ "$(cat "$dir/win.rc")" = 1 ] || why+="exit status $(cat "$dir/win.rc"); "
  [ "$(tr -d '\r' <"$dir/win.err")" = "$expected" ] || why+="stderr: $(head -c 200 "$dir/win.err"); "
  [ ! -s "$dir/win.out" ] || why+="stdout: $(head -c 100 "$dir/win.out"); "
  verdict "error: $name" "$why"
done <<'CASES'
a missing input|glowreel-frames: cannot open nosuch.mp4: No such file or directory|nosuch.mp4 out
OUTDIR a file|glowreel-frames: cannot use OUTDIR afile: not a directory|video.mp4 afile
OUTDIR under a file, which cannot be made|glowreel-frames: cannot create OUTDIR afile/sub: No such file or directory|video.mp4 afile/sub
OUTDIR with a name Windows refuses|glowreel-frames: cannot use OUTDIR a<b: Invalid argument|video.mp4 a<b
--gif into a missing folder|glowreel-frames: --gif nosuch/a.gif: cannot write in nosuch: No such file or directory|--gif nosuch/a.gif video.mp4 out
--play a missing input|glowreel-frames: cannot open nosuch.mp4: No such file or directory|--play nosuch.mp4
--play an unknown device|glowreel-frames: unknown input format or device nosuch (ffmpeg -formats lists them)|--play --format nosuch x
CASES

# A missing FFmpeg DLL: one line naming it, status 1, nothing written. The
# DLLs are loaded at their first call, and checked first: avutil, which the
# others need too, is named itself.
for lib in avcodec avutil; do
  dir=$WORK/cases/no-$lib
  mkdir -p "$dir/bin" && cp "$BIN"/glowreel-frames.exe "$BIN"/*.dll "$dir/bin/" && cp "$SRC/video.mp4" "$dir/"
  dll=$(basename "$dir"/bin/$lib-*.dll)
  rm "$dir/bin/$dll"
  (cd "$dir" && timeout 120 "$WINE" bin/glowreel-frames.exe video.mp4 out >win.out 2>win.err; echo $? >win.rc)
  why=""
  [ "$(cat "$dir/win.rc")" = 1 ] || why+="exit status $(cat "$dir/win.rc"); "
  [ "$(tr -d '\r' <"$dir/win.err")" = "glowreel-frames: $dll is missing: the FFmpeg DLLs must stay beside glowreel-frames.exe" ] ||
    why+="stderr: $(head -c 200 "$dir/win.err"); "
  [ ! -s "$dir/win.out" ] || why+="stdout: $(head -c 100 "$dir/win.out"); "
  [ ! -e "$dir/out" ] || why+="OUTDIR was made; "
  verdict "error: $dll missing" "$why"
done

# --- OUTDIR and outputs in others' hands ------------------------------------

windows_path() { echo "Z:$1" | tr / '\\'; }  # Wine's Z: is the Linux root
. "$ROOT/tests/windows/outdir.sh"

"$WINESERVER" -k >/dev/null 2>&1
finish
