#!/usr/bin/env bash
# Configures and builds Kalvimo into build/ (or $KALVIMO_BUILD_DIR), with
# Ninja when the folder is new. Extra arguments go to CMake's configure
# step; $KALVIMO_BUILD_TARGET, when set, builds only that target.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KALVIMO_BUILD_DIR:-$root/build}"
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ] || [ $# -gt 0 ] || [ -z "${KALVIMO_BUILD_TARGET:-}" ]; then
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE="${KALVIMO_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
fi
if [ -n "${KALVIMO_BUILD_TARGET:-}" ]; then
    cmake --build "$build" -j2 --target "$KALVIMO_BUILD_TARGET"
else
    cmake --build "$build" -j2
fi
