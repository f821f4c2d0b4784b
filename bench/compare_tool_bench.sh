#!/usr/bin/env bash
# kalvimo-compare over whole clips beside ffmpeg's psnr and ssim filters on
# the same files, median of three runs each, and the ratios:
#   352 x 288, 1200 frames: an MPEG-1 .mpg source and an MPEG-4 .avi encoding
#   1280 x 720, 600 frames: an H.264 .mp4 source and an H.264 .mp4 encoding
#   1920 x 1080, 300 frames: the same kind of pair
# and, at 1920 x 1080, the tool with --psnr --ssim beside it.
# Usage: bench/compare_tool_bench.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/clips.sh"

make_sd_pair
make_clip "$clips/hd-source.mp4" -f lavfi -i "testsrc2=size=1280x720:rate=25,format=yuv420p" -frames:v 600 \
    -c:v libx264 -preset veryfast -crf 12
make_clip "$clips/hd-encoded.mp4" -i "$clips/hd-source.mp4" -c:v libx264 -preset veryfast -crf 30
make_fhd_pair

seconds() { # command... -> median wall time of three runs
    for _ in 1 2 3; do
        local start end
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        echo $(((end - start) / 1000))
    done | sort -n | sed -n 2p | awk '{ printf "%.3f", $1 / 1e6 }'
}

# "decode s": ffmpeg only decoding both files, the floor under any comparison.
printf '%-34s %9s %9s %9s %9s %12s %10s %10s\n' "pair" "decode s" "tool s" "psnr s" "ssim s" "tool/decode" "tool/psnr" "tool/ssim"
for pair in "sd-source.mpg sd-encoded.avi" "hd-source.mp4 hd-encoded.mp4" "fhd-source.mp4 fhd-encoded.mp4"; do
    set -- $pair
    a="$clips/$1" b="$clips/$2"
    d=$(seconds ffmpeg -hide_banner -loglevel error -i "$a" -i "$b" -map 0:v -map 1:v -f null -)
    t=$(seconds "$tool" "$a" "$b")
    p=$(seconds ffmpeg -hide_banner -loglevel error -i "$a" -i "$b" -lavfi psnr -f null -)
    s=$(seconds ffmpeg -hide_banner -loglevel error -i "$a" -i "$b" -lavfi ssim -f null -)
    awk -v n="$1 / $2" -v d="$d" -v t="$t" -v p="$p" -v s="$s" \
        'BEGIN { printf "%-34s %9.3f %9.3f %9.3f %9.3f %12.2f %10.2f %10.2f\n", n, d, t, p, s, t / d, t / p, t / s }'
done

a="$clips/fhd-source.mp4" b="$clips/fhd-encoded.mp4"
t=$(seconds "$tool" "$a" "$b")
q=$(seconds "$tool" "$a" "$b" --psnr --ssim)
awk -v t="$t" -v q="$q" 'BEGIN { printf "1920 x 1080: tool %.3f s, with --psnr --ssim %.3f s (+%.0f%%)\n", t, q, (q / t - 1) * 100 }'
