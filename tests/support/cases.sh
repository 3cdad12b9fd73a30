# Sourced by the shell tests that print one line per case and end with a
# count (tests/scripts/chroot_test.sh, tests/scripts/quick_start_test.sh):
# pass NAME and fail NAME WHY print a case's line, and cases_summary SUITE
# prints "SUITE: N passed, N failed" and returns nonzero if any failed.
passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }
cases_summary() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
