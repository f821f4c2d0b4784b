#!/usr/bin/env bash
# One command for a fresh Debian 12 machine: installs what is missing, then
# runs, each step stopping the run when it fails:
#   - a short fuzzing run over the frame source (clang, libFuzzer);
#   - the test suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   - the test suite as the program is built, whose CTest summary ends the output.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KALVIMO_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"

echo "== A short fuzzing run over the frame source"
log="$(mktemp)"
if ! "$root/scripts/fuzz.sh" "${KALVIMO_FUZZ_SECONDS:-45}" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "The fuzzer found a fault; its input is in build-fuzz/findings/."
    exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$log" || true
rm -f "$log"

echo "== The test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
"$root/scripts/test-sanitizers.sh"

echo "== The test suite"
"$root/scripts/build.sh"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2
