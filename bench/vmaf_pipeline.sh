#!/usr/bin/env bash
# VMAF of a 1920 x 1080 H.264 encoding against its source, 100 frames:
# kalvimo-compare SOURCE ENCODED --vmaf beside what one does without it,
# ffmpeg decoding both clips to .y4m files and then the VMAF library's vmaf
# command with two threads. Prints each side's wall and CPU (user + system)
# seconds and the ratios. The vmaf command is the one $VMAF names; without
# it only the tool is timed (it is never built or fetched here).
# Usage: [VMAF=/path/to/vmaf] bench/vmaf_pipeline.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/clips.sh"

make_clip "$clips/vmaf-source.mp4" -f lavfi -i "testsrc2=size=1920x1080:rate=25,format=yuv420p" -frames:v 100 \
    -c:v libx264 -preset veryfast -crf 12
make_clip "$clips/vmaf-encoded.mp4" -i "$clips/vmaf-source.mp4" -c:v libx264 -preset veryfast -crf 32
a="$clips/vmaf-source.mp4" b="$clips/vmaf-encoded.mp4"

timed() { # command... -> "wall cpu" seconds of the command and its children
    local TIMEFORMAT='%R %U %S'
    { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.2f %.2f", $1, $2 + $3 }'
}

read -r tool_wall tool_cpu <<<"$(timed "$tool" "$a" "$b" --vmaf)"
printf '%-44s %8s %8s\n' "1920 x 1080, 100 frames" "wall s" "CPU s"
printf '%-44s %8.2f %8.2f\n' "kalvimo-compare --vmaf" "$tool_wall" "$tool_cpu"

if [ -z "${VMAF:-}" ]; then
    echo "(set VMAF to the VMAF library's vmaf command to time it beside)"
    exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
reference() {
    ffmpeg -hide_banner -loglevel error -y -i "$a" -pix_fmt yuv420p "$work/source.y4m" &&
        ffmpeg -hide_banner -loglevel error -y -i "$b" -pix_fmt yuv420p "$work/encoded.y4m" &&
        "$VMAF" -r "$work/source.y4m" -d "$work/encoded.y4m" --threads 2 -q --json -o "$work/vmaf.json"
}
read -r ref_wall ref_cpu <<<"$(timed reference)"
printf '%-44s %8.2f %8.2f\n' "ffmpeg to .y4m, then vmaf --threads 2" "$ref_wall" "$ref_cpu"
awk -v tw="$tool_wall" -v tc="$tool_cpu" -v rw="$ref_wall" -v rc="$ref_cpu" \
    'BEGIN { printf "%-44s %8.2f %8.2f\n", "tool / reference", tw / rw, tc / rc }'
