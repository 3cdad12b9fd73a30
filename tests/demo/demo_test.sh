#!/bin/sh
# demo_test.sh examples MAKE_DEMO ROOT: make_demo draws examples/ byte for byte.
# demo_test.sh gif GLOWREEL ROOT: the recording command docs/ports.md gives
# for the README's picture, run with GLOWREEL and into a scratch file, gives
# docs/demo.gif byte for byte.
set -eu
what=$1 program=$2 root=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $what in
examples)
  "$program" "$work" >/dev/null
  # The frames both ways, so that one too many or too few shows as well; not
  # the whole folder, where the docs' own examples leave recordings.
  cmp "$root/examples/ani.txt" "$work/ani.txt"
  diff -r "$root/examples/frames" "$work/frames"
  echo "make_demo drew examples/ byte for byte ($(ls "$work/frames" | wc -l) frames)"
  ;;
gif)
  command='cd examples && GLOWREEL_CLOCK=virtual GLOWREEL_PORT=gif:../docs/demo.gif ../build/glowreel ani.txt'
  if ! grep -qF "\`$command\`" "$root/docs/ports.md"; then
    echo "docs/ports.md no longer shows the command this test runs: $command" >&2
    exit 1
  fi
  if ! grep -qF '](docs/demo.gif)' "$root/README.md"; then
    echo "README.md no longer shows docs/demo.gif" >&2
    exit 1
  fi
  (cd "$root/examples" && GLOWREEL_CLOCK=virtual GLOWREEL_PORT="gif:$work/demo.gif" "$program" ani.txt >/dev/null)
  if ! cmp "$root/docs/demo.gif" "$work/demo.gif"; then
    echo "docs/demo.gif is not what the command in docs/ports.md records; record it again with: $command" >&2
    exit 1
  fi
  echo "docs/demo.gif is what the command in docs/ports.md records"
  ;;
esac
