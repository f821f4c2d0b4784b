// CAMBI against the VMAF library's own numbers: for the codec groups'
// synthetic sequences (ctc_oracle_values.h), where both presets run the
// feature with its defaults on the distorted luma alone, so both rows of a
// frame must read as our value printed the library's way, and the pooled
// rows check the per-frame doubles beyond six decimals; and for pictures
// that band plainly (cambi_oracle_values.h), at every depth the library
// reads and with its encode options, where the values have several digits.
#include "cambi.h"
#include "cambi_oracle_values.h"
#include "cambi_test_frames.h"
#include "cpu_level.h"
#include "ctc_oracle.h"
#include "ctc_oracle_values.h"
#include "ctc_test_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvimo::test {

// Names the case in test output.
void PrintTo(const CambiTestCase& c, std::ostream* out) { *out << c.name; }

namespace {

// A distorted luma plane as the library sees it (an encoding shallower than
// its source widened by a plain left shift), each row followed by junk
// samples so that a read past the width shows.
struct Luma {
    int width, height, depth, strideSamples;
    std::vector<std::uint8_t> bytes;

    Luma(const CtcTestSequence& s, const std::vector<std::uint16_t>& samples)
        : width(s.width), height(s.height), depth(s.depth), strideSamples(s.width + 5)
    {
        const int size = depth == 8 ? 1 : 2;
        const int shift = s.depth - s.distDepth;
        bytes.resize(static_cast<std::size_t>(strideSamples) * height * size);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < strideSamples; ++x) {
                const int junk = (x * 131 + y * 71) & ((1 << depth) - 1);
                const std::uint16_t v = x < width ? static_cast<std::uint16_t>(samples[static_cast<std::size_t>(y) * width + x] << shift) : static_cast<std::uint16_t>(junk);
                std::uint8_t* at = bytes.data() + (static_cast<std::size_t>(y) * strideSamples + x) * size;
                if (size == 1)
                    *at = static_cast<std::uint8_t>(v);
                else
                    std::memcpy(at, &v, sizeof v);
            }
    }
    PlaneView View() const { return PlaneView{bytes.data(), static_cast<std::ptrdiff_t>(strideSamples) * (depth == 8 ? 1 : 2), width, height, depth}; }
};

Luma DistortedLuma(const CtcTestSequence& s, int k)
{
    std::vector<std::uint16_t> ref[3], dist[3];
    MakeCtcTestPair(s, k, ref, dist);
    return Luma(s, dist[0]);
}

const char* OracleValue(const char* sequence, const char* preset, int frame, const std::string& metric)
{
    for (const CtcOracleValue& o : CtcOracle)
        if (o.frame == frame && metric == o.metric && std::strcmp(o.sequence, sequence) == 0 && std::strcmp(o.preset, preset) == 0)
            return o.value;
    return nullptr;
}

constexpr const char* Presets[] = {"aom_ctc", "nflx_ctc"};

class CambiAgainstLibrary : public ::testing::TestWithParam<CtcTestSequence> {};

TEST_P(CambiAgainstLibrary, EveryFrameAndPooled)
{
    const CtcTestSequence& s = GetParam();
    CambiMeter meter(s.width, s.height, s.depth);
    std::vector<double> scores;
    for (int k = 0; k < s.frames; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const double score = meter.Score(DistortedLuma(s, k).View());
        scores.push_back(score);
        for (const char* preset : Presets) {
            const char* want = OracleValue(s.name, preset, k, "cambi");
            ASSERT_NE(want, nullptr) << preset;
            EXPECT_EQ(CtcPrinted(score), want) << preset;
        }
    }
    // The library's pooling of the frames' doubles.
    double sum = 0, inverseSum = 0, lo = scores[0], hi = scores[0];
    for (double v : scores) {
        sum += v;
        inverseSum += 1.0 / (v + 1.0);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const double n = static_cast<double>(scores.size());
    const std::pair<const char*, double> pooled[] = {{"cambi/mean", sum / n}, {"cambi/harmonic_mean", n / inverseSum - 1.0}, {"cambi/min", lo}, {"cambi/max", hi}};
    for (const char* preset : Presets)
        for (const auto& [metric, value] : pooled) {
            const char* want = OracleValue(s.name, preset, -1, metric);
            ASSERT_NE(want, nullptr) << preset << " " << metric;
            EXPECT_EQ(CtcPrinted(value), want) << preset << " " << metric;
        }
}

INSTANTIATE_TEST_SUITE_P(Sequences, CambiAgainstLibrary, ::testing::ValuesIn(CtcTestSequences),
                         [](const ::testing::TestParamInfo<CtcTestSequence>& info) { return std::string(info.param.name); });

// Samples of a picture in the meter's layout, rows padded with junk.
std::vector<std::uint8_t> Packed(const std::vector<std::uint16_t>& samples, int width, int height, int depth, int strideSamples)
{
    const int size = depth == 8 ? 1 : 2;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(strideSamples) * height * size);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < strideSamples; ++x) {
            const std::uint16_t v = x < width ? samples[static_cast<std::size_t>(y) * width + x] : static_cast<std::uint16_t>((x * 131 + y * 71) & ((1 << depth) - 1));
            std::uint8_t* at = bytes.data() + (static_cast<std::size_t>(y) * strideSamples + x) * size;
            if (size == 1)
                *at = static_cast<std::uint8_t>(v);
            else
                std::memcpy(at, &v, sizeof v);
        }
    return bytes;
}

double ScoreCase(const CambiTestCase& c, int k, const Executor& executor = Executor::OneThread())
{
    CambiMeter meter(c.width, c.height, c.depth, CambiOptions{c.encodeWidth, c.encodeHeight, c.encodeDepth}, executor);
    const int stride = c.width + 3;
    const std::vector<std::uint8_t> bytes = Packed(MakeCambiTestLuma(c, k), c.width, c.height, c.depth, stride);
    return meter.Score(PlaneView{bytes.data(), static_cast<std::ptrdiff_t>(stride) * (c.depth == 8 ? 1 : 2), c.width, c.height, c.depth});
}

class CambiBandedAgainstLibrary : public ::testing::TestWithParam<CambiTestCase> {};

TEST_P(CambiBandedAgainstLibrary, EveryFrame)
{
    const CambiTestCase& c = GetParam();
    for (int k = 0; k < c.frames; ++k) {
        const char* want = nullptr;
        for (const CambiOracleValue& o : CambiOracle)
            if (o.frame == k && std::strcmp(o.name, c.name) == 0)
                want = o.value;
        ASSERT_NE(want, nullptr) << "frame " << k;
        EXPECT_EQ(CtcPrinted(ScoreCase(c, k)), want) << "frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CambiBandedAgainstLibrary, ::testing::ValuesIn(CambiTestCases),
                         [](const ::testing::TestParamInfo<CambiTestCase>& info) { return std::string(info.param.name); });

// The plain code, each processor level's and several threads' bands give
// the same double, to the last bit (the oracle tests check whichever the
// processor runs, on one thread).
class CambiLevelsAndThreads : public ::testing::Test {
protected:
    void TearDown() override { cpu::Cap(cpu::Level::X86_64_V4); }
};

TEST_F(CambiLevelsAndThreads, SameValues)
{
    const Executor three(3);
    for (const CambiTestCase& c : CambiTestCases) {
        SCOPED_TRACE(c.name);
        cpu::Cap(cpu::Level::Baseline);
        const double plain = ScoreCase(c, 0);
        for (cpu::Level level : {cpu::Level::Avx2, cpu::Level::X86_64_V4}) {
            cpu::Cap(level);
            EXPECT_EQ(ScoreCase(c, 0), plain) << "level " << static_cast<int>(level);
        }
        EXPECT_EQ(ScoreCase(c, 0, three), plain) << "three threads";
    }
}

TEST(CambiMeter, RefusesWhatTheLibraryRefuses)
{
    EXPECT_THROW(CambiMeter(215, 200, 8), std::invalid_argument);            // both sides below 216
    EXPECT_NO_THROW(CambiMeter(216, 100, 8));                                 // one side is enough
    EXPECT_THROW(CambiMeter(352, 288, 8, CambiOptions{200, 200, 0}), std::invalid_argument); // an encode below 216 x 216
    EXPECT_THROW(CambiMeter(352, 288, 8, CambiOptions{0, 0, 5}), std::invalid_argument);     // encode depth below 6
    EXPECT_THROW(CambiMeter(7680, 4320, 10), std::invalid_argument);         // window beyond the reciprocal table
    CambiMeter meter(352, 288, 8);
    std::vector<std::uint8_t> samples(352 * 288, 16);
    EXPECT_THROW(meter.Score(PlaneView{samples.data(), 352, 352, 288, 10}), std::invalid_argument); // another depth
    EXPECT_THROW(meter.Score(PlaneView{samples.data(), 352, 350, 288, 8}), std::invalid_argument);  // another size
}

TEST(CambiMeter, WindowFollowsTheEncodeSize)
{
    // 65 at 4K in proportion to width + height, odd.
    EXPECT_EQ(CambiMeter(3840, 2160, 10).WindowSize(), 65);
    EXPECT_EQ(CambiMeter(1920, 1080, 10).WindowSize(), 33);
    EXPECT_EQ(CambiMeter(352, 288, 8).WindowSize(), 7);
    EXPECT_EQ(CambiMeter(1920, 1080, 10, CambiOptions{1280, 720, 0}).WindowSize(), 21);
    // An encode larger than the picture counts as the picture's size.
    EXPECT_EQ(CambiMeter(1280, 720, 10, CambiOptions{1920, 1080, 0}).WindowSize(), 21);
}

} // namespace
} // namespace kalvimo::test
