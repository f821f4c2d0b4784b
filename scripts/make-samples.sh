#!/usr/bin/env bash
# Makes three sample clips in samples/ (once): a 352 x 288 source with motion
# and fine detail, and two MPEG-4 encodings of it, a good one and a poor one.
# Prints their paths.
set -euo pipefail
script="scripts/make-samples.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
samples="$root/samples"
source_clip="$samples/source.mpg"
good="$samples/encoding-good.avi"
poor="$samples/encoding-poor.avi"

# shellcheck source=encode.sh
source "$root/scripts/encode.sh"

if [ ! -s "$source_clip" ] || [ ! -s "$good" ] || [ ! -s "$poor" ]; then
    mkdir -p "$samples" || { echo "$script: cannot create $samples" >&2; exit 1; }
    echo "Making the sample clips in $samples (once, about half a minute)"
fi
if [ ! -s "$source_clip" ]; then
    # 1000 frames, so that the window's default sampling (frames 10 to 960) fits.
    encode "$source_clip" -f lavfi -i "mandelbrot=size=352x288:rate=25,format=yuv420p" -frames:v 1000 \
        -c:v mpeg2video -q:v 1 -g 12 -bf 2
fi
[ -s "$good" ] || encode "$good" -i "$source_clip" -c:v mpeg4 -q:v 3 -g 50 -bf 2
[ -s "$poor" ] || encode "$poor" -i "$source_clip" -c:v mpeg4 -q:v 16 -g 50 -bf 2
echo "Sample clips:"
echo "  clip 1 (the source):      $source_clip"
echo "  clip 2 (good encoding):   $good"
echo "  clip 2 (poor encoding):   $poor"
