# What the Windows test scripts share, sourced with SUITE set to the name
# their closing line starts with: the case counters and that line, a
# throw-away Wine prefix removed at the end (kept with GLOWREEL_KEEP=1), and
# which Wine runs: 32-bit where the machine can run 32-bit code, else 64-bit
# (GLOWREEL_WINE_ARCH=i686 or x86_64 overrides the choice).

passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }
finish() {
  echo "$SUITE: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
verdict() {  # name why
  if [ -z "$2" ]; then pass "$1"; else fail "$1" "$(echo "$2" | head -n 3 | tr '\n' ';')"; fi
}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/glowreel-$SUITE.XXXXXX")
export WINEPREFIX=$WORK/prefix
cleanup() {
  if [ -d "$WINEPREFIX" ] && [ -n "${WINESERVER:-}" ]; then "$WINESERVER" -k >/dev/null 2>&1; fi
  if [ -n "${GLOWREEL_KEEP:-}" ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

ARCH=${GLOWREEL_WINE_ARCH:-}
if [ -z "$ARCH" ]; then
  if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then ARCH=i686; else ARCH=x86_64; fi
fi
case $ARCH in
  i686) WINE=$(command -v wine || true) ;;
  x86_64)
    WINE=$(command -v wine64 || true)
    [ -z "$WINE" ] && [ -x /usr/lib/wine/wine64 ] && WINE=/usr/lib/wine/wine64
    ;;
  *)
    echo "GLOWREEL_WINE_ARCH must be i686 or x86_64" >&2
    exit 2
    ;;
esac
WINESERVER=$(command -v wineserver || true)
[ -z "$WINESERVER" ] && [ -x /usr/lib/wine/wineserver ] && WINESERVER=/usr/lib/wine/wineserver
