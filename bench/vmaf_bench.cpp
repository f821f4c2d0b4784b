// VMAF's meter on 1920 x 1080 pairs at 8 and 10 bits: the tests' synthetic
// texture panning, distorted by blur and noise. Each iteration measures one
// pair (all features and the motion step); two pairs alternate so that
// motion compares different pictures. Reports CPU time per pair, with the
// features' vector code (when the processor has it) and with their plain
// code; MeterTwoModelsPerPair scores vmaf_v0.6.1 and vmaf_v0.6.1neg at once.
#include "vmaf.h"
#include "vmaf_features.h"
#include "vmaf_test_frames.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

using kalvimo::test::VmafDistortion;
using kalvimo::test::VmafTestSequence;

struct Planes {
    int depth;
    std::vector<std::uint8_t> ref, dis;
};

std::vector<std::uint8_t> Pack(const std::vector<std::uint16_t>& samples, int depth)
{
    if (depth > 8) {
        std::vector<std::uint8_t> out(samples.size() * 2);
        std::memcpy(out.data(), samples.data(), out.size());
        return out;
    }
    return std::vector<std::uint8_t>(samples.begin(), samples.end());
}

void Measure(benchmark::State& state, std::vector<kalvimo::VmafModel> models)
{
    const int depth = static_cast<int>(state.range(0));
    kalvimo::cpu::Cap(state.range(1) != 0 ? kalvimo::cpu::Level::X86_64_V4 : kalvimo::cpu::Level::Baseline);
    const int w = 1920, h = 1080;
    const VmafTestSequence s{"bench", w, h, depth, 2, VmafDistortion::BlurNoise, 3, 1, 0};
    Planes pairs[2];
    for (int k = 0; k < 2; ++k) {
        std::vector<std::uint16_t> r, d;
        kalvimo::test::MakeVmafTestPair(s, k, r, d);
        pairs[k] = {depth, Pack(r, depth), Pack(d, depth)};
    }
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(w) * (depth > 8 ? 2 : 1);
    kalvimo::VmafMeter meter(w, h, depth, std::move(models));
    int k = 0;
    for (auto _ : state) {
        const Planes& p = pairs[k];
        k ^= 1;
        auto done = meter.Add(kalvimo::PlaneView{p.ref.data(), stride, w, h, depth}, kalvimo::PlaneView{p.dis.data(), stride, w, h, depth});
        benchmark::DoNotOptimize(done);
    }
    state.SetItemsProcessed(state.iterations());
    kalvimo::cpu::Cap(kalvimo::cpu::Level::X86_64_V4);
}
void MeterPerPair(benchmark::State& state) { Measure(state, {kalvimo::VmafModel::V061}); }
void MeterTwoModelsPerPair(benchmark::State& state) { Measure(state, {kalvimo::VmafModel::V061, kalvimo::VmafModel::V061Neg}); }

BENCHMARK(MeterTwoModelsPerPair)->ArgNames({"depth", "avx2"})->ArgsProduct({{8, 10}, {1, 0}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(MeterPerPair)->ArgNames({"depth", "avx2"})->ArgsProduct({{8, 10}, {1, 0}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
