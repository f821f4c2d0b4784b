// Frame source timings on numbered clips in each format: open (the indexing
// pass, with an empty index cache), open again (from the cache), the 20
// frames of a comparison with the window's form values, and the mean and
// worst random access, beside a plain single-threaded decode of the same
// file by the ffmpeg program. Prints a table; not a test.
//
//   bench_frame_source [FORMAT-FILTER [WIDTHxHEIGHT [FRAMES]]]
//   bench_frame_source --file PATH FRAMES
//
// Defaults: every format, 352 x 288, 1200 frames. With --file, the file
// given (of at least FRAMES frames) instead of the numbered clips. The index cache goes to a
// fresh folder (XDG_CACHE_HOME is set for this process).
#include "frame_source.h"
#include "test_clips.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    namespace fs = std::filesystem;
    const std::string filter = argc > 1 ? argv[1] : "";
    int width = 352, height = 288, frames = 1200;
    if (argc > 2 && filter != "--file" && std::sscanf(argv[2], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "size as WIDTHxHEIGHT, not %s\n", argv[2]);
        return 2;
    }
    if (argc > 3)
        frames = std::atoi(argv[3]);
    const fs::path cache = fs::temp_directory_path() / ("kalvimo-bench-cache-" + std::to_string(getpid()));
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);

    if (filter != "--file")
        std::printf("%d x %d, %d frames\n", width, height, frames);
    std::printf("%-18s %9s %9s %7s %9s %12s %10s %10s\n", "format", "ffmpeg s", "open s", "ratio", "reopen ms", "20 frames ms", "random ms",
                "worst ms");
    std::vector<std::pair<std::string, std::string>> clips; // name, path
    if (filter == "--file" && argc > 3) {
        clips.emplace_back(fs::path(argv[2]).filename().string(), argv[2]);
        frames = std::atoi(argv[3]);
    } else {
        for (const test::ClipFormat& format : test::ClipFormats())
            if (format.name.find(filter) != std::string::npos)
                clips.emplace_back(format.name, test::MakeNumberedClip(format, width, height, frames));
    }
    for (const auto& [name, path] : clips) {
        const double ffmpeg = Median(3, [&] {
            test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i", path, "-f", "null", "-"});
        });
        const double open = Median(3, [&] {
            fs::remove_all(cache);
            media::FrameSource::Open(path);
        });
        const double reopen = Median(3, [&] { media::FrameSource::Open(path); });

        auto source = media::FrameSource::Open(path);
        const auto start = Clock::now();
        for (int i = 0; i < 20; ++i)
            source->Frame((10 + 50 * i) % frames);
        const double comparison = Seconds(Clock::now() - start);

        std::mt19937 rng(1);
        const int requests = width * height > 1000000 ? 40 : 200;
        double total = 0, worst = 0;
        for (int i = 0; i < requests; ++i) {
            const auto requestStart = Clock::now();
            source->Frame(static_cast<int>(rng() % static_cast<unsigned>(frames)));
            const double t = Seconds(Clock::now() - requestStart);
            total += t;
            worst = std::max(worst, t);
        }
        std::printf("%-18s %9.3f %9.3f %7.2f %9.1f %12.1f %10.1f %10.1f\n", name.c_str(), ffmpeg, open, open / ffmpeg, reopen * 1000,
                    comparison * 1000, total / requests * 1000, worst * 1000);
        std::fflush(stdout);
    }
    fs::remove_all(cache);
    return 0;
}
