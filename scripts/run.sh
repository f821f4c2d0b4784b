#!/usr/bin/env bash
# One command for a fresh Debian 12 machine: installs what is missing, builds
# and starts Kalvimo; the first run also makes three sample clips in samples/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/scripts/make-samples.sh"
exec "${KALVIMO_BUILD_DIR:-$root/build}/app/kalvimo" "$@"
