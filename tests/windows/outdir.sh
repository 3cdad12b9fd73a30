# glowreel-frames.exe's OUTDIR and outputs in others' hands, sourced by
# tests/windows/frames.sh (its Wine, $BIN, $SRC, $LINUX, while_held and
# ctrl_c_when): links planted at the names the program makes, names in
# capitals, a frame held open by a viewer, --gif names with a '+', devices
# as INPUT, a bare drive as OUTDIR, the printed line that plays the result,
# run in cmd, and a run stopped or failing while it writes frames.
#
# Wine shows a Unix symbolic link to a folder as a reparse point, as
# Windows shows a junction (mklink /J, which anyone who can write in a
# folder may make); Wine's own mklink makes none.

# A record of what is in a folder: names, kinds, link targets, contents.
snapshot() {
  [ -d "$1" ] || { echo "gone: $1"; return; }
  (cd "$1" && find . -printf '%p %y %l\n' | sort && find . -type f -exec sha1sum {} + | sort)
}

# A link at the staging folder's or the lock file's name, to another user's
# files: refused with one line, the link and everything it points at left
# alone. (Wine shows a link to a file as the file itself, as Windows does not:
# there the lock file is refused as one no run holds, never opened to be
# deleted.)
# name | the planted name | its target, from OUTDIR | what is wrong with it
while IFS='|' read -r name planted target wrong; do
  dir=$WORK/cases/planted-$name
  mkdir -p "$dir/out" "$dir/victim" && cp "$SRC/still0.png" "$dir/"
  for file in notes.txt 000000.bmp ani.txt; do echo "not yours" >"$dir/victim/$file"; done
  ln -s "$target" "$dir/out/$planted"
  before=$(snapshot "$dir/victim"; snapshot "$dir/out")
  (cd "$dir" && timeout 120 "$WINE" "$BIN/glowreel-frames.exe" still0.png out >win.out 2>win.err; echo $? >win.rc)
  why=""
  [ "$(cat "$dir/win.rc")" = 1 ] || why+="exit status $(cat "$dir/win.rc"); "
  [ "$(tr -d '\r' <"$dir/win.err")" = "glowreel-frames: cannot use OUTDIR out: out/$planted $wrong; remove it" ] ||
    why+="stderr: $(head -c 200 "$dir/win.err"); "
  [ "$before" = "$(snapshot "$dir/victim"; snapshot "$dir/out")" ] ||
    why+="changed: $(diff <(echo "$before") <(snapshot "$dir/victim"; snapshot "$dir/out") | head -n 4 | tr '\n' ' '); "
  verdict "a link planted at OUTDIR's $name is not followed" "$why"
done <<'CASES'
staging folder|.glowreel-frames.new|../victim|is a link or junction that glowreel-frames did not make
lock file|.glowreel-frames.lock|../victim/notes.txt|is held by no run (left by a crash, or not glowreel-frames' own)
CASES

# The file system is blind to case: ANI.TXT and 000001.BMP are an earlier
# run's script and frame.
dir=$WORK/cases/capitals
mkdir -p "$dir/out" && cp "$SRC/still0.png" "$dir/"
printf '1\r\n40\r\n000001.BMP\r\n' >"$dir/out/ANI.TXT" && cp "$SRC/still0.png" "$dir/out/000001.BMP"
before=$(snapshot "$dir/out")
(cd "$dir" && timeout 120 "$WINE" "$BIN/glowreel-frames.exe" still0.png out >win.out 2>win.err; echo $? >win.rc)
why=""
[ "$(cat "$dir/win.rc")" = 1 ] || why+="exit status $(cat "$dir/win.rc"); "
[ "$(tr -d '\r' <"$dir/win.err")" = "glowreel-frames: OUTDIR out already holds frames; --force replaces them" ] ||
  why+="stderr: $(head -c 200 "$dir/win.err"); "
[ "$before" = "$(snapshot "$dir/out")" ] || why+="OUTDIR changed; "
verdict "an earlier run's ANI.TXT and 000001.BMP are frames" "$why"

# --force over an earlier run while a viewer holds one of its frames: the
# run fails, and the old script and every old frame stay as they were, and
# nothing new stays, neither the frames that wait to replace old ones nor
# those written straight in beyond the old count.
# name | the earlier run's input | the frame held
while IFS='|' read -r name earlier held; do
  dir=$WORK/cases/force-held-$name
  mkdir -p "$dir" && cp "$SRC/uneven.gif" "$SRC/still0.png" "$dir/"
  (cd "$dir" && timeout 120 "$WINE" "$BIN/glowreel-frames.exe" "$earlier" out >/dev/null 2>&1)
  before=$(snapshot "$dir/out")
  while_held "$dir" "out\\$held" timeout 120 "$WINE" "$BIN/glowreel-frames.exe" --force --invert uneven.gif out
  why=$(cat "$dir/held.why")
  [ -e "$dir/out/$held" ] || why+="the first run made no $held; "
  [ "$(cat "$dir/win.rc")" = 1 ] || why+="exit status $(cat "$dir/win.rc"); "
  [ "$(tr -d '\r' <"$dir/win.err" | wc -l)" = 1 ] && grep -q "^glowreel-frames: .*$held" "$dir/win.err" ||
    why+="stderr: $(head -c 200 "$dir/win.err"); "
  [ "$before" = "$(snapshot "$dir/out")" ] ||
    why+="the old output changed: $(diff <(echo "$before") <(snapshot "$dir/out") | head -n 4 | tr '\n' ' '); "
  verdict "--force with a frame held open leaves the old output whole ($name)" "$why"
done <<'CASES'
same length|uneven.gif|000003.bmp
over a shorter run|still0.png|000000.bmp
CASES

# --gif names with a '+' are names, not port kinds: rec+none does not
# replace rec, and my+gif is written.
dir=$WORK/cases/gif-plus
mkdir -p "$dir" && cp "$SRC/uneven.gif" "$dir/" && echo mine >"$dir/rec"
(cd "$dir" && "$LINUX" --gif lin.gif uneven.gif lin >/dev/null 2>&1)
why=""
for name in rec+none my+gif; do
  rm -rf "$dir/out"
  (cd "$dir" && timeout 120 "$WINE" "$BIN/glowreel-frames.exe" --gif "$name" uneven.gif out >win.out 2>win.err
    echo $? >win.rc)
  [ "$(cat "$dir/win.rc")" = 0 ] || why+="$name: exit status $(cat "$dir/win.rc"): $(head -c 200 "$dir/win.err"); "
  cmp -s "$dir/lin.gif" "$dir/$name" || why+="$name: not the GIF Linux records; "
done
cmp -s "$dir/rec" <(echo mine) || why+="rec was replaced; "
[ -z "$(ls -A "$dir" | grep '^\.')" ] || why+="left: $(ls -A "$dir" | grep '^\.' | tr '\n' ' '); "
verdict "--gif names ending in +none and +gif are file names" "$why"

# Devices as INPUT never end: refused before anything is made.
# input | the error line
while IFS='|' read -r input expected; do
  dir=$WORK/cases/device
  mkdir -p "$dir" && rm -rf "$dir/out"
  (cd "$dir" && timeout 60 "$WINE" "$BIN/glowreel-frames.exe" "$input" out >win.out 2>win.err; echo $? >win.rc)
  why=""
  [ "$(cat "$dir/win.rc")" = 1 ] || why+="exit status $(cat "$dir/win.rc"); "
  [ "$(tr -d '\r' <"$dir/win.err" | wc -l)" = 1 ] && [ "$(tr -d '\r' <"$dir/win.err")" = "$expected" ] ||
    why+="stderr: $(head -c 200 "$dir/win.err"); "
  [ ! -e "$dir/out" ] || why+="OUTDIR was made; "
  verdict "error: the device $input as INPUT" "$why"
done <<'CASES'
NUL|glowreel-frames: cannot use NUL: it is a device, not a regular file
COM1|glowreel-frames: cannot use COM1: it is a device, not a regular file
CON|glowreel-frames: cannot use CON: it is a device, not a regular file
CASES

# OUTDIR a bare drive, M:, is that drive's current folder, as everywhere
# in Windows; the printed line then plays the result in cmd, from another
# drive, through the player beside glowreel-frames.exe.
dir=$WORK/cases/drive
mkdir -p "$dir/m/sub" && cp "$SRC/uneven.gif" "$dir/"
ln -sfn "$dir/m" "$WINEPREFIX/dosdevices/m:"
(cd "$dir" && timeout 120 "$WINE" cmd /c "cd /d M:\\sub && $(windows_path "$BIN/glowreel-frames.exe") $(windows_path "$dir/uneven.gif") M:" \
  >win.out 2>win.err; echo $? >win.rc)
why=""
[ "$(cat "$dir/win.rc")" = 0 ] || why+="exit status $(cat "$dir/win.rc"): $(head -c 200 "$dir/win.err"); "
[ -s "$dir/m/sub/ani.txt" ] || why+="no ani.txt in M:\\sub; "
[ "$(ls -A "$dir/m")" = sub ] || why+="M:\\ holds: $(ls -A "$dir/m" | tr '\n' ' '); "
play=$(tr -d '\r' <"$dir/win.out" | tail -n 1)
(cd "$dir" && GLOWREEL_PORT=none GLOWREEL_CLOCK=virtual timeout 120 "$WINE" cmd /c "$play" >play.out 2>play.err)
tr -d '\r' <"$dir/play.out" | grep -q '^Total frames shown [1-9]' || why+="'$play' in cmd: $(head -c 200 "$dir/play.err"); "
verdict "OUTDIR M: is M:'s current folder, and the printed line plays it in cmd" "$why"
rm -f "$WINEPREFIX/dosdevices/m:"

# The zip's layout: glowreel-frames.exe beside glowreel.exe, run in that
# folder on a relative OUTDIR; the printed line plays it in cmd.
dir=$WORK/cases/zip-layout
mkdir -p "$dir" && cp "$BIN"/* "$dir/" && cp "$SRC/uneven.gif" "$dir/"
(cd "$dir" && timeout 120 "$WINE" cmd /c "glowreel-frames.exe uneven.gif clip" >win.out 2>win.err)
play=$(tr -d '\r' <"$dir/win.out" | tail -n 1)
(cd "$dir" && GLOWREEL_PORT=none GLOWREEL_CLOCK=virtual timeout 120 "$WINE" cmd /c "$play" >play.out 2>play.err)
why=""
tr -d '\r' <"$dir/play.out" | grep -q '^Total frames shown [1-9]' || why+="'$play' in cmd: $(head -c 200 "$dir/play.err"); "
verdict "the printed line plays the result in cmd, zip layout ($play)" "$why"

# Ctrl-C while the frames of a new OUTDIR are written (straight into it, as
# nothing of an earlier run is there): the run ends with the Ctrl-C status
# and takes away OUTDIR and all it wrote.
if command -v script >/dev/null; then
  dir=$WORK/cases/ctrl-c-writing
  mkdir -p "$dir" && cp "$SRC/footage.mp4" "$dir/"
  ctrl_c_when "$dir" "[ -e out/000020.bmp ]" --dither floyd-steinberg footage.mp4 out
  why=""
  [ "$(cat "$dir/win.rc")" = 58 ] || why+="exit status $(cat "$dir/win.rc"); "
  [ ! -e "$dir/out" ] || why+="left: $(ls -A "$dir/out" | head -n 5 | tr '\n' ' '); "
  verdict "Ctrl-C while frames are written takes the new OUTDIR away" "$why"
else
  fail "Ctrl-C while frames are written" "script(1) is missing (Debian package bsdutils)"
fi

# A frame that cannot be written (a file size limit below a frame's 1086
# bytes, as a full disk would refuse it): the background writer's failure
# ends the run with one line naming the frame, and the new OUTDIR goes.
# Wine's server is started first, without the limit.
dir=$WORK/cases/cannot-write
mkdir -p "$dir" && cp "$SRC/footage.mp4" "$dir/"
"$WINESERVER" -w && "$WINESERVER" -p30
(cd "$dir" && ulimit -f 1 && trap '' XFSZ && timeout 120 "$WINE" "$BIN/glowreel-frames.exe" footage.mp4 out >win.out 2>win.err
  echo $? >win.rc)
why=""
[ "$(cat "$dir/win.rc")" = 1 ] || why+="exit status $(cat "$dir/win.rc"); "
[ "$(tr -d '\r' <"$dir/win.err" | wc -l)" = 1 ] && grep -q '^glowreel-frames: cannot write out/[0-9]\{6\}\.bmp: ' "$dir/win.err" ||
  why+="stderr: $(head -c 200 "$dir/win.err"); "
[ ! -e "$dir/out" ] || why+="left: $(ls -A "$dir/out" | head -n 5 | tr '\n' ' '); "
verdict "a frame that cannot be written ends the run, and the new OUTDIR goes" "$why"
