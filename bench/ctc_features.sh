#!/usr/bin/env bash
# CPU time per 1920 x 1080 pair of each codec-group measure: ours (the
# measuring core's Google Benchmarks, one thread, the processor's vector
# code) beside the VMAF library's feature extractor of the same name and
# options (`vmaf --feature NAME --no_prediction --threads 1` over 20 frames
# of a testsrc2 pair, less a run of its "null" feature, which only reads
# them). The contents differ (our benchmarks' synthetic textures), so the
# figures compare costs, not values. The vmaf command is the one $VMAF
# names; without it only ours are printed.
# Usage: [VMAF=/path/to/vmaf] bench/ctc_features.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/clips.sh"

ours() { # benchmark binary, filter -> milliseconds of CPU per iteration
    "$build/bench/$1" --benchmark_filter="$2" --benchmark_format=csv 2>/dev/null |
        awk -F, '$1 ~ /^"/ { unit = $5; t = $4; gsub(/"/, "", unit);
                 if (unit == "us") t /= 1000; if (unit == "ns") t /= 1e6; if (unit == "s") t *= 1000; printf "%.1f", t; exit }'
}

printf '%-34s %12s %12s\n' "1920 x 1080 pair, one thread" "ours ms" "library ms"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
frames=20
if [ -n "${VMAF:-}" ]; then
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25,format=yuv420p" -frames:v "$frames" "$work/ref.y4m"
    ffmpeg -hide_banner -loglevel error -y -i "$work/ref.y4m" -vf "gblur=sigma=1.2,noise=alls=6:allf=t" -pix_fmt yuv420p "$work/dist.y4m"
fi
library() { # feature options... -> milliseconds of CPU per frame, reading taken off
    [ -n "${VMAF:-}" ] || { echo "-"; return; }
    local TIMEFORMAT='%U %S'
    local t
    t="$({ time "$VMAF" -r "$work/ref.y4m" -d "$work/dist.y4m" "$@" --threads 1 -q -o /dev/null >/dev/null 2>&1; } 2>&1)"
    awk -v t="$t" -v n="$frames" 'BEGIN { split(t, a, " "); printf "%.1f", (a[1] + a[2]) * 1000 / n }'
}
null_ms="$(library --feature null --no_prediction)"
row() { # label, ours, library options...
    local label="$1" mine="$2"; shift 2
    local lib="-"
    if [ -n "${VMAF:-}" ]; then
        lib="$(awk -v a="$(library "$@")" -v b="$null_ms" 'BEGIN { printf "%.1f", a - b }')"
    fi
    printf '%-34s %12s %12s\n' "$label" "$mine" "$lib"
}
row "VMAF v0.6.1" "$(ours bench_vmaf '^MeterPerPair/depth:8/avx2:1/')" --model version=vmaf_v0.6.1
row "VMAF v0.6.1 and v0.6.1neg" "$(ours bench_vmaf 'MeterTwoModelsPerPair/depth:8/avx2:1/')" --model version=vmaf_v0.6.1 --model version=vmaf_v0.6.1neg:name=vmaf_neg
row "CIEDE2000" "$(ours bench_ciede2000 'depth:8/threads:1/')" --feature ciede --no_prediction
row "SSIM, scale 1, dB" "$(ours bench_library_ssim 'measure:0/vector:1/threads:1/')" --feature float_ssim=scale=1:enable_db=true:clip_db=true --no_prediction
row "MS-SSIM, dB" "$(ours bench_library_ssim 'measure:2/vector:1/threads:1/')" --feature float_ms_ssim=enable_db=true:clip_db=true --no_prediction
row "PSNR-HVS" "$(ours bench_psnr_hvs 'depth:8/level:2/threads:1/')" --feature psnr_hvs --no_prediction
row "CAMBI" "$(ours bench_cambi 'depth:8/threads:1/fast:1/')" --feature cambi --no_prediction
[ -n "${VMAF:-}" ] || echo "(set VMAF to the VMAF library's vmaf command to time it beside)"
