// SSIM and MS-SSIM against the VMAF library's own numbers for the codec
// groups' synthetic sequences (ctc_oracle_values.h), with the options its
// presets give them: the AOM preset measures SSIM without decimation and
// MS-SSIM, both in clipped dB; the Netflix preset SSIM in clipped dB at the
// library's own decimation (4 for 1080p, 3 for 720p). Every pair's value
// and the pooled ones, printed as the library prints them, must read the
// same.
#include "library_ssim.h"

#include "cpu_level.h"
#include "ctc_oracle.h"
#include "ctc_oracle_values.h"
#include "ctc_test_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvimo::test {

namespace {

std::optional<std::string> Oracle(const CtcTestSequence& s, const char* preset, int frame, const std::string& metric)
{
    return CtcOracleValueOf(s.name, preset, frame, metric);
}

// A luma plane as the library reads it: at the reference's depth (a
// shallower encoding widened by a left shift), each row followed by junk
// samples so that a read past the width shows.
struct Luma {
    std::vector<std::uint8_t> bytes;
    PlaneView view;

    Luma(const std::vector<std::uint16_t>& samples, int width, int height, int depth, int shift)
    {
        const int bytesPerSample = depth > 8 ? 2 : 1;
        const int strideSamples = width + 5;
        bytes.resize(static_cast<std::size_t>(strideSamples) * height * bytesPerSample);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < strideSamples; ++x) {
                const std::uint16_t v = x < width ? static_cast<std::uint16_t>(samples[static_cast<std::size_t>(y) * width + x] << shift)
                                                  : static_cast<std::uint16_t>((x * 97 + y * 31) & ((1 << depth) - 1));
                std::uint8_t* at = bytes.data() + (static_cast<std::size_t>(y) * strideSamples + x) * bytesPerSample;
                if (bytesPerSample == 1)
                    *at = static_cast<std::uint8_t>(v);
                else
                    std::memcpy(at, &v, 2);
            }
        view = PlaneView{bytes.data(), static_cast<std::ptrdiff_t>(strideSamples) * bytesPerSample, width, height, depth};
    }
};

struct Measure {
    const char* preset;
    const char* metric;
    double (*compute)(const PlaneView&, const PlaneView&, const Executor&);
};

const Measure Measures[] = {
    {"aom_ctc", "float_ssim",
     [](const PlaneView& r, const PlaneView& d, const Executor& e) { return ComputeLibrarySsim(r, d, {1, true, true}, e); }},
    {"aom_ctc", "float_ms_ssim", [](const PlaneView& r, const PlaneView& d, const Executor& e) { return ComputeLibraryMsSsim(r, d, true, true, e); }},
    {"nflx_ctc", "float_ssim",
     [](const PlaneView& r, const PlaneView& d, const Executor& e) { return ComputeLibrarySsim(r, d, {0, true, true}, e); }},
};

// Every measure's value for every pair of the sequence, on executor.
std::vector<std::vector<double>> MeasureSequence(const CtcTestSequence& s, const Executor& executor)
{
    std::vector<std::vector<double>> values(std::size(Measures));
    for (int k = 0; k < s.frames; ++k) {
        std::vector<std::uint16_t> ref[3], dist[3];
        MakeCtcTestPair(s, k, ref, dist);
        const Luma r(ref[0], s.width, s.height, s.depth, 0);
        const Luma d(dist[0], s.width, s.height, s.depth, s.depth - s.distDepth);
        for (std::size_t m = 0; m < std::size(Measures); ++m)
            values[m].push_back(Measures[m].compute(r.view, d.view, executor));
    }
    return values;
}

class LibrarySsimAgainstLibrary : public ::testing::TestWithParam<CtcTestSequence> {};

TEST_P(LibrarySsimAgainstLibrary, EveryPairAndPooledValue)
{
    const CtcTestSequence& s = GetParam();
    const std::vector<std::vector<double>> values = MeasureSequence(s, Executor::OneThread());
    for (std::size_t m = 0; m < std::size(Measures); ++m) {
        const Measure& measure = Measures[m];
        SCOPED_TRACE(std::string(measure.preset) + " " + measure.metric);
        double sum = 0, inverseSum = 0, min = 0, max = 0;
        for (int k = 0; k < s.frames; ++k) {
            const double v = values[m][static_cast<std::size_t>(k)];
            sum += v;
            inverseSum += 1. / (v + 1.);
            min = k == 0 || v < min ? v : min;
            max = k == 0 || v > max ? v : max;
            const auto want = Oracle(s, measure.preset, k, measure.metric);
            ASSERT_TRUE(want.has_value()) << "pair " << k;
            EXPECT_EQ(CtcPrinted(v), *want) << "pair " << k;
        }
        const std::string metric = measure.metric;
        const std::pair<const char*, double> pooled[] = {
            {"/mean", sum / s.frames}, {"/harmonic_mean", s.frames / inverseSum - 1.0}, {"/min", min}, {"/max", max}};
        for (const auto& [method, value] : pooled) {
            const auto want = Oracle(s, measure.preset, -1, metric + method);
            ASSERT_TRUE(want.has_value()) << method;
            EXPECT_EQ(CtcPrinted(value), *want) << method;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, LibrarySsimAgainstLibrary, ::testing::ValuesIn(CtcTestSequences),
                         [](const ::testing::TestParamInfo<CtcTestSequence>& info) { return std::string(info.param.name); });

// The lower levels' code and several threads against the processor's level on one thread
// (the oracle test above checks whichever the processor runs): the same
// doubles. The sequences cover an odd size and the decimations by 3 and 4.
class LibrarySsimLevelsAndThreads : public ::testing::TestWithParam<CtcTestSequence> {
protected:
    void TearDown() override { cpu::Cap(cpu::Level::X86_64_V4); }
};

TEST_P(LibrarySsimLevelsAndThreads, GiveTheSameValues)
{
    CtcTestSequence s = GetParam();
    s.frames = 1;
    const std::vector<std::vector<double>> vector = MeasureSequence(s, Executor::OneThread());
    EXPECT_EQ(MeasureSequence(s, Executor(3)), vector) << "three threads";
    for (const cpu::Level level : {cpu::Level::Avx2, cpu::Level::Baseline}) {
        cpu::Cap(level);
        EXPECT_EQ(MeasureSequence(s, Executor::OneThread()), vector) << "capped at level " << static_cast<int>(level);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, LibrarySsimLevelsAndThreads,
                         ::testing::Values(CtcTestSequences[6], CtcTestSequences[3], CtcTestSequences[4]),
                         [](const ::testing::TestParamInfo<CtcTestSequence>& info) { return std::string(info.param.name); });

TEST(LibrarySsim, ChoosesTheLibrarysScaleAndDbCeiling)
{
    struct Case {
        int width, height, scale;
    } const scales[] = {{352, 288, 1}, {383, 383, 1}, {384, 384, 2}, {1280, 720, 3}, {1920, 1080, 4}, {3840, 2160, 8}, {64, 64, 1}};
    for (const Case& c : scales)
        EXPECT_EQ(LibrarySsimAutomaticScale(c.width, c.height), c.scale) << c.width << "x" << c.height;
    // 10 log10(peak^2 * 2 * samples), rounded up.
    EXPECT_EQ(LibrarySsimDbCeiling(352, 288, 10), 114.0);
    EXPECT_EQ(LibrarySsimDbCeiling(352, 288, 8), 102.0);
    EXPECT_EQ(LibrarySsimDbCeiling(1920, 1080, 8), 115.0);
}

TEST(LibrarySsim, RefusesWhatTheLibraryCannotMeasure)
{
    std::vector<std::uint8_t> samples(400 * 400 * 2, 100);
    const auto plane = [&](int w, int h, int depth = 8) { return PlaneView{samples.data(), 400 * 2, w, h, depth}; };
    const auto refusal = [](const auto& compute) -> std::string {
        try {
            compute();
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "accepted";
    };
    // MS-SSIM: the fifth scale's side, halved four times, must hold the window.
    EXPECT_NE(refusal([&] { ComputeLibraryMsSsim(plane(175, 300), plane(175, 300), false, false); }).find("at least 176 x 176"), std::string::npos);
    EXPECT_NE(refusal([&] { ComputeLibraryMsSsim(plane(300, 175), plane(300, 175), false, false); }).find("at least 176 x 176"), std::string::npos);
    EXPECT_EQ(ComputeLibraryMsSsim(plane(176, 176), plane(176, 176), false, false), 1.0);
    // SSIM: the window must fit after the decimation.
    EXPECT_NE(refusal([&] { ComputeLibrarySsim(plane(10, 300), plane(10, 300), {1}); }).find("at least 11 x 11"), std::string::npos);
    EXPECT_NE(refusal([&] { ComputeLibrarySsim(plane(40, 300), plane(40, 300), {4}); }).find("at least 11 x 11"), std::string::npos);
    EXPECT_EQ(ComputeLibrarySsim(plane(11, 11), plane(11, 11), {1}), 1.0);
    EXPECT_NE(refusal([&] { ComputeLibrarySsim(plane(300, 300), plane(300, 300), {11}); }).find("0 (automatic) to 10"), std::string::npos);
    // Pairs that do not match, and depths outside 8..16.
    EXPECT_NE(refusal([&] { ComputeLibrarySsim(plane(300, 300), plane(300, 299), {}); }).find("differ"), std::string::npos);
    EXPECT_NE(refusal([&] { ComputeLibraryMsSsim(plane(300, 300, 10), plane(300, 300, 8), false, false); }).find("differ"), std::string::npos);
    EXPECT_NE(refusal([&] { ComputeLibrarySsim(plane(300, 300, 17), plane(300, 300, 17), {}); }).find("8 to 16 bits"), std::string::npos);
    // Identical pictures: infinite dB unless clipped.
    EXPECT_EQ(ComputeLibrarySsim(plane(300, 300), plane(300, 300), {1, true, false}), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ComputeLibrarySsim(plane(300, 300), plane(300, 300), {1, true, true}), LibrarySsimDbCeiling(300, 300, 8));
}

} // namespace
} // namespace kalvimo::test
