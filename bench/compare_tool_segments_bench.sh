#!/usr/bin/env bash
# kalvimo-compare on one worker and on one per core (segments), beside
# ffmpeg only decoding both files: wall and CPU seconds (median of three
# runs by wall time), and how busy the cores were, for
#   352 x 288, 1200 frames: an MPEG-1 .mpg source and an MPEG-4 .avi encoding
#   1920 x 1080, 300 frames: H.264 .mp4 source with a key frame every 25
#     frames, and an encoding of it at x264's default key-frame interval
#   1920 x 1080, 300 frames: both at x264's default key-frame interval (250)
# and a 1920 x 1080 source with 8 encodings (CPU busy share of the run).
# Run it with nothing else on the machine.
# Usage: bench/compare_tool_segments_bench.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/clips.sh"
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (Debian package time)"; exit 1; }
cores=$(nproc)

make_sd_pair
make_fhd_pair
make_fhd_g25_source
make_clip "$clips/fhd-encoded-g25.mp4" -i "$clips/fhd-source-g25.mp4" -c:v libx264 -preset veryfast -crf 30
for q in 22 24 26 28 30 32 34 36; do
    make_clip "$clips/fhd-encoded-g25-crf$q.mp4" -i "$clips/fhd-source-g25.mp4" -c:v libx264 -preset veryfast -crf $q -g 25
done

printf '%-38s %8s %8s %9s %8s %9s %8s %9s %8s\n' "pair" "ffmpeg" "cpu" "1 worker" "cpu" "$cores workers" "cpu" "wall/ffm" "cpu/ffm"
for pair in "sd-source.mpg sd-encoded.avi" "fhd-source-g25.mp4 fhd-encoded.mp4" "fhd-source.mp4 fhd-encoded.mp4"; do
    set -- $pair
    a="$clips/$1" b="$clips/$2"
    read -r dw dc < <(median_of_three ffmpeg -hide_banner -loglevel error -i "$a" -i "$b" -map 0:v -map 1:v -f null -)
    read -r ow oc < <(median_of_three "$tool" "$a" "$b" --threads 1)
    read -r tw tc < <(median_of_three "$tool" "$a" "$b" --threads "$cores")
    awk -v n="$1 / $2" -v dw="$dw" -v dc="$dc" -v ow="$ow" -v oc="$oc" -v tw="$tw" -v tc="$tc" \
        'BEGIN { printf "%-38s %8.2f %8.2f %9.2f %8.2f %9.2f %8.2f %9.2f %8.2f\n", n, dw, dc, ow, oc, tw, tc, tw / dw, tc / dc }'
done

# Where the CPU seconds of the 1920 x 1080 pair's runs go: each file decoded
# alone on one thread (what the tool's decoders do), the rest (conversion to
# RGB, measures, thumbnails, the segments' extra decoding), and the core
# seconds left idle (cores x wall - CPU).
a="$clips/fhd-source-g25.mp4" b="$clips/fhd-encoded.mp4"
read -r _ sd < <(median_of_three ffmpeg -hide_banner -loglevel error -threads 1 -i "$a" -map 0:v -f null -)
read -r _ ed < <(median_of_three ffmpeg -hide_banner -loglevel error -threads 1 -i "$b" -map 0:v -f null -)
for threads in 1 "$cores"; do
    read -r w c < <(median_of_three "$tool" "$a" "$b" --threads "$threads")
    awk -v t="$threads" -v w="$w" -v c="$c" -v sd="$sd" -v ed="$ed" -v n="$cores" \
        'BEGIN { printf "1920 x 1080 pair, %s worker(s): %.2f s wall; CPU s: source decode %.2f, encoding decode %.2f, the rest %.2f; idle core s %.2f\n", t, w, sd, ed, c - sd - ed, n * w - c }'
done

encodings=()
for q in 22 24 26 28 30 32 34 36; do encodings+=("$clips/fhd-encoded-g25-crf$q.mp4"); done
for threads in 1 "$cores"; do
    read -r w c < <(median_of_three "$tool" "$clips/fhd-source-g25.mp4" "${encodings[@]}" --threads "$threads")
    awk -v t="$threads" -v w="$w" -v c="$c" -v n="$cores" \
        'BEGIN { printf "1920 x 1080, 8 encodings, %s worker(s): %.2f s wall, %.2f s CPU, cores busy %.0f%%\n", t, w, c, 100 * c / (w * n) }'
done
