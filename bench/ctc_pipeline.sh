#!/usr/bin/env bash
# The codec groups' measures of 1920 x 1080 H.264 encodings against their
# source, 100 frames: kalvimo-compare SOURCE ENCODED... --ctc SET beside
# what labs run without it, ffmpeg decoding every clip to .y4m files and
# then the VMAF library's vmaf command with the same preset and two threads
# for each encoding. With one encoding, then four of the one source. Prints
# each side's wall and CPU (user + system) seconds and the ratios. The vmaf
# command is the one $VMAF names; without it only the tool is timed (it is
# never built or fetched here).
# Usage: [VMAF=/path/to/vmaf] [CTC=aom|nflx] bench/ctc_pipeline.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/clips.sh"
set_name="${CTC:-aom}"
case "$set_name" in
    aom) preset=(--aom_ctc v7.0) ;;
    nflx) preset=(--nflx_ctc v1.0) ;;
    *) echo "bench/ctc_pipeline.sh: CTC is aom or nflx, not '$set_name'" >&2; exit 2 ;;
esac

make_clip "$clips/vmaf-source.mp4" -f lavfi -i "testsrc2=size=1920x1080:rate=25,format=yuv420p" -frames:v 100 \
    -c:v libx264 -preset veryfast -crf 12
encodings=()
for crf in 32 36 40 44; do
    make_clip "$clips/ctc-encoded-$crf.mp4" -i "$clips/vmaf-source.mp4" -c:v libx264 -preset veryfast -crf "$crf"
    encodings+=("$clips/ctc-encoded-$crf.mp4")
done
a="$clips/vmaf-source.mp4"

timed() { # command... -> "wall cpu" seconds of the command and its children
    local TIMEFORMAT='%R %U %S'
    { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.2f %.2f", $1, $2 + $3 }'
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
reference() { # encodings... : the y4m pipeline, the source decoded once
    ffmpeg -hide_banner -loglevel error -y -i "$a" -pix_fmt yuv420p "$work/source.y4m" || return 1
    local k=0
    for b in "$@"; do
        ffmpeg -hide_banner -loglevel error -y -i "$b" -pix_fmt yuv420p "$work/encoded.y4m" &&
            "$VMAF" -r "$work/source.y4m" -d "$work/encoded.y4m" "${preset[@]}" --threads 2 -q --json -o "$work/vmaf-$k.json" || return 1
        k=$((k + 1))
    done
}

printf '%-48s %8s %8s\n' "1920 x 1080, 100 frames, --ctc $set_name" "wall s" "CPU s"
for count in 1 4; do
    read -r tool_wall tool_cpu <<<"$(timed "$tool" "$a" "${encodings[@]:0:count}" --ctc "$set_name")"
    printf '%-48s %8.2f %8.2f\n' "kalvimo-compare, $count encoding(s)" "$tool_wall" "$tool_cpu"
    [ -n "${VMAF:-}" ] || continue
    read -r ref_wall ref_cpu <<<"$(timed reference "${encodings[@]:0:count}")"
    printf '%-48s %8.2f %8.2f\n' "ffmpeg to .y4m, then vmaf ${preset[*]} --threads 2" "$ref_wall" "$ref_cpu"
    awk -v tw="$tool_wall" -v tc="$tool_cpu" -v rw="$ref_wall" -v rc="$ref_cpu" \
        'BEGIN { printf "%-48s %8.2f %8.2f\n", "tool / reference", tw / rw, tc / rc }'
done
[ -n "${VMAF:-}" ] || echo "(set VMAF to the VMAF library's vmaf command to time it beside)"
