#!/usr/bin/env bash
# CPU time per 1920 x 1080 pair of each codec-group measure on the same
# pictures: ours, kalvimo-compare --threads 1 with the measure less a run
# without it (the decoding and Kalvimo's own measures, which every run has),
# beside the VMAF library's feature extractor of the same name and options,
# `vmaf --feature NAME --no_prediction --threads 1`, less a run of its
# "null" feature (which only reads the pictures). 20 frames of testsrc2,
# lossless, against a blurred and noisy copy. The vmaf command is the one
# $VMAF names; without it only ours are printed.
# Usage: [VMAF=/path/to/vmaf] bench/ctc_features.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/clips.sh"
frames=20
make_clip "$clips/ctc-features-ref.mkv" -f lavfi -i "testsrc2=size=1920x1080:rate=25,format=yuv420p" -frames:v "$frames" -c:v ffv1
make_clip "$clips/ctc-features-dist.mkv" -i "$clips/ctc-features-ref.mkv" -vf "gblur=sigma=1.2,noise=alls=6:allf=t" -c:v ffv1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cpu_ms() { # command... -> CPU milliseconds (user + system) per frame
    local TIMEFORMAT='%U %S' t
    t="$({ time "$@" >/dev/null 2>&1; } 2>&1)"
    awk -v t="$t" -v n="$frames" 'BEGIN { split(t, a, " "); printf "%.1f", (a[1] + a[2]) * 1000 / n }'
}
ours() { cpu_ms "$tool" "$clips/ctc-features-ref.mkv" "$clips/ctc-features-dist.mkv" --threads 1 "$@"; }
if [ -n "${VMAF:-}" ]; then
    ffmpeg -hide_banner -loglevel error -y -i "$clips/ctc-features-ref.mkv" "$work/ref.y4m"
    ffmpeg -hide_banner -loglevel error -y -i "$clips/ctc-features-dist.mkv" "$work/dist.y4m"
fi
library() { cpu_ms "$VMAF" -r "$work/ref.y4m" -d "$work/dist.y4m" --threads 1 -q -o /dev/null "$@"; }

base="$(ours)"
null_ms=0
[ -z "${VMAF:-}" ] || null_ms="$(library --feature null --no_prediction)"
printf '%-30s %10s %12s %12s\n' "1920 x 1080 pair, one thread" "ours ms" "library ms" "ours/library"
row() { # label, our options (one word, or several separated by +), library options...
    local label="$1" mine
    IFS=+ read -ra options <<<"$2"
    shift 2
    mine="$(awk -v a="$(ours "${options[@]}")" -v b="$base" 'BEGIN { printf "%.1f", a - b }')"
    if [ -n "${VMAF:-}" ]; then
        local lib
        lib="$(awk -v a="$(library "$@")" -v b="$null_ms" 'BEGIN { printf "%.1f", a - b }')"
        printf '%-30s %10s %12s %12s\n' "$label" "$mine" "$lib" "$(awk -v a="$mine" -v b="$lib" 'BEGIN { printf "%.2f", a / b }')"
    else
        printf '%-30s %10s\n' "$label" "$mine"
    fi
}
row "VMAF v0.6.1" --vmaf --model version=vmaf_v0.6.1
row "VMAF v0.6.1 and v0.6.1neg" "--vmaf+--vmaf-neg" --model version=vmaf_v0.6.1 --model version=vmaf_v0.6.1neg:name=vmaf_neg
row "PSNR and APSNR (AOM)" --apsnr --feature psnr=reduced_hbd_peak=true:enable_apsnr=true:min_sse=0.5 --no_prediction
row "CIEDE2000" --ciede2000 --feature ciede --no_prediction
row "SSIM, scale 1, dB" --float-ssim --feature float_ssim=scale=1:enable_db=true:clip_db=true --no_prediction
row "MS-SSIM, dB" --ms-ssim --feature float_ms_ssim=enable_db=true:clip_db=true --no_prediction
row "PSNR-HVS" --psnr-hvs --feature psnr_hvs --no_prediction
row "CAMBI" --cambi --feature cambi --no_prediction
row "all of --ctc aom" "--ctc+aom" --aom_ctc v7.0
[ -n "${VMAF:-}" ] || echo "(set VMAF to the VMAF library's vmaf command to time it beside)"
