// Frame source timings on 1200-frame 352 x 288 clips in each format: open
// (the indexing pass), the 20 frames of a comparison with the window's form
// values, and the mean random access, beside a plain single-threaded decode of
// the same file by the ffmpeg program. Prints a table; not a test.
#include "frame_source.h"
#include "test_clips.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

template <typename F>
double Median(int runs, F&& f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(Seconds(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    using namespace kalvimo;
    constexpr int Frames = 1200;
    std::printf("%-18s %9s %9s %7s %12s %12s\n", "format", "ffmpeg s", "open s", "ratio", "20 frames ms", "random ms");
    for (const test::ClipFormat& format : test::ClipFormats()) {
        if (argc > 1 && format.name.find(argv[1]) == std::string::npos)
            continue;
        const std::string path = test::MakeNumberedClip(format, 352, 288, Frames);
        const double ffmpeg = Median(3, [&] {
            test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i", path, "-f", "null", "-"});
        });
        const double open = Median(3, [&] { media::FrameSource::Open(path); });

        auto source = media::FrameSource::Open(path);
        const auto start = Clock::now();
        for (int i = 0; i < 20; ++i)
            source->Frame(10 + 50 * i);
        const double comparison = Seconds(Clock::now() - start);

        std::mt19937 rng(1);
        constexpr int Requests = 200;
        const auto randomStart = Clock::now();
        for (int i = 0; i < Requests; ++i)
            source->Frame(static_cast<int>(rng() % Frames));
        const double random = Seconds(Clock::now() - randomStart) / Requests;

        std::printf("%-18s %9.3f %9.3f %7.2f %12.1f %12.2f\n", format.name.c_str(), ffmpeg, open, open / ffmpeg, comparison * 1000,
                    random * 1000);
    }
    return 0;
}
