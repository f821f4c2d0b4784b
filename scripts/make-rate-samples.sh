#!/usr/bin/env bash
# Makes samples/rates/ (once): a short 352 x 288 source and eight encodings
# of it, MPEG-4 Visual and H.264 at four bit rates each, for the README's
# example of rate-quality curves and BD-rate. Prints the command to run.
set -euo pipefail
script="scripts/make-rate-samples.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$root/samples/rates"
source_clip="$folder/source.mkv"
rates=(150k 300k 600k 1200k)

# shellcheck source=encode.sh
source "$root/scripts/encode.sh"

mkdir -p "$folder/mpeg4" "$folder/x264" || { echo "$script: cannot create $folder" >&2; exit 1; }
# 100 frames (4 seconds at 25 per second) of motion and fine detail, lossless.
encode "$source_clip" -f lavfi -i "mandelbrot=size=352x288:rate=25,format=yuv420p" -frames:v 100 -c:v ffv1
for rate in "${rates[@]}"; do
    encode "$folder/mpeg4/mpeg4-$rate.mp4" -i "$source_clip" -c:v mpeg4 -b:v "$rate" -g 50 -bf 2
    encode "$folder/x264/x264-$rate.mp4" -i "$source_clip" -c:v libx264 -preset fast -b:v "$rate" -g 50 -threads 1
done
echo "Made in $folder. Compare them:"
echo "  kalvimo-compare $folder/source.mkv --set x264=$folder/x264 --set mpeg4=$folder/mpeg4 --psnr"
