// PSNR-HVS on one 1920 x 1080 4:2:0 pair at 8 and 10 bits: the codec-group
// tests' synthetic texture, blurred with noise added. Reports CPU time per
// pair at each processor level (0 baseline, 1 AVX2, 2 x86-64-v4; capped at
// the processor's), on one thread and on two.
#include "cpu_level.h"
#include "ctc_test_frames.h"
#include "psnr_hvs.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using kalvimo::test::CtcDistortion;
using kalvimo::test::CtcTestSequence;

// Owns the bytes that view points into, so a Picture has to outlive each use of its view, and a
// copy's view would still point at the original's buffers.
struct Picture {
    std::vector<std::uint8_t> data[3];
    kalvimo::YuvView view;

    Picture(const CtcTestSequence& s, const std::vector<std::uint16_t> (&samples)[3])
    {
        // Depth 10 keeps two bytes a sample and is copied whole; depth 8 is narrowed sample by
        // sample from the generator's 16-bit values.
        const int bytes = s.depth > 8 ? 2 : 1;
        for (int p = 0; p < 3; ++p) {
            // Planes 1 and 2 are halved both ways for 4:2:0: 1920 x 1080 luma gives 960 x 540
            // chroma.
            const int w = p ? s.width / 2 : s.width, h = p ? s.height / 2 : s.height;
            data[p].resize(samples[p].size() * static_cast<std::size_t>(bytes));
            if (bytes == 2)
                std::memcpy(data[p].data(), samples[p].data(), data[p].size());
            else
                for (std::size_t i = 0; i < samples[p].size(); ++i)
                    data[p][i] = static_cast<std::uint8_t>(samples[p][i]);
            // The stride counts bytes, not samples: 1920 luma samples at 10 bits make 3840.
            view.plane[p] = kalvimo::PlaneView{data[p].data(), static_cast<std::ptrdiff_t>(w) * bytes, w, h, s.depth};
        }
    }
};

void PsnrHvsPerPair(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    kalvimo::cpu::Cap(static_cast<kalvimo::cpu::Level>(state.range(1)));
    const kalvimo::Executor executor(static_cast<int>(state.range(2)));
    const CtcTestSequence s{"bench", 1920, 1080, depth, depth, 1, CtcDistortion::BlurNoise, 0, 0};
    std::vector<std::uint16_t> r[3], d[3];
    kalvimo::test::MakeCtcTestPair(s, 0, r, d);
    const Picture ref(s, r), dist(s, d);
    for (auto _ : state) {
        const kalvimo::PsnrHvsResult result = kalvimo::ComputePsnrHvs(ref.view, dist.view, executor);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    // The cap outlives this function, so it is raised again for whatever runs next in the process.
    kalvimo::cpu::Cap(kalvimo::cpu::Level::X86_64_V4);
}
// The product gives 2 x 3 x 2 = 12 runs. Process CPU time includes the executor's worker threads,
// which the main thread's clock would miss; wall time decides the iteration count.
BENCHMARK(PsnrHvsPerPair)
    ->ArgNames({"depth", "level", "threads"})
    ->ArgsProduct({{8, 10}, {2, 1, 0}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
