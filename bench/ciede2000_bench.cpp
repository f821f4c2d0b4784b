// CIEDE2000 on one 1920 x 1080 4:2:0 pair at 8 and 10 bits (the codec-group
// tests' synthetic texture, blurred and noised), on one thread and on two,
// and one encoding more against a reference converted once.
// Reports wall time per pair; process CPU time shows what the threads cost.
#include "ciede2000.h"
#include "ctc_test_frames.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using kalvimo::test::CtcDistortion;
using kalvimo::test::CtcTestSequence;

struct Picture {
    std::vector<std::uint8_t> bytes[3];
    kalvimo::YuvView view;

    Picture(const CtcTestSequence& s, const std::vector<std::uint16_t> (&planes)[3])
    {
        const int size = s.depth > 8 ? 2 : 1;
        for (int p = 0; p < 3; ++p) {
            bytes[p].resize(planes[p].size() * static_cast<std::size_t>(size));
            for (std::size_t i = 0; i < planes[p].size(); ++i) {
                if (size == 2)
                    std::memcpy(bytes[p].data() + 2 * i, &planes[p][i], 2);
                else
                    bytes[p][i] = static_cast<std::uint8_t>(planes[p][i]);
            }
            const int w = p ? s.width / 2 : s.width, h = p ? s.height / 2 : s.height;
            view.plane[p] = kalvimo::PlaneView{bytes[p].data(), static_cast<std::ptrdiff_t>(w) * size, w, h, s.depth};
        }
    }
};

void Ciede2000PerPair(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    const kalvimo::Executor executor(static_cast<int>(state.range(1)));
    const CtcTestSequence s{"bench", 1920, 1080, depth, depth, 1, CtcDistortion::BlurNoise, 0, 0};
    std::vector<std::uint16_t> r[3], d[3];
    kalvimo::test::MakeCtcTestPair(s, 0, r, d);
    const Picture ref(s, r), dis(s, d);
    for (auto _ : state)
        benchmark::DoNotOptimize(kalvimo::ComputeCiede2000(ref.view, dis.view, executor));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Ciede2000PerPair)->ArgNames({"depth", "threads"})->ArgsProduct({{8, 10}, {1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// One more encoding against a reference already converted (several
// encodings of one source): the distorted picture's half of the work.
void Ciede2000PerEncoding(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    const kalvimo::Executor executor(static_cast<int>(state.range(1)));
    const CtcTestSequence s{"bench", 1920, 1080, depth, depth, 1, CtcDistortion::BlurNoise, 0, 0};
    std::vector<std::uint16_t> r[3], d[3];
    kalvimo::test::MakeCtcTestPair(s, 0, r, d);
    const Picture ref(s, r), dis(s, d);
    const kalvimo::Ciede2000Reference reference(ref.view, executor);
    for (auto _ : state)
        benchmark::DoNotOptimize(reference.Compare(dis.view, executor));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Ciede2000PerEncoding)->ArgNames({"depth", "threads"})->ArgsProduct({{8, 10}, {1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
