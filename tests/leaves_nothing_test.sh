#!/bin/sh
# A run of a test program leaves nothing in the temporary folder: each test
# removes what it made there, a death test's child's making included.
#   leaves_nothing_test.sh PROGRAM [ARGUMENTS...]
set -u
tmp=$(mktemp -d)
if ! TMPDIR="$tmp" TEST_TMPDIR="$tmp" "$@" >"$tmp.log" 2>&1; then
    cat "$tmp.log"
    rm -rf "$tmp" "$tmp.log"
    echo "FAIL: $1 failed"
    exit 1
fi
left=$(ls -A "$tmp")
rm -rf "$tmp" "$tmp.log"
[ -z "$left" ] || { echo "FAIL: $1 left in the temporary folder: $left"; exit 1; }
