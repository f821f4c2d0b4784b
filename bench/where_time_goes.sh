#!/usr/bin/env bash
# Where the CPU seconds of a kalvimo-compare run go, by sampling it with
# perf: decoding (FFmpeg's libraries), conversion to RGB, Kalvimo's
# measures, thumbnails, the kernel (page faults of new buffers, reads) and
# the rest; and the core seconds left idle (cores x wall - CPU), which is
# the waiting. For the 1920 x 1080 pair of compare_tool_segments_bench.sh
# (source with a key frame every 25 frames, its encoding at x264's
# default interval), on one worker and on one per core.
# Run it with nothing else on the machine.
# Usage: bench/where_time_goes.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/clips.sh"
command -v perf >/dev/null || { echo "needs perf (Debian package linux-perf)"; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (Debian package time)"; exit 1; }
cores=$(nproc)

make_fhd_pair
make_fhd_g25_source
a="$clips/fhd-source-g25.mp4" b="$clips/fhd-encoded.mp4"

printf '%-8s %6s %6s | %7s %7s %7s %7s %7s %7s | %6s\n' workers wall cpu decode convert measure thumbs kernel rest idle
for threads in 1 "$cores"; do
    read -r wall cpu < <(median_of_three "$tool" "$a" "$b" --threads "$threads")
    # The CPU seconds shared out as perf's samples of another run are, by
    # shared object and symbol.
    data="$clips/perf-$threads.data"
    perf record -q -F 1000 -o "$data" "$tool" "$a" "$b" --threads "$threads" >/dev/null 2>&1
    perf report -i "$data" --no-children --sort dso,sym -F period,dso,sym --stdio 2>/dev/null | grep -v '^#' | awk \
        -v t="$threads" -v wall="$wall" -v cpu="$cpu" -v cores="$cores" '
        NF < 3 { next }
        {
            period = $1; dso = $2; sym = $0
            if (dso ~ /^libav|^libsw/) g = "decode"
            else if (dso ~ /kernel/) g = "kernel"
            else if (sym ~ /Convert|ChromaRow|ComponentLine/) g = "convert"
            else if (sym ~ /PixelPass|DistanceChunk|Increments|CompareFrame|SumDistances/) g = "measure"
            else if (sym ~ /Thumbnail|WeightedRow/) g = "thumbs"
            else g = "rest"
            s[g] += period; total += period
        }
        END {
            f = cpu / total
            printf "%-8s %6.2f %6.2f | %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f | %6.2f\n", t, wall, cpu,
                s["decode"] * f, s["convert"] * f, s["measure"] * f, s["thumbs"] * f, s["kernel"] * f, s["rest"] * f, cores * wall - cpu
        }'
    rm -f "$data"
done
echo "(seconds: wall, CPU, the CPU by what it did, idle core seconds = cores x wall - CPU)"
