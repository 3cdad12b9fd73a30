#!/usr/bin/env bash
# scripts/format.sh --check: every C and C++ source is as clang-format 14
# lays it out with .clang-format, except the files listed below; prints a
# line per file that differs (and what would change) and ends with
# "format: N checked, N exempt, N differ". Part of scripts/test.sh.
# scripts/format.sh FILE...: formats those files in place.
#
# New code is held to the formatter. Where a table reads better laid out by
# hand, wrap it in // clang-format off and // clang-format on.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=clang-format-14
if ! command -v "$tool" >/dev/null; then
  echo "format: cannot run: $tool is missing (scripts/install-deps.sh test installs it)" >&2
  exit 1
fi

if [ "${1:-}" != --check ]; then
  [ $# -gt 0 ] || { echo "usage: scripts/format.sh --check | FILE..." >&2; exit 2; }
  exec "$tool" -i --style=file "$@"
fi

# Written before the formatter was adopted, and laid out by hand in ways it
# would undo; reformatting them would only churn history and merges.
exempt=(
  # Tables and comment columns aligned by hand, lists broken where they read.
  tools/make_demo.cpp src/glowreel-frames/dither.cpp src/frame/frame_format.h
  src/glowreel-frames/player.h src/emulator/module.h src/glowreel-frames/render.h
  src/glowreel-frames/decode.h src/glowreel-frames/signals_posix.cpp src/os/stop_posix.cpp
  src/os/output_file_posix.cpp src/glowreel-frames/options.cpp src/glowreel-frames/sheet.cpp
  src/glowreel-frames/render.cpp src/wire/winio.cpp src/emulator/terminal_posix.cpp
  tests/os/privilege/privilege_test.cpp tests/wire/parport_test.cpp tests/driver/player_test.cpp
  tests/display/display_test.cpp tests/support/support.h tests/frame/frame_test.cpp
  tests/driver/hostile_test.cpp fuzz/frame_fuzzer.cpp
  # Short enums on one line, which clang-format 14 splits when it keeps the
  # lines as written.
  src/emulator/screen_view.cpp src/glowreel-frames/options.h src/port/port_kind.h
  src/port/access.cpp src/emulator/module.cpp src/emulator/gif_view.cpp src/display/display.h
  tests/emulator/screen_view_test.cpp
  # Chains of conditionals kept on one line.
  src/driver/script.cpp src/emulator/png_view.cpp src/glowreel-frames/decode.cpp
  src/glowreel-frames/main.cpp src/glowreel-frames/player_posix.cpp src/os/privilege_linux.cpp
  src/wire/parport_linux.cpp fuzz/script_fuzzer.cpp tests/support/support.cpp
)

checked=0 differ=0
declare -A skip=()
for f in "${exempt[@]}"; do
  if [ -f "$f" ]; then
    skip[$f]=1
  else
    echo "FAIL $f: exempt but no longer there; drop it from the list in scripts/format.sh"
    differ=$((differ + 1))
  fi
done
while IFS= read -r f; do
  [ -n "${skip[$f]:-}" ] && continue
  checked=$((checked + 1))
  if ! changes=$("$tool" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" -); then
    echo "FAIL $f: not as .clang-format lays it out; scripts/format.sh $f formats it:"
    echo "$changes" | head -n 20
    differ=$((differ + 1))
  fi
done < <(find src tests fuzz tools bench -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) | sort)
echo "format: $checked checked, ${#skip[@]} exempt, $differ differ"
[ "$differ" -eq 0 ]
