#!/usr/bin/env bash
# Fuzzes with libFuzzer for a number of seconds (default 60), two thirds of
# them on the frame source, a third on merge's reading of part files:
#   scripts/fuzz.sh [SECONDS]
# Builds into build-fuzz/ with clang, seeds the frame source's corpus with
# tiny clips in each container and codec the program reads, and the part
# files' with parts that this build's kalvimo-compare writes of two of them;
# keeps what it learns in build-fuzz/corpus and build-fuzz/part-corpus.
# Findings are written to build-fuzz/findings/; turn a clip's into a small
# file under tests/fuzz/regressions/, which the test suite opens.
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
if ! cmake --build "$build" -j2 --target frame_source_fuzzer part_file_fuzzer kalvimo-compare; then
    echo "scripts/fuzz.sh: building the fuzzers in $build failed (the compiler's messages above)." >&2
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

# Parts as the tool writes them: whole and in two shares, with every
# measure, worst pictures, and an offset search. Made again with each build
# of the tool, so that they are always of the format it reads.
part_seeds="$build/part-seeds"
rm -rf "$part_seeds"
mkdir -p "$part_seeds"
(
    cd "$seeds"
    tool="$build/batch/kalvimo-compare"
    export ASAN_OPTIONS="detect_leaks=0"
    "$tool" h264.mp4 mpeg4.avi --psnr --ssim --vmaf --part 1/1 --json "$part_seeds/whole.json" >/dev/null
    "$tool" h264.mkv mpeg2.ts mjpeg.avi --psnr --part 1/2 --json "$part_seeds/first-of-two.json" >/dev/null
    "$tool" h264.mkv mpeg2.ts mjpeg.avi --psnr --part 2/2 --json "$part_seeds/second-of-two.json" >/dev/null
    "$tool" h264.mp4 mpeg4-bframes.avi --dist auto --count 5 --part 1/1 --json "$part_seeds/offsets.json" >/dev/null
)

mkdir -p "$build/corpus" "$build/part-corpus" "$build/findings"
# Every input is opened as a clip, and clips' indexes are cached: in a folder
# of the fuzzing build, not in the user's own cache.
export XDG_CACHE_HOME="$build/cache"
rm -rf "$XDG_CACHE_HOME"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cd "$build/findings"
"$build/tests/fuzz/frame_source_fuzzer" "$build/corpus" "$seeds" "$root/tests/fuzz/regressions" \
    -max_total_time="$((seconds - seconds / 3))" -timeout=20 -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1
"$build/tests/fuzz/part_file_fuzzer" "$build/part-corpus" "$part_seeds" \
    -max_total_time="$((seconds / 3 > 0 ? seconds / 3 : 1))" -timeout=20 -rss_limit_mb=2560 -max_len=262144 -print_final_stats=1
