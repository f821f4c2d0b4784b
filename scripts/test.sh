#!/usr/bin/env bash
# One command for a fresh Debian 12 machine: installs what is missing, then
# runs, each step stopping the run when it fails:
#   - a short fuzzing run over the frame source and the part files (clang, libFuzzer);
#   - the test suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   - the test suite as the program is built, whose CTest summary ends the output.
set -Eeuo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KALVIMO_BUILD_DIR:-$root/build}"
trap 'echo "scripts/test.sh: stopped: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR
"$root/scripts/install-deps.sh" test

echo "== A short fuzzing run over the frame source and the part files (building the fuzzers first)"
log="$(mktemp)"
if ! "$root/scripts/fuzz.sh" "${KALVIMO_FUZZ_SECONDS:-45}" >"$log" 2>&1; then
    tail -n 60 "$log"
    rm -f "$log"
    echo "scripts/test.sh: the fuzzing step failed: a fault the fuzzer found (its input is in build-fuzz/findings/)," >&2
    echo "scripts/test.sh: or a failed build of the fuzzer (the messages above say which)." >&2
    exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$log" || true
rm -f "$log"

echo "== The test suite under AddressSanitizer and UndefinedBehaviorSanitizer (building it first)"
"$root/scripts/test-sanitizers.sh"

echo "== The test suite (building it first)"
# The run command may have made this folder without the tests and benchmarks;
# build.sh alone builds only the program and the tool.
KALVIMO_BUILD_TARGET=all "$root/scripts/build.sh" -DBUILD_TESTING=ON -DKALVIMO_BUILD_BENCHMARKS=ON
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2
