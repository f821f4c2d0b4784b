#!/usr/bin/env bash
# Fuzzes the frame source with libFuzzer for a number of seconds (default 60):
#   scripts/fuzz.sh [SECONDS]
# Builds into build-fuzz/ with clang, seeds the corpus with tiny clips in each
# container and codec the program reads, and keeps what it learns in
# build-fuzz/corpus. Findings are written to build-fuzz/findings/; turn each
# into a small file under tests/fuzz/regressions/, which the test suite opens.
set -Eeuo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="${KALVIMO_FUZZ_BUILD_DIR:-$root/build-fuzz}"

trap 'echo "scripts/fuzz.sh: stopped: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
if ! cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKALVIMO_FUZZ=ON >/dev/null; then
    echo "scripts/fuzz.sh: configuring the fuzzing build in $build failed (cmake's messages above);" >&2
    echo "scripts/fuzz.sh: clang, libFuzzer and the sanitizers' runtime come from scripts/install-deps.sh test." >&2
    exit 1
fi
if ! cmake --build "$build" -j2 --target frame_source_fuzzer; then
    echo "scripts/fuzz.sh: building the fuzzer in $build failed (the compiler's messages above)." >&2
    exit 1
fi

seeds="$build/seeds"
if [ ! -d "$seeds" ]; then
    rm -rf "$seeds.part"
    mkdir -p "$seeds.part"
    make_seed() { # name, ffmpeg output options...
        local name="$1"; shift
        ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=32x32:rate=25" -frames:v 12 "$@" "$seeds.part/$name"
    }
    make_seed mpeg1.mpg -c:v mpeg1video -g 4 -bf 2 -f mpeg
    make_seed mpeg2.mpg -c:v mpeg2video -g 4 -bf 2 -f vob
    make_seed mpeg2.ts -c:v mpeg2video -g 4 -bf 2 -f mpegts
    make_seed mpeg4.avi -c:v mpeg4 -g 4 -bf 0
    make_seed mpeg4-bframes.avi -c:v mpeg4 -g 4 -bf 2
    make_seed h264.mp4 -c:v libx264 -preset ultrafast -g 4 -bf 2 -pix_fmt yuv420p
    make_seed h264.mkv -c:v libx264 -preset ultrafast -g 4 -bf 2 -pix_fmt yuv420p
    make_seed mjpeg.avi -c:v mjpeg -pix_fmt yuvj420p
    make_seed raw.avi -c:v rawvideo -pix_fmt bgr24
    make_seed ffv1.avi -c:v ffv1 -pix_fmt bgr0
    mv "$seeds.part" "$seeds"
fi

mkdir -p "$build/corpus" "$build/findings"
# Every input is opened as a clip, and clips' indexes are cached: in a folder
# of the fuzzing build, not in the user's own cache.
export XDG_CACHE_HOME="$build/cache"
rm -rf "$XDG_CACHE_HOME"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cd "$build/findings"
"$build/tests/fuzz/frame_source_fuzzer" "$build/corpus" "$seeds" "$root/tests/fuzz/regressions" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1
