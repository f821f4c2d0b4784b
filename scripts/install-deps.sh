#!/usr/bin/env bash
# Installs the Debian 12 packages that Kalvimo needs, and only those that are
# missing; through sudo when not root.
#   install-deps.sh run    what building and running the program needs
#   install-deps.sh test   that, and what the tests, the sanitizer and fuzzing
#                          builds and the benchmarks need (the default)
# A start with nothing missing asks dpkg once and ends well within a second.
set -uo pipefail
script="scripts/install-deps.sh"
fail() { # what went wrong, what to do
    echo "$script: $1" >&2
    [ -z "${2:-}" ] || echo "$script: $2" >&2
    exit 1
}

run_packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-qpa-plugins qt6-translations-l10n libgl-dev fonts-dejavu-core fonts-liberation
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev nlohmann-json3-dev
    ffmpeg
)
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth xdotool time chromium python3-scipy
    clang libclang-rt-14-dev llvm
    slurm-wlm slurm-client munge
)

case "${1:-test}" in
    run) packages=("${run_packages[@]}") ;;
    test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
    *) fail "unknown set '$1'" "Use 'run' (the program) or 'test' (the program and its tests)." ;;
esac

command -v dpkg-query >/dev/null 2>&1 ||
    fail "dpkg-query was not found: this script installs Debian packages." \
        "On another system, install these by hand: ${packages[*]}"

# One query for all of them. dpkg-query exits 1 when any package is unknown
# to dpkg (never installed): that is an answer here, not a failure, so its
# status is not used; what it printed says what is installed.
status="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null)"
declare -A installed=()
while read -r name want flag state; do
    [ "$want $flag $state" = "install ok installed" ] && installed[${name%%:*}]=1
done <<<"$status"
missing=()
for p in "${packages[@]}"; do
    [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 ||
        fail "${#missing[@]} packages are missing and this is not root, but sudo was not found." \
            "Install them as root: apt-get install ${missing[*]}"
    as_root=(sudo)
fi

echo "Installing ${#missing[@]} Debian packages (a few minutes the first time): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! "${as_root[@]}" apt-get update -qq >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    fail "apt-get update failed (exit above): the package lists could not be read." \
        "Check the network and /etc/apt/sources.list, then run $script again."
fi
if ! "${as_root[@]}" apt-get install -y -qq "${missing[@]}" >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    fail "apt-get could not install ${missing[*]}: see its messages above." \
        "Mend what apt-get reports (or install them by hand), then run $script again."
fi
