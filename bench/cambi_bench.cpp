// CAMBI's meter on one 1920 x 1080 picture at 8 and 10 bits: the tests'
// banded ramp with its textured block and dither strip (cambi_test_frames.h).
// Each iteration scores the picture once. Reports CPU time per picture, on
// one thread and on two, with the fast passes (when the processor has them)
// and with the plain code.
#include "cambi.h"
#include "cambi_test_frames.h"
#include "cpu_level.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

void ScorePerPicture(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    kalvimo::cpu::Cap(state.range(2) != 0 ? kalvimo::cpu::Level::X86_64_V4 : kalvimo::cpu::Level::Baseline);
    const int w = 1920, h = 1080;
    const kalvimo::test::CambiTestCase c{"bench", w, h, depth, depth == 8 ? 1 : 4, 1, 0, 0, 0};
    const std::vector<std::uint16_t> luma = kalvimo::test::MakeCambiTestLuma(c, 0);
    std::vector<std::uint8_t> bytes;
    if (depth > 8) {
        bytes.resize(luma.size() * 2);
        std::memcpy(bytes.data(), luma.data(), bytes.size());
    } else {
        bytes.assign(luma.begin(), luma.end());
    }
    const kalvimo::Executor executor(threads);
    kalvimo::CambiMeter meter(w, h, depth, {}, executor);
    const kalvimo::PlaneView view{bytes.data(), static_cast<std::ptrdiff_t>(w) * (depth > 8 ? 2 : 1), w, h, depth};
    for (auto _ : state) {
        const double score = meter.Score(view);
        benchmark::DoNotOptimize(score);
    }
    state.SetItemsProcessed(state.iterations());
    kalvimo::cpu::Cap(kalvimo::cpu::Level::X86_64_V4);
}
BENCHMARK(ScorePerPicture)
    ->ArgNames({"depth", "threads", "fast"})
    ->ArgsProduct({{8, 10}, {1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
