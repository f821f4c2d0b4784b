#!/usr/bin/env bash
# Configures and builds Kalvimo into build/ (or $KALVIMO_BUILD_DIR), with
# Ninja when the folder is new: by default the program (kalvimo) and the
# batch tool (kalvimo-compare) only, and a new folder without the tests.
#   scripts/build.sh [CMAKE OPTION]...
# Extra arguments go to CMake's configure step (-DBUILD_TESTING=ON for the
# tests and benchmarks); $KALVIMO_BUILD_TARGET names the targets to build
# instead, separated by spaces, "all" for everything the folder holds (the
# test command's).
set -euo pipefail
script="scripts/build.sh"
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
    awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
    exit 0
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KALVIMO_BUILD_DIR:-$root/build}"
# A new folder: Ninja, and no tests unless the caller's -DBUILD_TESTING
# (which comes later, and so wins) asks for them. A folder from before
# keeps what it was configured with.
new=()
[ -f "$build/CMakeCache.txt" ] || new=(-G Ninja -DBUILD_TESTING=OFF)
if [ ! -f "$build/CMakeCache.txt" ] || [ $# -gt 0 ] || [ -z "${KALVIMO_BUILD_TARGET:-}" ]; then
    log="$(mktemp)"
    if ! cmake -S "$root" -B "$build" "${new[@]}" -DCMAKE_BUILD_TYPE="${KALVIMO_BUILD_TYPE:-RelWithDebInfo}" "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "$script: configuring the build in $build failed (cmake's messages above)." >&2
        echo "$script: a missing library or program is installed by scripts/install-deps.sh; then build again." >&2
        exit 1
    fi
    rm -f "$log"
fi
read -ra targets <<<"${KALVIMO_BUILD_TARGET:-kalvimo kalvimo-compare}"
what="${targets[*]}"
[ "$what" != all ] || what=everything
echo "Building $what in $build"
if ! cmake --build "$build" -j2 --target "${targets[@]}"; then
    echo "$script: building $what in $build failed (the compiler's messages above)." >&2
    exit 1
fi
