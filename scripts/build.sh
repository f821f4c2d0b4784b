#!/usr/bin/env bash
# Configures and builds Kalvimo into build/ (or $KALVIMO_BUILD_DIR), with
# Ninja when the folder is new. Extra arguments go to CMake's configure
# step; $KALVIMO_BUILD_TARGET, when set, builds only that target.
set -euo pipefail
script="scripts/build.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KALVIMO_BUILD_DIR:-$root/build}"
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ] || [ $# -gt 0 ] || [ -z "${KALVIMO_BUILD_TARGET:-}" ]; then
    log="$(mktemp)"
    if ! cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE="${KALVIMO_BUILD_TYPE:-RelWithDebInfo}" "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "$script: configuring the build in $build failed (cmake's messages above)." >&2
        echo "$script: a missing library or program is installed by scripts/install-deps.sh; then build again." >&2
        exit 1
    fi
    rm -f "$log"
fi
target=()
[ -z "${KALVIMO_BUILD_TARGET:-}" ] || target=(--target "$KALVIMO_BUILD_TARGET")
echo "Building ${KALVIMO_BUILD_TARGET:-everything} in $build"
if ! cmake --build "$build" -j2 "${target[@]}"; then
    echo "$script: building ${KALVIMO_BUILD_TARGET:-everything} in $build failed (the compiler's messages above)." >&2
    exit 1
fi
