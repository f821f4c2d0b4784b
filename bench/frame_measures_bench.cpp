// The pixel pass on 352 x 288 pairs: identical, every pixel far off, and a
// natural pair (a frame against a slightly noisy copy). Reports ns per pixel.
#include "frame_measures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using kalvimo::FrameHeight;
using kalvimo::FrameWidth;

struct Pair {
    std::vector<std::uint32_t> a, b;
};

enum class PairKind { Identical, FullyDifferent, Natural };

Pair MakePair(PairKind kind)
{
    const std::size_t n = static_cast<std::size_t>(FrameWidth) * FrameHeight;
    Pair p{std::vector<std::uint32_t>(n), std::vector<std::uint32_t>(n)};
    std::mt19937 rng(42);
    for (std::size_t i = 0; i < n; ++i) {
        // A smooth gradient with texture, like a real picture.
        const int x = static_cast<int>(i % FrameWidth), y = static_cast<int>(i / FrameWidth);
        const int r = (x + y) & 255, g = (2 * x + static_cast<int>(rng() % 8)) & 255, b = (3 * y) & 255;
        p.a[i] = 0xff000000u | (r << 16) | (g << 8) | b;
        switch (kind) {
        case PairKind::Identical:
            p.b[i] = p.a[i];
            break;
        case PairKind::FullyDifferent:
            p.b[i] = p.a[i] ^ 0x00ffffffu;
            break;
        case PairKind::Natural: {
            const auto jitter = [&](int v) { return std::clamp(v + static_cast<int>(rng() % 5) - 2, 0, 255); };
            p.b[i] = 0xff000000u | (jitter(r) << 16) | (jitter(g) << 8) | jitter(b);
            break;
        }
        }
    }
    return p;
}

kalvimo::FrameView View(const std::vector<std::uint32_t>& w)
{
    return kalvimo::FrameView{reinterpret_cast<const std::uint8_t*>(w.data()), FrameWidth * 4, FrameWidth, FrameHeight};
}

void SetPerPixel(benchmark::State& state)
{
    const double pixels = static_cast<double>(FrameWidth) * FrameHeight;
    // Seconds per pixel; printed with an SI prefix ("1.2n" is 1.2 ns).
    state.counters["per_pixel"] = benchmark::Counter(pixels * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// CompareFrame as the program runs it (AVX2 where the processor has it).
void PixelPass(benchmark::State& state, PairKind kind)
{
    const Pair p = MakePair(kind);
    for (auto _ : state)
        benchmark::DoNotOptimize(kalvimo::CompareFrame(View(p.a), View(p.b)));
    SetPerPixel(state);
}

// The pass every x86-64 runs.
void PixelPassSse2(benchmark::State& state, PairKind kind)
{
    const Pair p = MakePair(kind);
    for (auto _ : state)
        benchmark::DoNotOptimize(kalvimo::detail::PixelPassSse2(View(p.a), View(p.b)));
    SetPerPixel(state);
}
BENCHMARK_CAPTURE(PixelPass, identical, PairKind::Identical)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PixelPass, fully_different, PairKind::FullyDifferent)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PixelPass, natural, PairKind::Natural)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PixelPassSse2, identical, PairKind::Identical)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PixelPassSse2, fully_different, PairKind::FullyDifferent)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PixelPassSse2, natural, PairKind::Natural)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
