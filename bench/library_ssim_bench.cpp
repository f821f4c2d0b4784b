// SSIM and MS-SSIM as the VMAF library computes them, on one 1920 x 1080
// 8-bit pair (the tests' synthetic texture, blurred and noised): SSIM
// without decimation (the AOM preset's), at the library's own decimation
// (the Netflix preset's, 4 at this size) and MS-SSIM. CPU time per pair on
// one thread and on two, at the processor's instruction level and with the
// plain code.
#include "library_ssim.h"

#include "cpu_level.h"
#include "ctc_test_frames.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using kalvimo::test::CtcDistortion;
using kalvimo::test::CtcTestSequence;

void LibrarySsimPerPair(benchmark::State& state)
{
    const int measure = static_cast<int>(state.range(0));
    kalvimo::cpu::Cap(state.range(1) != 0 ? kalvimo::cpu::Level::X86_64_V4 : kalvimo::cpu::Level::Baseline);
    const kalvimo::Executor executor(static_cast<int>(state.range(2)));
    const int w = 1920, h = 1080;
    const CtcTestSequence s{"bench", w, h, 8, 8, 1, CtcDistortion::BlurNoise, 0, 0};
    std::vector<std::uint16_t> ref[3], dist[3];
    kalvimo::test::MakeCtcTestPair(s, 0, ref, dist);
    const std::vector<std::uint8_t> r(ref[0].begin(), ref[0].end()), d(dist[0].begin(), dist[0].end());
    const kalvimo::PlaneView rv{r.data(), w, w, h, 8}, dv{d.data(), w, w, h, 8};
    for (auto _ : state) {
        double v = 0;
        switch (measure) {
        case 0: v = kalvimo::ComputeLibrarySsim(rv, dv, {1, true, true}, executor); break;
        case 1: v = kalvimo::ComputeLibrarySsim(rv, dv, {0, true, true}, executor); break;
        default: v = kalvimo::ComputeLibraryMsSsim(rv, dv, true, true, executor); break;
        }
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
    kalvimo::cpu::Cap(kalvimo::cpu::Level::X86_64_V4);
}
// measure: 0 SSIM at scale 1, 1 SSIM at the automatic scale, 2 MS-SSIM.
BENCHMARK(LibrarySsimPerPair)
    ->ArgNames({"measure", "vector", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
