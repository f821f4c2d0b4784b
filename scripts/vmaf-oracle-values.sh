#!/usr/bin/env bash
# Redoes the VMAF library's numbers in tests/core/vmaf_oracle_values.h: writes
# the test's synthetic sequences as raw 4:4:4 files (the vmaf_oracle_frames
# program, built with the tests), runs the library's `vmaf` command, named by
# $VMAF, on each with the options the header states, once as built (with
# its SIMD code) and once with --cpumask 255 (its plain C code), and prints
# the header as it should read. CI never runs this; the reference command is not part of
# the project and is neither built nor fetched here.
# Usage: VMAF=/path/to/vmaf scripts/vmaf-oracle-values.sh [BUILD_DIR] > tests/core/vmaf_oracle_values.h
set -euo pipefail
script="scripts/vmaf-oracle-values.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${KALVIMO_BUILD_DIR:-$root/build}}"
frames="$build/tests/vmaf_oracle_frames"

if [ -z "${VMAF:-}" ] || [ ! -x "$VMAF" ]; then
    echo "$script: set VMAF to the VMAF library's vmaf command (libvmaf 3.2.0)." >&2
    exit 2
fi
if [ ! -x "$frames" ]; then
    echo "$script: $frames is missing; build it: cmake --build $build --target vmaf_oracle_frames" >&2
    exit 2
fi
command -v python3 >/dev/null || { echo "$script: python3 is needed to read vmaf's JSON output." >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$frames" "$work" >"$work/list.txt"
while read -r name width height depth _; do
    for code in simd plain; do
        mask=()
        [ "$code" = plain ] && mask=(--cpumask 255)
        if ! "$VMAF" -r "$work/${name}_ref.yuv" -d "$work/${name}_dist.yuv" -w "$width" -h "$height" -p 444 -b "$depth" \
            "${mask[@]}" --json -o "$work/$name.$code.json" -q >/dev/null 2>"$work/$name.err"; then
            cat "$work/$name.err" >&2
            echo "$script: $VMAF failed on $name." >&2
            exit 1
        fi
    done
done <"$work/list.txt"

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
names = [line.split()[0] for line in open(f"{work}/list.txt")]
print('''// The VMAF library's numbers for the sequences of vmaf_test_frames.h: the
// `vmaf` command of libvmaf 3.2.0 (built with its defaults) on each sequence
// written as raw planar 4:4:4 files, with the options
// -w W -h H -p 444 -b DEPTH --json (default model vmaf_v0.6.1, no score
// transform), as it prints them (6 decimals), run on an x86-64 processor
// with AVX2 and AVX-512: VmafOraclePlainC with --cpumask 255 (its plain C
// code), VmafOracleSimd without (its AVX-512 code). The two differ in ADM
// (and so VMAF) at some sizes; the meter follows the plain C code.
// scripts/vmaf-oracle-values.sh writes this file.
#pragma once

namespace kalvimo::test {

struct VmafOracleFrame {
    const char* vmaf;
    const char* adm2;
    const char* motion2;
    const char* vif[4];
};

struct VmafOracleSequence {
    const char* name;
    const char* mean;
    const char* harmonicMean;
    const char* min;
    int frameCount;
    VmafOracleFrame frames[8];
};

''')
for code, array in (("plain", "VmafOraclePlainC"), ("simd", "VmafOracleSimd")):
  print("inline constexpr VmafOracleSequence %s[] = {" % array)
  for name in names:
    text = open(f"{work}/{name}.{code}.json").read()
    result = json.loads(text)
    def printed(v):
        # as the command printed it: its JSON holds 6 decimals
        t = "%.6f" % v
        assert t in text, (name, t)
        return t
    frames = result["frames"]
    pooled = result["pooled_metrics"]["vmaf"]
    print('    {"%s", "%s", "%s", "%s", %d, {' % (name, printed(pooled["mean"]), printed(pooled["harmonic_mean"]), printed(pooled["min"]), len(frames)))
    for frame in frames:
        m = frame["metrics"]
        keys = ["vmaf", "integer_adm2", "integer_motion2", "integer_vif_scale0", "integer_vif_scale1", "integer_vif_scale2", "integer_vif_scale3"]
        print('        {"%s", "%s", "%s", {"%s", "%s", "%s", "%s"}},' % tuple(printed(m[k]) for k in keys))
    print('    }},')
  print('};\n')
print('} // namespace kalvimo::test')
PY
