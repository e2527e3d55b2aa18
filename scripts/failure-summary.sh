#!/usr/bin/env bash
# What failed in a build's last ctest run, in a few lines: the failed tests and
# the lines of their output that say why (GoogleTest failures, sanitizer
# reports, Python assertions, time-outs). Printed at the end of the test run so
# that a log cut to its head and tail still names them.
set -uo pipefail
dir=$1
failed="$dir/Testing/Temporary/LastTestsFailed.log"
log="$dir/Testing/Temporary/LastTest.log"
[ -s "$failed" ] || exit 0
echo "--- failed in $dir: $(cut -d: -f2 "$failed" | tr '\n' ' ')"
[ -f "$log" ] || exit 0
grep -a -E -A6 --no-group-separator \
  '^\[  FAILED  \]|: Failure$|^(FAIL|ERROR): |Error: |AssertionError|WARNING: ThreadSanitizer|ERROR: AddressSanitizer|runtime error:|\*\*\*Timeout|timed out' \
  "$log" | grep -a -v -E '^\[ +(RUN|OK) +\]|^\[-+\]' | head -n 120
