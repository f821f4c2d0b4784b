#!/usr/bin/env bash
# Builds the test suite once more with AddressSanitizer and
# UndefinedBehaviorSanitizer (into build-sanitize/) and runs it; a report
# fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KALVIMO_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
KALVIMO_BUILD_DIR="$build" KALVIMO_BUILD_TYPE=Debug KALVIMO_BUILD_TARGET=all "$root/scripts/build.sh" \
    -DKALVIMO_SANITIZE=ON -DBUILD_TESTING=ON -DKALVIMO_BUILD_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 600
