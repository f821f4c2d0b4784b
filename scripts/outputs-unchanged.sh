#!/usr/bin/env bash
# Runs one table of comparisons with two builds of kalvimo-compare and says
# whether every output is the same byte for byte: the table, its warnings
# and exit code, the CSV, the JSON, the report and the worst pictures. For a
# change meant to leave the results alone (a restructuring, a faster pass).
#
#   scripts/outputs-unchanged.sh OLD-TOOL NEW-TOOL [WORK-FOLDER]
#
# The clips (a few seconds at 352 x 288, made with ffmpeg) are kept in
# WORK-FOLDER/clips for the next call; each run happens inside that folder,
# so that the file names the outputs hold are the same for both builds.
set -euo pipefail
old="$(realpath "$1")" new="$(realpath "$2")"
work="${3:-$(mktemp -d)}"
mkdir -p "$work/clips"
work="$(realpath "$work")"
clips="$work/clips"

make_clips() {
    [ -f "$clips/done" ] && return
    local f=(-hide_banner -loglevel error -y)
    ffmpeg "${f[@]}" -f lavfi -i "testsrc2=size=352x288:rate=25,format=yuv420p" -frames:v 60 -c:v ffv1 "$clips/source.mkv"
    for crf in 20 26 32 38; do
        ffmpeg "${f[@]}" -i "$clips/source.mkv" -c:v libx264 -preset veryfast -g 12 -crf "$crf" "$clips/x264-$crf.mp4"
        ffmpeg "${f[@]}" -i "$clips/source.mkv" -c:v mpeg4 -g 12 -q:v $((crf / 4)) "$clips/mpeg4-$crf.avi"
    done
    # An encoding one frame late (a repeated first frame), and a 10-bit one.
    ffmpeg "${f[@]}" -i "$clips/source.mkv" -vf "setpts=PTS+1/(25*TB)" -c:v libx264 -preset veryfast -crf 24 -g 12 "$clips/late.mkv"
    ffmpeg "${f[@]}" -i "$clips/source.mkv" -pix_fmt yuv420p10le -c:v libx264 -preset veryfast -crf 24 "$clips/deep.mkv"
    # A shorter encoding, and one whose packets were damaged on the way.
    ffmpeg "${f[@]}" -i "$clips/x264-26.mp4" -frames:v 40 -c copy "$clips/short.mp4"
    ffmpeg "${f[@]}" -i "$clips/source.mkv" -c:v mpeg2video -q:v 4 -g 12 -f mpegts "$clips/damaged.ts"
    python3 -c "
import random, sys
data = bytearray(open(sys.argv[1], 'rb').read())
rng = random.Random(7)
for _ in range(12):
    at = rng.randrange(len(data) // 4, len(data))
    data[at:at + 8] = bytes(rng.randrange(256) for _ in range(8))
open(sys.argv[1], 'wb').write(data)" "$clips/damaged.ts"
    touch "$clips/done"
}

# name | arguments (outputs are written as out.*; parts are separate rows)
runs=(
    "whole|source.mkv x264-26.mp4 mpeg4-26.avi --frames --csv out.csv --json out.json --report out.html --worst-dir worst"
    "sampled|source.mkv x264-20.mp4 x264-38.mp4 --start 3 --step 7 --count 6 --psnr --ssim --csv out.csv --json out.json --report out.html"
    "missing|source.mkv x264-20.mp4 --start 50 --step 5 --count 4 --skip-missing --json out.json"
    "dist|source.mkv late.mkv --dist 0 --psnr --json out.json"
    "auto|source.mkv late.mkv x264-26.mp4 --dist auto --psnr --csv out.csv --json out.json --report out.html"
    "short|source.mkv short.mp4 x264-26.mp4 --psnr --csv out.csv --json out.json"
    "damaged|source.mkv damaged.ts x264-26.mp4 --ssim --threads 2 --json out.json --report out.html"
    "deep|source.mkv deep.mkv x264-26.mp4 --psnr --ssim --json out.json"
    "all-1|source.mkv x264-26.mp4 mpeg4-32.avi --psnr --ssim --vmaf --threads 1 --csv out.csv --json out.json --report out.html --worst-dir worst"
    "all-2|source.mkv x264-26.mp4 mpeg4-32.avi --psnr --ssim --vmaf --threads 2 --csv out.csv --json out.json --report out.html --worst-dir worst"
    "sets|source.mkv --set x264=x264-20.mp4,x264-26.mp4,x264-32.mp4,x264-38.mp4 --set mpeg4=mpeg4-20.avi,mpeg4-26.avi,mpeg4-32.avi,mpeg4-38.avi --psnr --ssim --vmaf --csv out.csv --json out.json --report out.html"
    "cubic|source.mkv --set x264=x264-20.mp4,x264-26.mp4,x264-32.mp4,x264-38.mp4 --set mpeg4=mpeg4-20.avi,mpeg4-26.avi,mpeg4-32.avi,mpeg4-38.avi --psnr --bd-method cubic --rank-by psnr --json out.json"
)
parts="source.mkv --set x264=x264-20.mp4,x264-26.mp4,x264-32.mp4,x264-38.mp4 --set mpeg4=mpeg4-20.avi,mpeg4-26.avi,mpeg4-32.avi,mpeg4-38.avi --psnr --ssim --vmaf --threads 2"

run_one() { # tool folder arguments...
    local tool="$1" dir="$2"
    shift 2
    mkdir -p "$dir"
    (cd "$clips" && "$tool" "$@" >"$dir/table.txt" 2>"$dir/stderr.txt"; echo "exit $?" >>"$dir/stderr.txt") || true
    for f in "$clips"/out.* "$clips"/part*.json; do [ -e "$f" ] && mv "$f" "$dir/"; done
    [ -d "$clips/worst" ] && mv "$clips/worst" "$dir/worst"
    # The progress, which depends on timing: a terminal's line, a log's lines.
    sed -i -e 's/\r[^\n]*pairs\?//g' -e '/^kalvimo-compare: [0-9]* \(of [0-9]* \)\?pairs\?\(,\|$\)/d' "$dir/stderr.txt"
    return 0
}

make_clips
status=0
for build in old new; do
    tool="$old"
    [ "$build" = new ] && tool="$new"
    rm -rf "${work:?}/$build"
    for row in "${runs[@]}"; do
        name="${row%%|*}"
        # shellcheck disable=SC2086
        run_one "$tool" "$work/$build/$name" ${row#*|}
    done
    # shellcheck disable=SC2086
    run_one "$tool" "$work/$build/parts" $parts --part 1/2 --json part1.json
    # shellcheck disable=SC2086
    run_one "$tool" "$work/$build/parts" $parts --part 2/2 --json part2.json
    mv "$work/$build/parts"/part*.json "$clips/"
    run_one "$tool" "$work/$build/merged" merge part1.json part2.json --csv out.csv --json out.json --report out.html --worst-dir worst
    rm -f "$clips"/part*.json
done
for row in "${runs[@]}" "merged|"; do
    name="${row%%|*}"
    if diff -r -x 'part*.json' "$work/old/$name" "$work/new/$name" >/dev/null; then
        echo "same       $name ($(ls "$work/new/$name" | tr '\n' ' '))"
    else
        echo "DIFFERENT  $name: diff -r $work/old/$name $work/new/$name"
        status=1
    fi
done
exit $status
