#!/usr/bin/env bash
# Makes samples/test-set/ (once): three short 352 x 288 sources in two
# classes, each encoded by x264 and x265 at four quality settings, and the
# test set's file that names them, for the README's example of
# `kalvimo-compare run`. Prints the command to run.
set -euo pipefail
script="scripts/make-test-set.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$root/samples/test-set"

# shellcheck source=encode.sh
source "$root/scripts/encode.sh"

mkdir -p "$folder/x264" "$folder/x265" || { echo "$script: cannot create $folder" >&2; exit 1; }
# 50 frames (2 seconds at 25 per second) each, lossless: detail that moves,
# a synthetic pattern, and bars with little motion.
declare -A pattern=([mandelbrot]="mandelbrot=size=352x288:rate=25" [testsrc]="testsrc2=size=352x288:rate=25"
                    [bars]="smptehdbars=size=352x288:rate=25,noise=alls=12:allf=t")
for name in mandelbrot testsrc bars; do
    encode "$folder/$name.mkv" -f lavfi -i "${pattern[$name]},format=yuv420p" -frames:v 50 -c:v ffv1
    for crf in 22 27 32 37; do
        encode "$folder/x264/$name-$crf.mp4" -i "$folder/$name.mkv" -c:v libx264 -preset fast -crf "$crf" -threads 1
        encode "$folder/x265/$name-$crf.mp4" -i "$folder/$name.mkv" -c:v libx265 -preset fast -crf "$crf" -x265-params log-level=error:pools=1 \
            -tag:v hvc1
    done
done
cat > "$folder/test.json" <<'JSON'
{
  "options": ["--psnr", "--ssim"],
  "sources": [
    {"name": "mandelbrot", "class": "natural", "file": "mandelbrot.mkv",
     "sets": [{"name": "x264", "files": "x264/mandelbrot-*.mp4"}, {"name": "x265", "files": "x265/mandelbrot-*.mp4"}]},
    {"name": "bars", "class": "natural", "file": "bars.mkv",
     "sets": [{"name": "x264", "files": "x264/bars-*.mp4"}, {"name": "x265", "files": "x265/bars-*.mp4"}]},
    {"name": "testsrc", "class": "synthetic", "file": "testsrc.mkv",
     "sets": [{"name": "x264", "files": "x264/testsrc-*.mp4"}, {"name": "x265", "files": "x265/testsrc-*.mp4"}]}
  ]
}
JSON
echo "Made in $folder. Compare them:"
echo "  kalvimo-compare run $folder/test.json --csv test-set.csv --json test-set.json --report test-set.html"
