#!/bin/bash
# The Windows build under Wine, checked against the Linux build.
#
# Builds the windows preset (32-bit glowreel.exe) and the stand-in port-I/O
# DLLs, then runs glowreel.exe under Wine in a throw-away prefix:
#  - for each script case, the stand-in DLL's record of SetPortVal calls and
#    the Windows trace must equal the Linux build's trace, and stdout must be
#    the Linux stdout with CR LF line ends (the Time value aside);
#  - a missing DLL, a DLL without SetPortVal and a failing InitializeWinIo
#    must each end with one error line, exit status 1 and no port write;
#  - the version information and manifest read back through Windows' calls,
#    Greek and Japanese names, and the program started with a console of
#    its own (under Xvfb, since Wine opens that console as a window).
# The Linux build (build/glowreel, or $GLOWREEL_LINUX) must already be built.
#
# A machine that cannot run 32-bit code (some virtual machines) cannot run
# 32-bit Wine; there the same sources are built for 64-bit Windows and run
# under 64-bit Wine instead, and the 32-bit build is only built and checked
# for its DLL imports. GLOWREEL_WINE_ARCH=i686 or x86_64 overrides the choice.
#
# Prints one line per case and ends with "windows: N passed, N failed".
# GLOWREEL_KEEP=1 keeps the cases' folders for a look afterwards.
set -u

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
HERE=$ROOT/tests/windows
LINUX=${GLOWREEL_LINUX:-$ROOT/build/glowreel}
JOBS=${GLOWREEL_JOBS:-2}

SUITE=windows
. "$HERE/harness.sh"

case $ARCH in
  i686)
    MINGW=i686-w64-mingw32
    ;;
  x86_64)
    if [ -n "${GLOWREEL_WINE_ARCH:-}" ]; then
      echo "note: GLOWREEL_WINE_ARCH=x86_64: the cases run the 64-bit build of the same sources"
    else
      echo "note: this machine cannot run 32-bit code; the cases run the 64-bit build of the same sources"
    fi
    MINGW=x86_64-w64-mingw32
    ;;
esac

# --- builds --------------------------------------------------------------

# giflib and libpng, for the gif and png kinds: built once per machine into
# the cache by scripts/windows-libs.sh, with the FFmpeg DLLs.
windows_libs() {  # target -> the prefix on stdout
  local prefix
  if ! prefix=$("$ROOT/scripts/windows-libs.sh" --print-prefix "$1" 2>/dev/null); then
    echo "note: building the Windows libraries for $1 from Debian's sources, once for this machine (several minutes)" >&2
    prefix=$("$ROOT/scripts/windows-libs.sh" "$1" 2>>"$WORK/libs.log" | tail -n 1)
  fi
  [ -d "$prefix" ] && echo "$prefix"
}
if LIBS=$(windows_libs i686-w64-mingw32); then
  pass "build: Windows libraries in $LIBS"
else
  tail -n 30 "$WORK/libs.log"
  fail "build: Windows libraries" "see the log above"
  finish
fi

# Asked again, the script finds its build in the cache: the key is stable.
again=$("$ROOT/scripts/windows-libs.sh" i686-w64-mingw32 2>"$WORK/libs-again.log" | tail -n 1)
if [ "$again" = "$LIBS" ] && grep -q 'already built' "$WORK/libs-again.log"; then
  pass "build: Windows libraries reused from the cache"
else
  fail "build: Windows libraries reused from the cache" "gave '$again': $(tail -n 3 "$WORK/libs-again.log" | tr '\n' ' ')"
fi

# The FFmpeg DLLs: LGPL, and needing only Windows' own DLLs and each other.
why=""
for dll in avformat avcodec avutil swscale; do
  ls "$LIBS/bin/$dll"-*.dll >/dev/null 2>&1 || why+="no $dll DLL; "
done
for dll in "$LIBS"/bin/*.dll; do
  others=$(i686-w64-mingw32-objdump -p "$dll" | sed -n 's/^\tDLL Name: //p' |
    grep -viE '^(kernel32|msvcrt|user32|advapi32|bcrypt|ole32|oleaut32|gdi32|shlwapi|shell32|ws2_32|secur32|(av[a-z]*|sw[a-z]*)-[0-9]+)\.dll$' | tr '\n' ' ')
  [ -z "$others" ] || why+="$(basename "$dll") needs $others; "
done
grep -qa 'LGPL version 2.1 or later' "$LIBS"/bin/avutil-*.dll || why+="avutil does not say LGPL version 2.1 or later; "
ls "$LIBS"/share/licenses/{ffmpeg,giflib,libpng,zlib}/copyright >/dev/null 2>&1 || why+="licence texts are missing; "
verdict "build: FFmpeg DLLs, LGPL, importing only system DLLs" "$why"

cd "$ROOT" || exit 1
if cmake --preset windows -DGLOWREEL_WINDOWS_LIBS="$LIBS" >"$WORK/build.log" 2>&1 &&
  cmake --build --preset windows -j "$JOBS" --target glowreel >>"$WORK/build.log" 2>&1; then
  pass "build: windows preset"
else
  tail -n 30 "$WORK/build.log"
  fail "build: windows preset" "see the log above"
  finish
fi

# The libraries at another place (another user's cache, newer sources): a
# build folder configured with one prefix and then with a copy of it
# elsewhere keeps no path of the first, FFmpeg's included; and when the
# prefix it names is gone (or out of this user's reach), the configure takes
# the script's build for this user.
moved=$WORK/libs-moved refind=$WORK/refind
cp -a "$LIBS" "$moved" && sed -i "s|$LIBS|$moved|g" "$moved"/lib/pkgconfig/*.pc
configure_refind() {
  cmake -S "$ROOT" -B "$refind" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DGLOWREEL_TESTS=OFF "$@" >>"$WORK/refind.log" 2>&1
}
if configure_refind -DGLOWREEL_WINDOWS_LIBS="$LIBS" && configure_refind -DGLOWREEL_WINDOWS_LIBS="$moved"; then
  verdict "build: a new prefix is found again whole" \
    "$(grep -rlF "$LIBS" "$refind" | head -3 | sed 's/^/still names the old prefix: /' | tr '\n' ' ')"
  rm -rf "$moved"
  if configure_refind; then
    verdict "build: a prefix that is gone gives way to this user's" \
      "$(grep -rlF "$moved" "$refind" | head -3 | sed 's/^/still names the old prefix: /' | tr '\n' ' ')"
  else
    fail "build: a prefix that is gone gives way to this user's" "$(tail -n 5 "$WORK/refind.log" | tr '\n' ' ')"
  fi
else
  fail "build: a new prefix is found again whole" "$(tail -n 5 "$WORK/refind.log" | tr '\n' ' ')"
fi

# Only Windows' own DLLs: the runtimes are linked in.
imports=$(i686-w64-mingw32-objdump -p build-windows/glowreel.exe | sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')
if [ -n "$imports" ] && ! echo "$imports" | grep -qiE 'lib(gcc|stdc|winpthread)'; then
  pass "build: glowreel.exe imports only system DLLs ($imports)"
else
  fail "build: glowreel.exe imports only system DLLs" "imports: $imports"
fi

EXE=$ROOT/build-windows/glowreel.exe
if [ "$ARCH" = x86_64 ]; then
  EXE=$ROOT/build-windows-x64/glowreel.exe
  if LIBS64=$(windows_libs x86_64-w64-mingw32) &&
    cmake -S "$ROOT" -B "$ROOT/build-windows-x64" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DGLOWREEL_TESTS=OFF -DGLOWREEL_WINDOWS_LIBS="$LIBS64" >>"$WORK/build.log" 2>&1 &&
    cmake --build "$ROOT/build-windows-x64" -j "$JOBS" --target glowreel >>"$WORK/build.log" 2>&1; then
    pass "build: 64-bit glowreel.exe"
  else
    tail -n 30 "$WORK/libs.log" "$WORK/build.log" 2>/dev/null
    fail "build: 64-bit glowreel.exe" "see the log above"
    finish
  fi
fi

# The stand-in DLLs, each in a folder of its own beside a copy of the program.
DLLCC="$MINGW-gcc-posix -O2 -Wall -Wextra -shared"
stand_in() {  # folder dll-name extra-compiler-arguments...
  local folder=$WORK/$1 name=$2
  shift 2
  mkdir -p "$folder" && cp "$EXE" "$folder/" || return 1
  [ "$name" = - ] || $DLLCC -o "$folder/$name" "$HERE/fake_winio.c" "$@" >>"$WORK/build.log" 2>&1
}
# Exported only under the names a 32-bit stdcall build may give them.
at0='' at12=''
[ "$ARCH" = i686 ] && at0=@0 at12=@12
printf 'EXPORTS\n_InitializeWinIo@0=InitializeWinIo%s\n_ShutdownWinIo@0=ShutdownWinIo%s\n_SetPortVal@12=SetPortVal%s\n' \
  "$at0" "$at0" "$at12" >"$WORK/decorated.def"
if stand_in winio32 WinIo32.dll -Wl,--kill-at &&
  stand_in winio WinIo.dll -Wl,--kill-at &&
  stand_in nodll - &&
  stand_in noset WinIo32.dll -Wl,--kill-at -DFAKE_WINIO_NO_SETPORTVAL &&
  stand_in named porty.dll -Wl,--kill-at &&
  stand_in decorated WinIo32.dll -DEXPORT= "$WORK/decorated.def"; then
  pass "build: stand-in port-I/O DLLs"
else
  tail -n 30 "$WORK/build.log"
  fail "build: stand-in port-I/O DLLs" "see the log above"
  finish
fi
rm "$WORK/named/glowreel.exe"  # only the DLL is used from there

if [ ! -x "$LINUX" ]; then
  fail "linux build" "$LINUX is missing; build the default preset first"
  finish
fi
if [ -z "$WINE" ] || [ -z "$WINESERVER" ]; then
  fail "wine" "not installed (tests/windows/install-deps.sh installs it)"
  finish
fi

# --- Wine ----------------------------------------------------------------

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko prompts in the new prefix
unset GLOWREEL_PORT FAKE_WINIO_CALLS FAKE_WINIO_INIT FAKE_WINIO_SETPORTVAL
mkdir -p "$WINEPREFIX"
if ! timeout 180 "$WINE" wineboot -i >"$WORK/wineboot.log" 2>&1; then
  tail -n 20 "$WORK/wineboot.log"
  fail "wine: prefix" "wineboot failed or took over 180 s"
  finish
fi

# --- the FFmpeg DLLs ---------------------------------------------------------

# They load with nothing else beside them, are LGPL, and hold the decoders,
# parsers and demuxers glowreel-frames needs.
WINLIBS=$LIBS
[ "$ARCH" = x86_64 ] && WINLIBS=$LIBS64
mkdir -p "$WORK/ffmpeg" && cp "$WINLIBS"/bin/*.dll "$WORK/ffmpeg/"
if $MINGW-gcc-posix -O2 -static-libgcc -I"$WINLIBS/include" -o "$WORK/ffmpeg/probe.exe" "$HERE/ffmpeg_probe.c" \
  -L"$WINLIBS/lib" -lavformat -lavcodec -lswscale -lavutil >>"$WORK/build.log" 2>&1; then
  (cd "$WORK/ffmpeg" && timeout 60 "$WINE" probe.exe 2>&1 | tr -d '\r' >probe.txt)
  why=""
  [ "$(grep -c '^license LGPL version 2.1 or later$' "$WORK/ffmpeg/probe.txt")" = 4 ] ||
    why+="not LGPL, or did not load: $(head -c 200 "$WORK/ffmpeg/probe.txt"); "
  for item in decoder\ {h264,hevc,vp8,vp9,mpeg4,mjpeg,gif,png,apng,bmp,webp} \
    parser\ {h264,hevc,vp8,vp9,mpeg4,mjpeg,gif,png,bmp,webp} \
    demuxer\ {mov,mp4,matroska,webm,avi,gif,apng,image2,image2pipe,{bmp,gif,jpeg,png,webp}_pipe}; do
    grep -qx "$item" "$WORK/ffmpeg/probe.txt" || why+="no $item; "
  done
  verdict "FFmpeg DLLs load and hold what glowreel-frames needs" "$why"
else
  tail -n 30 "$WORK/build.log"
  fail "FFmpeg DLLs: the probe" "see the log above"
fi

# --- frames and scripts ----------------------------------------------------

FRAMES=$WORK/frames
mkdir -p "$FRAMES/adir"
bmp_header() {
  printf 'BM\076\004\0\0\0\0\0\0\076\0\0\0'                 # file header: 1086 bytes, pixels at 62
  printf '\050\0\0\0\200\0\0\0\100\0\0\0\001\0\001\0'       # 40-byte info header: 128 x 64, 1 bit
  printf '\0\0\0\0\0\004\0\0\0\0\0\0\0\0\0\0\002\0\0\0\0\0\0\0'
  printf '\0\0\0\0\377\377\377\0'                           # palette: black, white
}
repeat() {  # count bytes-as-printf-format
  local i
  for ((i = 0; i < $1; ++i)); do printf "$2"; done
}
{ bmp_header; repeat 512 '\125\252'; } >"$FRAMES/a.bmp"
{ bmp_header; for ((i = 0; i < 1024; ++i)); do printf "\\$(printf %o $(((i * 37) & 255)))"; done; } >"$FRAMES/b.bmp"
# Bytes that text-mode reading would change: 0x1A, CR LF, a lone LF.
{ bmp_header; repeat 256 '\032\015\012\360'; } >"$FRAMES/c.bmp"
# Shorter than a frame: what it has is shown over the previous frame's rest.
head -c 700 "$FRAMES/b.bmp" >"$FRAMES/short.bmp"

# name | script bytes (printf format)
SCRIPTS=$(
  cat <<'EOF'
two-frames-twice|2\n3\na.bmp\nb.bmp\n
crlf-lines|2\r\n2\r\na.bmp\r\nb.bmp\r\nc.bmp
eof-mark|2\n0\na.bmp\n\032b.bmp\n
lone-cr|1\n0\na.bmp\rb.bmp\nb.bmp\nc.bmp\r
empty-lines|2\n0\na.bmp\n\nb.bmp\n\n
not-frames|1\n1\nmissing.bmp\nadir\nNUL\nCON\na.bmp\n
binary-frame-bytes|1\n0\nc.bmp\nshort.bmp\n
repeat-zero|0\n5\na.bmp\n
repeat-negative|-3\n5\na.bmp\n
negative-delay|2\n-5\na.bmp\n
only-line-1|3
numbers-by-atoi| +2xyz\n  1ms\na.bmp\n
EOF
)

case_dir() {  # name -> a fresh folder with the frames
  local dir=$WORK/cases/$1
  mkdir -p "$dir" && cp -r "$FRAMES/." "$dir/" && echo "$dir"
}

run_linux() {  # dir setting args... -> linux.{out,err,rc}
  local dir=$1 setting=$2
  shift 2
  (cd "$dir" && GLOWREEL_PORT=$setting timeout 60 "$LINUX" "$@" >linux.out 2>linux.err; echo $? >linux.rc)
}

run_windows() {  # dir bin-folder setting args... -> win.{out,err,rc}; setting "-" leaves it unset
  local dir=$1 bin=$2 setting=$3
  shift 3
  (
    cd "$dir" || exit
    [ "$setting" = - ] || export GLOWREEL_PORT=$setting
    export FAKE_WINIO_CALLS=calls.txt
    timeout 60 "$WINE" "$WORK/$bin/glowreel.exe" "$@" >win.out 2>win.err
    echo $? >win.rc
  )
}

# Linux output as Windows writes it: CR LF line ends; the Time value varies.
windows_form() { perl -pe 's/^Time \d+/Time T/; s/\n/\r\n/' "$1"; }
time_free() { perl -pe 's/^Time \d+/Time T/' "$1"; }

# Compares one Windows run with the Linux run in the same folder; prints why
# they differ, or nothing.
differences() {  # dir check-calls check-trace
  local dir=$1
  [ "$(cat "$dir/win.rc")" = "$(cat "$dir/linux.rc")" ] ||
    echo "exit status $(cat "$dir/win.rc"), Linux $(cat "$dir/linux.rc")"
  cmp -s <(time_free "$dir/win.out") <(windows_form "$dir/linux.out") ||
    echo "stdout differs: $(od -c "$dir/win.out" | head -n 3 | tr -s ' \n' ' ')"
  cmp -s <(tr -d '\r' <"$dir/win.err") "$dir/linux.err" || echo "stderr differs: $(head -c 300 "$dir/win.err")"
  if [ "$2" = calls ]; then
    cmp -s "$dir/calls.txt" <(grep -v '^sleep ' "$dir/linux.trace") ||
      echo "SetPortVal calls differ from the Linux trace ($(wc -l <"$dir/calls.txt" 2>/dev/null) lines)"
  fi
  if [ "$3" = trace ]; then
    cmp -s "$dir/win.trace" "$dir/linux.trace" || echo "the Windows trace differs from the Linux trace"
  fi
}

# --- the script cases: the stand-in DLL and the trace at once ---------------

while IFS='|' read -r name script; do
  dir=$(case_dir "$name")
  printf -- "$script" >"$dir/ani.txt"
  run_linux "$dir" trace:linux.trace ani.txt
  run_windows "$dir" winio32 winio+trace:win.trace ani.txt
  verdict "script: $name" "$(differences "$dir" calls trace)"
done <<<"$SCRIPTS"

# No script argument: the usage line after the whole start-up.
dir=$(case_dir no-argument)
run_linux "$dir" trace:linux.trace
run_windows "$dir" winio32 winio+trace:win.trace
verdict "script: no argument" "$(differences "$dir" calls trace)"

dir=$(case_dir missing-script)
run_linux "$dir" trace:linux.trace nosuch.txt
run_windows "$dir" winio32 winio+trace:win.trace nosuch.txt
verdict "script: missing script file" "$(differences "$dir" calls trace)"

# --- how the DLL is found ----------------------------------------------------

TWO='2\n1\na.bmp\nb.bmp\n'
windows_path() { echo "Z:$1" | tr / '\\'; }  # Wine's Z: is the Linux root
while IFS='|' read -r name bin setting; do
  dir=$(case_dir "dll-$name")
  printf "$TWO" >"$dir/ani.txt"
  run_linux "$dir" trace:linux.trace ani.txt
  run_windows "$dir" "$bin" "$setting" ani.txt
  verdict "dll: $name" "$(differences "$dir" calls -)"
done <<EOF
WinIo32.dll beside the program, by default|winio32|-
WinIo.dll when there is no WinIo32.dll|winio|-
winio:PATH names the DLL|nodll|winio:$(windows_path "$WORK/named/porty.dll")
only stdcall-decorated export names|decorated|-
EOF

# A card elsewhere than 0x378: the same writes at the base and base + 2.
at_base() {  # base linux-trace -> the trace's writes as they go to that base
  perl -ne 'next unless /^out /; s/^out 0x378 /sprintf("out 0x%03x ", '"$1"')/e;
    s/^out 0x37a /sprintf("out 0x%03x ", '"$1"' + 2)/e; print' "$2"
}
while IFS='|' read -r name bin setting base; do
  dir=$(case_dir "base-$name")
  printf "$TWO" >"$dir/ani.txt"
  run_linux "$dir" trace:linux.trace ani.txt
  run_windows "$dir" "$bin" "$setting" ani.txt
  why=$(differences "$dir" - -)
  cmp -s <(grep -v '^open$\|^close$' "$dir/calls.txt") <(at_base "$base" "$dir/linux.trace") ||
    why+="SetPortVal calls are not the Linux trace at $base: $(sed -n 2p "$dir/calls.txt"); "
  verdict "base: $name" "$why"
done <<EOF
winio:0xD010|winio32|winio:0xD010|0xd010
winio:0xBASE:PATH|nodll|winio:0xbc00:$(windows_path "$WORK/named/porty.dll")|0xbc00
EOF

# A base that is not a port address: refused before the DLL is loaded.
for setting in winio:0x winio:0x10000 winio:0xD010x winio:0x0; do
  dir=$(case_dir "base-bad-$setting")
  run_windows "$dir" winio32 "$setting" ani.txt
  why=""
  [ "$(cat "$dir/win.rc")" = 2 ] || why+="exit status $(cat "$dir/win.rc"); "
  [ "$(tr -d '\r' <"$dir/win.err")" = "glowreel: $setting is not a port address; use winio:0xBASE or winio:0xBASE:PATH, e.g. winio:0xD010" ] ||
    why+="stderr: $(head -c 300 "$dir/win.err"); "
  [ ! -s "$dir/win.out" ] && [ ! -e "$dir/calls.txt" ] || why+="the DLL was used or something played; "
  verdict "base: $setting refused" "$why"
done

# The trace kind needs no DLL.
dir=$(case_dir trace-only)
printf "$TWO" >"$dir/ani.txt"
run_linux "$dir" trace:linux.trace ani.txt
run_windows "$dir" nodll trace:win.trace ani.txt
verdict "trace kind without a DLL" "$(differences "$dir" - trace)"

# --- recordings: the gif and png kinds under the virtual clock --------------

# The same run gives the same GIF, PNG and trace bytes on Windows as on
# Linux. In the setting, "@" stands for each build's name for its files
# (linux, win); the Linux run must end with the status given, and where it
# writes nothing, so must Windows.
# name | folder (demo: examples/, else the frames) | script (printf format) | setting | status
while IFS='|' read -r name source script setting status; do
  dir=$(case_dir "record-${name//[^a-z0-9+]/-}")
  if [ "$source" = demo ]; then cp -r "$ROOT/examples/." "$dir/"; else printf -- "$script" >"$dir/ani.txt"; fi
  GLOWREEL_CLOCK=virtual run_linux "$dir" "${setting//@/linux}" ani.txt
  GLOWREEL_CLOCK=virtual run_windows "$dir" nodll "${setting//@/win}" ani.txt
  why=$(differences "$dir" - -)
  [ "$(cat "$dir/linux.rc")" = "$status" ] || why+="the Linux run ended with $(cat "$dir/linux.rc"), not $status; "
  for output in $(echo "$setting" | tr + '\n' | sed -n 's/^[a-z]*:\(.*@.*\)$/\1/p'); do
    if [ -e "$dir/${output//@/linux}" ]; then
      cmp -s "$dir/${output//@/win}" "$dir/${output//@/linux}" || why+="the Windows ${output//@/win} is not Linux's; "
    else
      [ "$status" != 0 ] || why+="Linux wrote no ${output//@/linux}; "
      [ ! -e "$dir/${output//@/win}" ] || why+="Windows wrote ${output//@/win}, Linux did not; "
    fi
  done
  verdict "recording: $name" "$why"
done <<'EOF'
the demo as a GIF|demo||gif:@.gif|0
the demo's last picture as a PNG|demo||png:@.png|0
odd frames, gif+png+trace at once|frames|2\n7\na.bmp\nshort.bmp\nmissing.bmp\nc.bmp\r\nb.bmp\nb.bmp\n|gif:@.gif+png:@.png+trace:@.trace|0
a delay longer than a GIF frame can last|frames|1\n700000\nb.bmp\nc.bmp\n|gif:@.gif+png:@.png|0
an output in a missing folder|frames|1\n0\na.bmp\n|gif:nosuch/rec.gif|1
EOF

# --- the 1 ms timer: raised while playing, restored at the end --------------

# A stand-in winmm.dll beside the program (Wine takes it instead of its own
# when told winmm=n) writes timeBeginPeriod and timeEndPeriod into the
# stand-in port-I/O DLL's record, in order with the port's open, writes and
# close. Removing either call from the program fails this case.
if stand_in timer WinIo32.dll -Wl,--kill-at &&
  $DLLCC -o "$WORK/timer/winmm.dll" "$HERE/fake_winmm.c" -Wl,--kill-at >>"$WORK/build.log" 2>&1; then
  dir=$(case_dir timer)
  printf "$TWO" >"$dir/ani.txt"
  run_linux "$dir" trace:linux.trace ani.txt
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winmm=n" run_windows "$dir" timer - ani.txt
  why=$(differences "$dir" - -)
  calls=$dir/calls.txt
  [ "$(grep -c '^timeBeginPeriod' "$calls")" = 1 ] && grep -qx 'timeBeginPeriod 1' "$calls" ||
    why+="not one timeBeginPeriod(1): $(grep '^time' "$calls" | tr '\n' ' '); "
  [ "$(grep -c '^timeEndPeriod' "$calls")" = 1 ] && grep -qx 'timeEndPeriod 1' "$calls" ||
    why+="not one timeEndPeriod(1): $(grep '^time' "$calls" | tr '\n' ' '); "
  # Raised before the first port write, restored after the last.
  begin=$(grep -n '^timeBeginPeriod' "$calls" | cut -d: -f1)
  end=$(grep -n '^timeEndPeriod' "$calls" | cut -d: -f1)
  first=$(grep -n '^out ' "$calls" | head -n 1 | cut -d: -f1)
  last=$(grep -n '^out ' "$calls" | tail -n 1 | cut -d: -f1)
  [ -n "$begin" ] && [ -n "$first" ] && [ "$begin" -lt "$first" ] || why+="the timer was not raised before playing; "
  [ -n "$end" ] && [ -n "$last" ] && [ "$end" -gt "$last" ] || why+="the timer was not restored after playing; "
  cmp -s <(grep -v '^time' "$calls") <(grep -v '^sleep ' "$dir/linux.trace") ||
    why+="SetPortVal calls differ from the Linux trace; "
  verdict "timer: 1 ms resolution while playing" "$why"
else
  tail -n 30 "$WORK/build.log"
  fail "timer: stand-in winmm.dll" "see the log above"
fi

# The screen kind draws on a console in virtual-terminal mode; Wine gives
# the program one on a pseudo-terminal from script(1). script's own standard
# input is /dev/null: timeout puts it in a process group of its own, which a
# terminal on standard input would stop the moment script touched it. The
# case runs twice: with this script's standard input as it is (none in CI),
# and on a pseudo-terminal of its own, as when typed in a terminal.
screen_case() {  # folder
  (cd "$1" && GLOWREEL_PORT=screen+trace:win.trace timeout 60 script -qec \
    "stty cols 140 rows 50; '$WINE' '$WORK/nodll/glowreel.exe' ani.txt" typescript </dev/null >/dev/null 2>&1)
}
if command -v script >/dev/null; then
  for stdin in as-given terminal; do
    dir=$(case_dir "screen-$stdin")
    printf "$TWO" >"$dir/ani.txt"
    run_linux "$dir" trace:linux.trace ani.txt
    if [ "$stdin" = as-given ]; then
      screen_case "$dir"
      label="standard input as given ($([ -t 0 ] && echo a terminal || echo not a terminal))"
    else
      export -f screen_case
      export WINE WORK
      SHELL=/bin/bash timeout 90 script -qec "[ -t 0 ] && screen_case '$dir'" /dev/null </dev/null >"$dir/outer.log" 2>&1 ||
        echo "the case on a pseudo-terminal stopped or failed" >"$dir/outer.failed"
      label="a pseudo-terminal on standard input"
    fi
    why=$(cmp -s "$dir/win.trace" "$dir/linux.trace" || echo "the trace differs from the Linux trace; ")
    [ ! -e "$dir/outer.failed" ] || why+="$(cat "$dir/outer.failed"); "
    # Half blocks in the 24-bit colours of lit dots.
    grep -q '[34]8;2;70;235;195' "$dir/typescript" 2>/dev/null || why+="no dots drawn on the console; "
    # Started from a shell, the console is that shell's terminal: no key
    # wait. Wine draws text there a letter at a time, between escapes.
    ! perl -pe 's/\e\[[0-9;?]*[A-Za-z]//g' "$dir/typescript" 2>/dev/null | grep -q 'Press' ||
      why+="it waited for a key on a shell's terminal"
    verdict "screen kind on the console, $label" "$why"
  done
else
  fail "screen kind on the console" "script(1) is missing (Debian package bsdutils)"
fi

# Ctrl-C typed on the console while frames go out back to back: the frame
# under way is finished, the summary printed, the trace closed whole and moved
# into place, and the program ends as Ctrl-C ends one (0xC000013A, of which
# a Linux parent sees the low byte, 58).
if command -v script >/dev/null; then
  dir=$(case_dir interrupt)
  printf '1000\n0\na.bmp\nb.bmp\n' >"$dir/ani.txt"
  (
    cd "$dir" || exit
    # Ctrl-C once a few frames are in the trace's temporary file. The
    # command execs Wine: the shell script(1) starts ($SHELL, or /bin/sh when
    # unset, as in CI) is in the terminal's process group too, and dash keeps
    # itself in between for a command with a redirection and dies of the
    # SIGINT, which script would report as 130.
    { for _ in $(seq 600); do
        [ -n "$(find . -maxdepth 1 -name '.glowreel-*.tmp' -size +200k)" ] && break
        sleep 0.1
      done
      printf '\003'
    } | GLOWREEL_PORT=trace:win.trace timeout 90 script -qec "exec '$WINE' '$WORK/nodll/glowreel.exe' ani.txt >win.out" \
      typescript >/dev/null 2>&1
    echo $? >win.rc
  )
  why=""
  [ "$(cat "$dir/win.rc")" = 58 ] || why+="exit status $(cat "$dir/win.rc"); "
  shown=$(tr -d '\r' <"$dir/win.out" | sed -n 's/^Total frames shown \([0-9]*\), discarded frames 0$/\1/p')
  if [ -n "$shown" ] && [ "$shown" -gt 0 ]; then
    # The same frames played on Linux, as a list without repeats.
    { printf '1\n0\n'; for ((i = 0; i < shown; ++i)); do [ $((i % 2)) = 0 ] && echo a.bmp || echo b.bmp; done; } >"$dir/list.txt"
    run_linux "$dir" trace:linux.trace list.txt
    cmp -s "$dir/win.trace" "$dir/linux.trace" || why+="the trace is not the $shown frames shown, whole; "
  else
    why+="no summary: $(head -c 200 "$dir/win.out" 2>/dev/null); "
  fi
  [ -z "$(find "$dir" -maxdepth 1 -name '.glowreel-*.tmp')" ] || why+="a temporary file is left; "
  verdict "Ctrl-C on the console ends the run cleanly" "$why"
fi

# --- failures: one line, exit status 1, nothing played ------------------------

# The driver file the messages name is the one this Windows starts: the
# prefix's own architecture (a 32-bit program on a 64-bit prefix runs
# under WOW64, as on 64-bit Windows).
if grep -q '^#arch=win64' "$WINEPREFIX/system.reg"; then
  DRIVER=WinIo64.sys OTHER_DRIVER=WinIo32.sys
else
  DRIVER=WinIo32.sys OTHER_DRIVER=WinIo64.sys
fi
echo "note: the WinIo messages must name $DRIVER, for this $(sed -n 's/^#arch=//p' "$WINEPREFIX/system.reg") prefix"

# name | bin | setting | FAKE_WINIO_INIT | words the message must hold
while IFS='|' read -r name bin setting init words; do
  dir=$(case_dir "fail-$name")
  printf "$TWO" >"$dir/ani.txt"
  FAKE_WINIO_INIT=$init run_windows "$dir" "$bin" "$setting" ani.txt
  why=""
  [ "$(cat "$dir/win.rc")" = 1 ] || why+="exit status $(cat "$dir/win.rc"); "
  [ ! -s "$dir/win.out" ] || why+="played: $(head -c 100 "$dir/win.out"); "
  lines=$(tr -d '\r' <"$dir/win.err" | wc -l)
  [ "$lines" = 1 ] && grep -q '^glowreel: cannot open ' "$dir/win.err" ||
    why+="not one error line: $(head -c 300 "$dir/win.err"); "
  for word in $words; do
    case $word in
      !*) ! grep -qi -- "${word#!}" "$dir/win.err" || why+="'${word#!}' in the message; " ;;
      *) grep -qi -- "$word" "$dir/win.err" || why+="no '$word' in the message; " ;;
    esac
  done
  calls=$(cat "$dir/calls.txt" 2>/dev/null | tr '\n' ' ')
  case $name in
    init-false) [ "$calls" = "refused " ] || why+="calls: $calls; " ;;
    *) [ -z "$calls" ] || why+="calls: $calls; " ;;
  esac
  verdict "error: $name" "$why"
done <<EOF
dll-missing|nodll|-||WinIo32.dll WinIo.dll beside $DRIVER !$OTHER_DRIVER
named-dll-missing|winio32|winio:nosuch.dll||nosuch.dll
no-setportval|noset|-||SetPortVal
init-false|winio32|-|fail|InitializeWinIo administrator driver memory.integrity $DRIVER !$OTHER_DRIVER
EOF

# An output that names the script, by its long or its 8.3 short name, is
# refused, and the script stays: the file is told by its identity.
dir=$(case_dir script-as-output)
printf "$TWO" >"$dir/animation.txt"
# Wine makes 8.3 names by a hash of the long one, as Windows may.
short='ANIM~UQO.TXT'
why=""
cmp -s <(cd "$dir" && "$WINE" cmd /c type "$short" 2>/dev/null) <(printf "$TWO") ||
  why+="$short does not name animation.txt under this Wine; "
for name in animation.txt "$short"; do
  GLOWREEL_CLOCK=virtual run_windows "$dir" nodll "gif:$name" animation.txt
  [ "$(cat "$dir/win.rc")" != 0 ] || why+="$name: exit status 0; "
  grep -q 'is the script animation.txt' "$dir/win.err" || why+="$name: stderr: $(head -c 200 "$dir/win.err"); "
  cmp -s "$dir/animation.txt" <(printf "$TWO") || why+="$name: the script was replaced; "
  printf "$TWO" >"$dir/animation.txt"
done
verdict "error: an output naming the script by its short name ($short)" "$why"

# SetPortVal returning false: the run goes on and ends reporting it.
dir=$(case_dir fail-writes)
printf "$TWO" >"$dir/ani.txt"
FAKE_WINIO_SETPORTVAL=fail run_windows "$dir" winio32 - ani.txt
why=""
[ "$(cat "$dir/win.rc")" = 1 ] || why+="exit status $(cat "$dir/win.rc"); "
grep -q 'writes to winio failed' "$dir/win.err" || why+="stderr: $(head -c 200 "$dir/win.err"); "
tail -n 1 "$dir/calls.txt" 2>/dev/null | grep -qx close || why+="the DLL was not shut down; "
verdict "error: SetPortVal fails" "$why"

# A GLOWREEL_PORT that names no kind lists this build's kinds.
dir=$(case_dir fail-setting)
run_windows "$dir" nodll ppdev:/dev/parport0 ani.txt
why=""
[ "$(cat "$dir/win.rc")" = 2 ] || why+="exit status $(cat "$dir/win.rc"); "
grep -q 'use winio\[:0xBASE\]\[:PATH\], trace:FILE' "$dir/win.err" || why+="stderr: $(head -c 300 "$dir/win.err"); "
verdict "error: a port kind Windows does not have" "$why"

# --- started as Windows users start it ------------------------------------

HELPERCC="$MINGW-gcc-posix -O2 -Wall -Wextra -municode"
if $HELPERCC -o "$WORK/resources.exe" "$HERE/resources.c" -lversion >>"$WORK/build.log" 2>&1 &&
  $HELPERCC -o "$WORK/own_console.exe" "$HERE/own_console.c" >>"$WORK/build.log" 2>&1; then
  pass "build: resource and console helpers"
else
  tail -n 30 "$WORK/build.log"
  fail "build: resource and console helpers" "see the log above"
fi

# The program's resources as Windows reads them: the version from
# CMakeLists.txt's project(VERSION), and the manifest.
version=$(sed -n 's/^project(glowreel VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
fixed=$(echo "$version.0.0.0" | cut -d. -f1-4)
"$WINE" "$WORK/resources.exe" "$(windows_path "$EXE")" >"$WORK/resources.txt" 2>&1
why=""
for line in "version $fixed" "FileVersion $version" "ProductVersion $version" "OriginalFilename glowreel.exe"; do
  tr -d '\r' <"$WORK/resources.txt" | grep -qx "$line" || why+="no '$line'; "
done
verdict "resources: version $version" "$why$(grep -m1 '^no ' "$WORK/resources.txt")"
why=""
for words in 'requestedExecutionLevel level="asInvoker"' '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' '>UTF-8</activeCodePage>'; do
  grep -qF "$words" "$WORK/resources.txt" || why+="no $words; "
done
verdict "resources: manifest (no elevation, Windows 10 and 11, UTF-8 code page)" "$why"

# Greek and Japanese names for the script, its folder, a frame, the trace
# and the port-I/O DLL: the same writes and messages as on Linux. Wine reads
# the command line and file names in the locale's character set.
while IFS='|' read -r name folder script frame trace dll; do
  dir=$(case_dir "names-$name")
  mkdir -p "$dir/$folder" && cp "$dir/a.bmp" "$dir/$folder/$frame" && cp "$dir/b.bmp" "$dir/$folder/" &&
    cp "$WORK/named/porty.dll" "$dir/$dll"
  printf '2\n1\n%s\nb.bmp\n' "$frame" >"$dir/$folder/$script"
  (
    cd "$dir/$folder" || exit
    GLOWREEL_PORT=trace:../linux.trace timeout 60 "$LINUX" "$script" >../linux.out 2>../linux.err
    echo $? >../linux.rc
    GLOWREEL_PORT=none timeout 60 "$LINUX" "missing-$script" >/dev/null 2>../linux-missing.err
    export LC_ALL=C.UTF-8
    FAKE_WINIO_CALLS=../calls.txt GLOWREEL_PORT="winio:$(windows_path "$dir/$dll")+trace:../$trace" \
      timeout 60 "$WINE" "$WORK/nodll/glowreel.exe" "$script" >../win.out 2>../win.err
    echo $? >../win.rc
    # A script that is not there: the message names it as Linux does.
    GLOWREEL_PORT=none timeout 60 "$WINE" "$WORK/nodll/glowreel.exe" "missing-$script" >/dev/null 2>../missing.err
  )
  mv "$dir/$trace" "$dir/win.trace" 2>/dev/null
  why=$(differences "$dir" calls trace)
  cmp -s <(tr -d '\r' <"$dir/missing.err") "$dir/linux-missing.err" ||
    why+="the message for a missing script differs: $(head -c 200 "$dir/missing.err")"
  verdict "names: $name" "$why"
done <<'NAMES'
greek|Κινούμενα|σενάριο.txt|καρέ.bmp|ίχνος.trace|θύρα.dll
japanese|アニメ|台本.txt|コマ.bmp|記録.trace|ポート.dll
NAMES

# A script dropped on the program, or the program double-clicked: a console
# of its own. The helper starts the program with CREATE_NEW_CONSOLE in
# another folder, as Explorer does, then reads that console and presses the
# keys. Wine opens a new console as a window, which needs an X display:
# Xvfb. The wine server, started without one, is ended before and after, so
# that the other cases run as they always do.
if command -v xvfb-run >/dev/null; then
  "$WINESERVER" -k >/dev/null 2>&1
  "$WINESERVER" -w >/dev/null 2>&1
  # folder | stdout to a file | the script argument (its full path, or none) | name
  while IFS='|' read -r folder redirect script name; do
    dir=$(case_dir "own-console-$folder")
    mkdir -p "$dir/show" "$dir/elsewhere" && mv "$dir"/*.bmp "$dir/show/"
    printf '2\n0\na.bmp\nb.bmp\nc.bmp\n' >"$dir/show/ani.txt"
    (cd "$dir/show" && GLOWREEL_PORT=trace:../linux.trace "$LINUX" $([ "$script" = - ] || echo ani.txt) >../linux.out)
    args=("$(windows_path "$dir/elsewhere")" "Press a key to close this window." "$(windows_path "$dir/win.trace")")
    [ "$redirect" = yes ] && args+=(-stdout "$(windows_path "$dir/win.out")")
    args+=("$(windows_path "$WORK/nodll/glowreel.exe")")
    [ "$script" = - ] || args+=("$(windows_path "$dir/show/ani.txt")")
    GLOWREEL_PORT="trace:$(windows_path "$dir/win.trace")" timeout 180 xvfb-run -a "$WINE" "$WORK/own_console.exe" \
      "${args[@]}" >"$dir/console.txt" 2>"$dir/xvfb.err"
    console=$(tr -d '\r' <"$dir/console.txt")
    why=$(cmp -s "$dir/win.trace" "$dir/linux.trace" || echo "the trace is not the Linux trace; ")
    echo "$console" | grep -qx 'still waiting after Shift' || why+="no wait for a key; "
    echo "$console" | grep -qx 'exit [0-9]*' || why+="it did not end after a key; "
    # The prompt is a line of its own on the console, never on stdout.
    echo "$console" | grep -qx 'screen: Press a key to close this window.' || why+="no prompt line on the console; "
    if [ "$redirect" = yes ]; then
      cmp -s <(time_free "$dir/win.out") <(windows_form "$dir/linux.out") ||
        why+="stdout is not the Linux stdout: $(head -c 200 "$dir/win.out"); "
    else
      echo "$console" | grep -qxF "screen: $(tail -n 1 "$dir/linux.out")" || why+="the last stdout line is not on the console; "
    fi
    verdict "own console: $name" "$why$(echo "$console" | grep -m1 '^ended\|^no prompt\|^cannot\|^still running')"
  done <<'CASES'
dropped|yes|full|script named by its full path from another folder, stdout to a file
double-click|no|-|no script: the usage line, then the prompt on a line of its own
CASES
  "$WINESERVER" -k >/dev/null 2>&1
  "$WINESERVER" -w >/dev/null 2>&1
else
  fail "own console" "xvfb-run is missing (tests/windows/install-deps.sh installs xvfb)"
fi

# glowreel-frames.exe, its own cases and tally; a failure there is one here.
"$HERE/frames.sh" || fail "windows-frames" "see its lines above"
finish
