# Sourced by the benchmark scripts: where the build and its clips are, and
# make_clip, which makes a clip with ffmpeg unless it is there already.
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
tool="$build/compare/tool/kalvimo-compare"
clips="$build/bench-clips"
mkdir -p "$clips"

make_clip() { # output, ffmpeg arguments...
    local out="$1"; shift
    [ -s "$out" ] || ffmpeg -hide_banner -loglevel error -y "$@" "$out"
}
