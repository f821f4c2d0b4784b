#!/usr/bin/env bash
# One command for a fresh Debian 12 machine: installs what is missing, builds
# and starts Kalvimo; the first run also makes three sample clips in samples/.
# Arguments go to the program. Only the program is built here (the tests and
# benchmarks are the test command's), so that a start with nothing changed
# takes well under a second.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
KALVIMO_BUILD_TARGET=kalvimo "$root/scripts/build.sh" | { grep -v '^ninja: no work to do' || true; }
"$root/scripts/make-samples.sh"
exec "${KALVIMO_BUILD_DIR:-$root/build}/app/kalvimo" "$@"
