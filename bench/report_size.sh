#!/usr/bin/env bash
# The size of the report and of its folder of full-size pictures, and the
# time the worst pairs' pictures add: eight 1920 x 1080 encodings of a noisy
# natural-looking source (testsrc2 with temporal noise, 30 frames), two sets
# of four x264 and x265 rates, --worst 5.
# Usage: bench/report_size.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/clips.sh"

source_clip="$clips/report-source-1080p.mkv"
make_clip "$source_clip" -f lavfi -i "testsrc2=size=1920x1080:rate=25,noise=alls=20:allf=t" -frames:v 30 -c:v ffv1 -pix_fmt yuv420p
x264=() x265=()
for crf in 18 24 30 36; do
    make_clip "$clips/report-x264-crf$crf.mp4" -i "$source_clip" -c:v libx264 -preset veryfast -crf "$crf" -pix_fmt yuv420p
    make_clip "$clips/report-x265-crf$crf.mp4" -i "$source_clip" -c:v libx265 -preset ultrafast -crf "$crf" -pix_fmt yuv420p -x265-params log-level=error
    x264+=("$clips/report-x264-crf$crf.mp4")
    x265+=("$clips/report-x265-crf$crf.mp4")
done
joined() { local IFS=,; echo "$*"; }

out="$clips/report-size"
rm -rf "$out"
mkdir -p "$out"
sets=(--set "x264=$(joined "${x264[@]}")" --set "x265=$(joined "${x265[@]}")")
start=$(date +%s.%N)
"$tool" "$source_clip" "${sets[@]}" --worst 5 --quiet >/dev/null
middle=$(date +%s.%N)
"$tool" "$source_clip" "${sets[@]}" --worst 5 --quiet --report "$out/report.html" >/dev/null
end=$(date +%s.%N)
printf 'page %s bytes, folder %s bytes in %s files\n' "$(stat -c %s "$out/report.html")" \
    "$(du -sb "$out/report_files" | cut -f1)" "$(ls "$out/report_files" | wc -l)"
printf 'run without the report %.1f s, with it %.1f s\n' "$(echo "$middle - $start" | bc)" "$(echo "$end - $middle" | bc)"
