#!/usr/bin/env bash
# One command for a fresh Debian 12 machine: installs what is missing, builds
# and starts Kalvimo; the first run also makes three sample clips in samples/.
# Arguments go to the program. Only the program and what it needs are
# installed and built here (the tests and benchmarks are the test command's),
# so that a start with nothing changed takes well under a second.
set -Eeuo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KALVIMO_BUILD_DIR:-$root/build}"
trap 'echo "scripts/run.sh: stopped: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR
"$root/scripts/install-deps.sh" run
# The program alone; a new build folder leaves the tests out (build.sh's
# default): their libraries are the test command's, which turns them on in
# the same folder.
KALVIMO_BUILD_TARGET=kalvimo "$root/scripts/build.sh" | { grep --line-buffered -v '^ninja: no work to do' || true; }
"$root/scripts/make-samples.sh"
exec "$build/app/kalvimo" "$@"
