# Sourced by the benchmark scripts: where the build and its clips are, and
# make_clip, which makes a clip with ffmpeg unless it is there already.
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
tool="$build/batch/kalvimo-compare"
clips="$build/bench-clips"
mkdir -p "$clips"

make_clip() { # output, ffmpeg arguments...
    local out="$1"; shift
    [ -s "$out" ] || ffmpeg -hide_banner -loglevel error -y "$@" "$out"
}

# The pairs several benchmarks time, made once for all of them: 1200 frames
# of 352 x 288 (an MPEG-1 source and its MPEG-4 encoding in AVI), and 300
# frames of 1920 x 1080 (an H.264 source and its encoding at crf 30).
make_sd_pair() {
    make_clip "$clips/sd-source.mpg" -f lavfi -i "mandelbrot=size=352x288:rate=25,format=yuv420p" -frames:v 1200 \
        -c:v mpeg1video -q:v 2 -g 12 -bf 2 -f mpeg
    make_clip "$clips/sd-encoded.avi" -i "$clips/sd-source.mpg" -c:v mpeg4 -q:v 6 -g 50 -bf 2
}
make_fhd_pair() {
    make_clip "$clips/fhd-source.mp4" -f lavfi -i "testsrc2=size=1920x1080:rate=25,format=yuv420p" -frames:v 300 \
        -c:v libx264 -preset veryfast -crf 12
    make_clip "$clips/fhd-encoded.mp4" -i "$clips/fhd-source.mp4" -c:v libx264 -preset veryfast -crf 30
}

# A 1920 x 1080 H.264 source of 300 frames with a key frame every 25, which
# the comparison can cut into segments.
make_fhd_g25_source() {
    make_clip "$clips/fhd-source-g25.mp4" -f lavfi -i "testsrc2=size=1920x1080:rate=25,format=yuv420p" -frames:v 300 \
        -c:v libx264 -preset veryfast -crf 12 -g 25
}

# The median run by wall time of three of a command: "wall user+sys" in
# seconds (GNU time's).
median_of_three() {
    for _ in 1 2 3; do
        /usr/bin/time -f "%e %U %S" -o "$clips/time.txt" "$@" >/dev/null 2>&1
        awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$clips/time.txt"
    done | sort -n | sed -n 2p
}
