#!/usr/bin/env bash
# Redoes the VMAF library's numbers in tests/core/ctc_oracle_values.h: writes
# the codec-group measures' synthetic sequences as Y4M files (the
# ctc_oracle_frames program, built with the tests), runs the library's `vmaf`
# command, named by $VMAF, on each with `--aom_ctc v7.0` and with
# `--nflx_ctc v1.0`, once with its SIMD code and once with plain C
# (--cpumask 255), and prints the header as it should read. Values the two
# runs print differently are listed apart. CI never runs this; the
# reference command is not part of the project and is neither built nor
# fetched here.
# Usage: VMAF=/path/to/vmaf scripts/ctc-oracle-values.sh [BUILD_DIR] > tests/core/ctc_oracle_values.h
set -euo pipefail
script="scripts/ctc-oracle-values.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${KALVIMO_BUILD_DIR:-$root/build}}"
frames="$build/tests/ctc_oracle_frames"

if [ -z "${VMAF:-}" ] || [ ! -x "$VMAF" ]; then
    echo "$script: set VMAF to the VMAF library's vmaf command (libvmaf 3.2.0)." >&2
    exit 2
fi
if [ ! -x "$frames" ]; then
    echo "$script: $frames is missing; build it: cmake --build $build --target ctc_oracle_frames" >&2
    exit 2
fi
command -v python3 >/dev/null || { echo "$script: python3 is needed to read vmaf's JSON output." >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$frames" "$work" >"$work/list.txt"
while read -r name _; do
    for preset in aom_ctc:v7.0 nflx_ctc:v1.0; do
        for code in simd:0 plain:255; do
            out="$work/$name.${preset%%:*}.${code%%:*}.json"
            if ! "$VMAF" -r "$work/${name}_ref.y4m" -d "$work/${name}_dist.y4m" "--${preset%%:*}" "${preset#*:}" \
                --cpumask "${code#*:}" --threads 1 --json -o "$out" -q >/dev/null 2>"$work/$name.err"; then
                cat "$work/$name.err" >&2
                echo "$script: $VMAF failed on $name with --${preset%%:*}." >&2
                exit 1
            fi
        done
    done
done <"$work/list.txt"

python3 - "$work" <<'PY'
import json, re, sys
work = sys.argv[1]
names = [line.split()[0] for line in open(f"{work}/list.txt")]
# The values the measures give; the features only the models read are left out.
kept = re.compile(r"^(vmaf|vmaf_neg|psnr_(y|cb|cr)|apsnr_(y|cb|cr)|ciede2000|float_ssim|float_ms_ssim|psnr_hvs(_y|_cb|_cr)?|cambi"
                  r"|integer_adm2(_egl_1)?|integer_motion2|integer_vif_scale[0-3](_egl_1)?)$")

def table(name, preset, code):
    # Read line by line, each value as the command printed it (a JSON
    # parser's floats would lose how it was written).
    text = open(f"{work}/{name}.{preset}.{code}.json").read()
    json.loads(text)  # a whole, well-formed log
    rows = []
    frame = None
    section = "frames"
    for line in text.splitlines():
        m = re.match(r'\s*"frameNum": (\d+),', line)
        if m:
            frame = int(m.group(1))
            continue
        if '"pooled_metrics"' in line:
            section, frame = "pooled", None
            continue
        if '"aggregate_metrics"' in line:
            section = "aggregate"
            continue
        m = re.match(r'\s*"([A-Za-z_0-9]+)": \{$', line)
        if m and section == "pooled":
            frame = m.group(1)
            continue
        # A null is written without its line's end, so one line may hold
        # several values.
        for m in re.finditer(r'"([A-Za-z_0-9]+)": (null|-?[0-9.]+)', line):
            key, value = m.group(1), m.group(2)
            if section == "frames" and key != "frameNum" and kept.match(key):
                rows.append((frame, key, value))
            elif section == "pooled" and kept.match(frame):
                rows.append((-1, f"{frame}/{key}", value))
            elif section == "aggregate" and kept.match(key):
                rows.append((-2, key, value))
    return rows

print('''// The VMAF library's numbers for the sequences of ctc_test_frames.h: the
// `vmaf` command of libvmaf 3.2.0 (built with meson's release options and
// enable_float=true) on each sequence written as Y4M files, with
// `--aom_ctc v7.0` or `--nflx_ctc v1.0` and `--json`, run on an x86-64
// processor with AVX2 and AVX-512 with its SIMD code on, as it prints them.
// A value its plain C code (--cpumask 255) prints differently follows in
// plainC. frame: the pair's number from 0; -1 pooled ("METRIC/mean",
// "/harmonic_mean", "/min", "/max"); -2 the aggregate values (APSNR).
// scripts/ctc-oracle-values.sh writes this file.
#pragma once

namespace kalvimo::test {

struct CtcOracleValue {
    const char* sequence;
    const char* preset; // "aom_ctc", "nflx_ctc"
    int frame;
    const char* metric;
    const char* value;  // as printed: 6 decimals, or 16 for a value below 1e-6; "null" for infinity or NaN
    const char* plainC; // the plain C code's, where it differs; nullptr otherwise
};

inline constexpr CtcOracleValue CtcOracle[] = {''')
for name in names:
    for preset in ("aom_ctc", "nflx_ctc"):
        simd = table(name, preset, "simd")
        plain = {(f, k): v for f, k, v in table(name, preset, "plain")}
        for frame, key, value in simd:
            other = plain.get((frame, key))
            differ = '"%s"' % other if other is not None and other != value else "nullptr"
            print('    {"%s", "%s", %d, "%s", "%s", %s},' % (name, preset, frame, key, value, differ))
print('''};

} // namespace kalvimo::test''')
PY
