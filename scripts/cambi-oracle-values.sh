#!/usr/bin/env bash
# Redoes the VMAF library's numbers in tests/core/cambi_oracle_values.h:
# writes CAMBI's banded test pictures as Y4M files (the cambi_oracle_frames
# program, built with the tests), runs the library's `vmaf` command, named by
# $VMAF, with its "cambi" feature alone (the case's encode options, no
# model) on each, once with its SIMD code and once with plain C
# (--cpumask 255), and prints the header as it should read. The two runs
# must agree. CI never runs this; the reference command is not part of the
# project and is neither built nor fetched here.
# Usage: VMAF=/path/to/vmaf scripts/cambi-oracle-values.sh [BUILD_DIR] > tests/core/cambi_oracle_values.h
set -euo pipefail
script="scripts/cambi-oracle-values.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${KALVIMO_BUILD_DIR:-$root/build}}"
frames="$build/tests/cambi_oracle_frames"

if [ -z "${VMAF:-}" ] || [ ! -x "$VMAF" ]; then
    echo "$script: set VMAF to the VMAF library's vmaf command (libvmaf 3.2.0)." >&2
    exit 2
fi
if [ ! -x "$frames" ]; then
    echo "$script: $frames is missing; build it: cmake --build $build --target cambi_oracle_frames" >&2
    exit 2
fi
command -v python3 >/dev/null || { echo "$script: python3 is needed to read vmaf's JSON output." >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$frames" "$work" >"$work/list.txt"
while read -r name feature; do
    for code in simd:0 plain:255; do
        if ! "$VMAF" -r "$work/$name.y4m" -d "$work/$name.y4m" --feature "$feature" --no_prediction \
            --cpumask "${code#*:}" --threads 1 --json -o "$work/$name.${code%%:*}.json" -q >/dev/null 2>"$work/$name.err"; then
            cat "$work/$name.err" >&2
            echo "$script: $VMAF failed on $name." >&2
            exit 1
        fi
    done
done <"$work/list.txt"

python3 - "$work" <<'PY'
import re, sys
work = sys.argv[1]
names = [line.split()[0] for line in open(f"{work}/list.txt")]

def frames(path):
    values, frame = [], None
    for line in open(path):
        m = re.match(r'\s*"frameNum": ([0-9]+)', line)
        if m:
            frame = int(m.group(1))
        m = re.match(r'\s*"cambi[a-z_0-9]*": (-?[0-9.]+)', line)
        if m and frame is not None:
            values.append((frame, m.group(1)))
            frame = None
    return values

print("""// The VMAF library's CAMBI for the banded pictures of cambi_test_frames.h:
// the `vmaf` command of libvmaf 3.2.0 (built with meson's release options)
// with `--feature cambi` and the case's encode options, --no_prediction,
// run on an x86-64 processor, as it prints them (its SIMD and plain C code
// print the same). scripts/cambi-oracle-values.sh writes this file.
#pragma once

namespace kalvimo::test {

struct CambiOracleValue {
    const char* name;
    int frame;
    const char* value;
};

inline constexpr CambiOracleValue CambiOracle[] = {""")
for name in names:
    simd = frames(f"{work}/{name}.simd.json")
    plain = frames(f"{work}/{name}.plain.json")
    if simd != plain:
        sys.exit(f"cambi-oracle-values: the library's SIMD and plain C code differ on {name}: {simd} {plain}")
    for frame, value in simd:
        print(f'    {{"{name}", {frame}, "{value}"}},')
print("""};

} // namespace kalvimo::test""")
PY
