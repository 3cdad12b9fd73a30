#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan, UBSan) and runs each fuzz
# target for SECONDS (default 60), both at once, over a scratch copy of its
# seed corpus. Fails on any crash, hang, leak or sanitizer report, keeping
# the input that caused it in build-fuzz/artifacts/. Prints, for each
# target, its executions, the inputs it found worth keeping, and the edges
# it covered in the player's core (src/driver, src/frame, src/display) out of
# all the edges there, from libFuzzer's -print_coverage. Two things keep that
# ratio below what actually ran: the sanitizers' checks add edges that only a
# failing check takes, and libFuzzer's 8-bit edge counters wrap, so an edge
# taken a multiple of 256 times in every input (the conversion's inner loop,
# 1024 times a frame) counts as not covered.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: cannot run: clang++ is not installed (scripts/install-deps.sh test installs it)"
  exit 1
fi

# -print_coverage names the edges through llvm-symbolizer; without it a run
# reports no coverage at all. The one from the compiler's own LLVM (Debian:
# llvm-14) sits beside the real clang.
symbolizer=$(dirname "$(readlink -f "$(command -v clang++)")")/llvm-symbolizer
[ -x "$symbolizer" ] || symbolizer=$(command -v llvm-symbolizer || true)
if [ -z "$symbolizer" ]; then
  echo "fuzz: cannot run: llvm-symbolizer is not installed (scripts/install-deps.sh test installs it)"
  exit 1
fi
export ASAN_SYMBOLIZER_PATH=$symbolizer

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 --target script_fuzzer frame_fuzzer >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The targets' own scratch files too, so that a crash leaves nothing behind.
export TMPDIR=$work
artifacts=$PWD/build-fuzz/artifacts
mkdir -p "$artifacts"

run() {
  local target=$1
  shift
  mkdir -p "$work/$target"
  # New inputs go to the scratch corpus; the committed seeds stay as they are.
  "build-fuzz/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -print_coverage=1 \
    -artifact_prefix="$artifacts/$target-" "$@" "$work/$target" "fuzz/corpus/${target%%_*}" \
    >"$work/$target.log" 2>&1
}

run script -max_len=8192 -dict=fuzz/script.dict &
script_pid=$!
run frame -max_len=2000 &
frame_pid=$!

failed=0
for target in script frame; do
  pid_var=${target}_pid
  if wait "${!pid_var}"; then status=ok; else status=FAILED; failed=1; fi
  log=$work/$target.log
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  # Edges covered in each part of the core, summed over its functions.
  coverage=$(awk -v root="$PWD/src/" '
    /^(UN)?COVERED_FUNC: / {
      file = $NF; sub(/:[0-9]+$/, "", file)
      if (index(file, root) != 1) next
      part = substr(file, length(root) + 1); sub(/\/.*/, "", part)
      if (part != "driver" && part != "frame" && part != "display") next
      split($5, e, "/"); covered[part] += e[1]; total[part] += e[2]
    }
    END { for (p in total) printf "%s%s %d/%d", (n++ ? ", " : ""), p, covered[p], total[p] }' "$log")
  # A run whose coverage cannot be reported (no symbolizer) must not pass
  # unseen.
  if [ -z "$coverage" ]; then
    coverage="none reported (is $symbolizer working?)"
    status=FAILED
    failed=1
  fi
  kept=$(find "$work/$target" -type f | wc -l)
  echo "${target}_fuzzer: $status, ${executions:-?} executions (${rate:-?}/s) in ${seconds}s, $kept new inputs kept," \
    "core edges covered: $coverage"
  grep "^$target fuzzer: [0-9]" "$log" || true
  if [ "$status" = FAILED ]; then
    tail -n 60 "$log"
    echo "(inputs that failed are kept in $artifacts)"
  fi
done
exit "$failed"
