#!/usr/bin/env bash
# Peak memory (resident set) and wall time of kalvimo-compare over whole
# clips at large frame sizes, with GNU time:
#   a 1920 x 1080 pair, a 3840 x 2160 pair, and a 3840 x 2160 source with
#   three encodings; H.264 at 60 frames, B-frames and two references;
#   and a 3840 x 2160 pair with a key frame every 15 frames, 90 frames,
#   with --threads 1 and 2 (two segments in progress would each decode
#   both clips, so the tool reads it one segment at a time).
# Beside them, ffmpeg decoding the same two files alone, one thread each.
# Usage: bench/compare_tool_memory.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/clips.sh"
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (Debian package time)"; exit 1; }

for size in 1920x1080 3840x2160; do
    make_clip "$clips/mem-source-$size.mp4" -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 60 \
        -c:v libx264 -preset ultrafast -crf 16 -pix_fmt yuv420p
    make_clip "$clips/mem-encoded-$size.mp4" -i "$clips/mem-source-$size.mp4" -c:v libx264 -preset faster -crf 28
done

measure() { # label, command...
    local label="$1"; shift
    /usr/bin/time -f "%M %e" -o "$clips/time.txt" "$@" >/dev/null 2>&1
    read -r kb seconds < "$clips/time.txt"
    printf '%-40s %7d MB peak %7.2f s\n' "$label" $((kb / 1024)) "$seconds"
}
for size in 1920x1080 3840x2160; do
    measure "tool, $size pair" "$tool" "$clips/mem-source-$size.mp4" "$clips/mem-encoded-$size.mp4"
    measure "ffmpeg decoding both, $size" ffmpeg -hide_banner -loglevel error -threads 1 -i "$clips/mem-source-$size.mp4" \
        -threads 1 -i "$clips/mem-encoded-$size.mp4" -map 0:v -f null - -map 1:v -f null -
done
make_clip "$clips/mem-source-3840x2160-g15.mp4" -f lavfi -i "testsrc2=size=3840x2160:rate=25,format=yuv420p" -frames:v 90 \
    -c:v libx264 -preset veryfast -crf 16 -g 15
make_clip "$clips/mem-encoded-3840x2160-g15.mp4" -i "$clips/mem-source-3840x2160-g15.mp4" -c:v libx264 -preset veryfast -crf 30 -g 15
for threads in 1 2; do
    measure "tool, 3840x2160 g15 pair, $threads worker(s)" "$tool" "$clips/mem-source-3840x2160-g15.mp4" \
        "$clips/mem-encoded-3840x2160-g15.mp4" --threads "$threads"
done
encoded="$clips/mem-encoded-3840x2160.mp4"
measure "tool, 3840x2160 three encodings" "$tool" "$clips/mem-source-3840x2160.mp4" "$encoded" "$encoded" "$encoded"
