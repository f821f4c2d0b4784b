// VMAF and its features against the VMAF library's own numbers for the same
// synthetic frames (vmaf_oracle_values.h says how they were obtained): its
// plain C code's, which the meter follows (its x86 SIMD ADM differs at some
// widths; see ComputeAdm2). The
// library prints 6 decimals; each of our values, printed the same way, must
// read the same: a difference below half a unit of the sixth decimal that
// also rounds the same way. Our arithmetic follows the library's step for
// step, so the values are the same doubles, and their printing is too.
#include "vmaf.h"
#include "vmaf_features.h"
#include "vmaf_oracle_values.h"
#include "vmaf_test_frames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvimo::test {
namespace {

std::string Printed(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// A pair's planes in the meter's layout, each row followed by junk samples
// so that a read past the width shows.
struct PairPlanes {
    int width, height, depth, strideSamples;
    std::vector<std::uint8_t> ref, dis;

    PairPlanes(const VmafTestSequence& s, const std::vector<std::uint16_t>& r, const std::vector<std::uint16_t>& d)
        : width(s.width), height(s.height), depth(s.depth), strideSamples(s.width + 7)
    {
        ref = Pack(r);
        dis = Pack(d);
    }
    std::vector<std::uint8_t> Pack(const std::vector<std::uint16_t>& samples) const
    {
        const int bytes = depth == 8 ? 1 : 2;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(strideSamples) * height * bytes);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < strideSamples; ++x) {
                const int junk = (x * 131 + y * 71) & ((1 << depth) - 1);
                const std::uint16_t v = x < width ? samples[static_cast<std::size_t>(y) * width + x] : static_cast<std::uint16_t>(junk);
                std::memcpy(out.data() + (static_cast<std::size_t>(y) * strideSamples + x) * bytes, bytes == 1 ? static_cast<const void*>(&v) : &v, static_cast<std::size_t>(bytes));
            }
        return out;
    }
    PlaneView View(const std::vector<std::uint8_t>& data) const
    {
        return PlaneView{data.data(), static_cast<std::ptrdiff_t>(strideSamples) * (depth == 8 ? 1 : 2), width, height, depth};
    }
};

} // namespace

// Names the sequence in test output.
void PrintTo(const VmafTestSequence& s, std::ostream* out) { *out << s.name; }

namespace {

// The sequence's pairs fed to meter in order, then finished: every score,
// each checked to come with the next pair, which its motion needs.
std::vector<VmafFrameScore> MeasureSequence(const VmafTestSequence& s, VmafMeter& meter)
{
    std::vector<VmafFrameScore> scores;
    for (int k = 0; k < s.frames; ++k) {
        std::vector<std::uint16_t> r, d;
        MakeVmafTestPair(s, k, r, d);
        const PairPlanes planes(s, r, d);
        const std::optional<VmafFrameScore> done = meter.Add(planes.View(planes.ref), planes.View(planes.dis));
        EXPECT_EQ(done.has_value(), k > 0) << "pair " << k;
        if (done)
            scores.push_back(*done);
    }
    const std::optional<VmafFrameScore> last = meter.Finish();
    EXPECT_TRUE(last.has_value());
    if (last)
        scores.push_back(*last);
    return scores;
}

std::vector<VmafFrameScore> MeasureSequence(const VmafTestSequence& s)
{
    VmafMeter meter(s.width, s.height, s.depth);
    return MeasureSequence(s, meter);
}

class VmafAgainstLibrary : public ::testing::TestWithParam<VmafTestSequence> {};

TEST_P(VmafAgainstLibrary, EveryPairFeatureAndPooledScore)
{
    const VmafTestSequence& s = GetParam();
    const VmafOracleSequence* oracle = nullptr;
    for (const auto& o : VmafOraclePlainC)
        if (std::string(o.name) == s.name)
            oracle = &o;
    ASSERT_NE(oracle, nullptr);
    ASSERT_EQ(oracle->frameCount, s.frames);

    VmafMeter meter(s.width, s.height, s.depth);
    const std::vector<VmafFrameScore> scores = MeasureSequence(s, meter);
    EXPECT_FALSE(meter.Finish().has_value());

    ASSERT_EQ(static_cast<int>(scores.size()), s.frames);
    for (int k = 0; k < s.frames; ++k) {
        SCOPED_TRACE("pair " + std::to_string(k));
        const VmafFrameScore& got = scores[static_cast<std::size_t>(k)];
        const VmafOracleFrame& want = oracle->frames[k];
        EXPECT_EQ(got.index, k);
        EXPECT_EQ(Printed(got.vmaf), want.vmaf);
        EXPECT_EQ(Printed(got.features.adm2), want.adm2);
        EXPECT_EQ(Printed(got.features.motion2), want.motion2);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Printed(got.features.vif[i]), want.vif[i]) << "vif scale " << i;
    }
    const VmafPooled pooled = meter.Pooled();
    EXPECT_EQ(pooled.count, s.frames);
    EXPECT_EQ(Printed(pooled.mean), oracle->mean);
    EXPECT_EQ(Printed(pooled.harmonicMean), oracle->harmonicMean);
    EXPECT_EQ(Printed(pooled.min), oracle->min);
}

INSTANTIATE_TEST_SUITE_P(Sequences, VmafAgainstLibrary, ::testing::ValuesIn(VmafTestSequences),
                         [](const ::testing::TestParamInfo<VmafTestSequence>& info) { return std::string(info.param.name); });

// The features' AVX2 code against their plain code, on every sequence: the
// same doubles, feature by feature (the oracle test above checks whichever
// code the processor runs).
class VmafPlainAndAvx2 : public ::testing::TestWithParam<VmafTestSequence> {
protected:
    void TearDown() override { cpu::Cap(cpu::Level::X86_64_V4); }
};

TEST_P(VmafPlainAndAvx2, GiveTheSameFeatures)
{
    if (!cpu::Uses(cpu::Level::Avx2))
        GTEST_SKIP() << "the processor has no AVX2";
    const std::vector<VmafFrameScore> vector = MeasureSequence(GetParam());
    cpu::Cap(cpu::Level::Baseline);
    ASSERT_FALSE(vmaf_detail::VmafUsesAvx2());
    const std::vector<VmafFrameScore> plain = MeasureSequence(GetParam());
    ASSERT_EQ(plain.size(), vector.size());
    for (std::size_t k = 0; k < plain.size(); ++k) {
        SCOPED_TRACE("pair " + std::to_string(k));
        EXPECT_EQ(plain[k].features.adm2, vector[k].features.adm2);
        EXPECT_EQ(plain[k].features.motion2, vector[k].features.motion2);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(plain[k].features.vif[i], vector[k].features.vif[i]) << "vif scale " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, VmafPlainAndAvx2, ::testing::ValuesIn(VmafTestSequences),
                         [](const ::testing::TestParamInfo<VmafTestSequence>& info) { return std::string(info.param.name); });

TEST(Vmaf, RefusesFramesBelowTheFeaturesMinimumAndMismatchedPairs)
{
    struct Case {
        int width, height, depth;
    } const refused[] = {{32, 144, 8}, {176, 32, 8}, {32, 32, 10}, {176, 144, 7}, {176, 144, 17}};
    for (const Case& c : refused) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.depth));
        try {
            VmafMeter meter(c.width, c.height, c.depth);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.depth >= 8 && c.depth <= 16 ? "at least 33 x 33" : "8 to 16 bits"), std::string::npos) << message;
        }
    }

    VmafMeter meter(33, 33, 8);
    std::vector<std::uint8_t> small(33 * 33), other(34 * 33);
    const PlaneView good{small.data(), 33, 33, 33, 8};
    EXPECT_THROW(meter.Add(good, PlaneView{other.data(), 34, 34, 33, 8}), std::invalid_argument);
    EXPECT_THROW(meter.Add(good, PlaneView{small.data(), 66, 33, 33, 10}), std::invalid_argument);
    EXPECT_FALSE(meter.Add(good, good).has_value());
}

} // namespace
} // namespace kalvimo::test
