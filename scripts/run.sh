#!/usr/bin/env bash
# One command for a fresh Debian 12 machine: installs what is missing, builds
# and starts Kalvimo.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "${KALVIMO_BUILD_DIR:-$root/build}/app/kalvimo" "$@"
