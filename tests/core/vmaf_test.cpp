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

double MeasurePooledMean(const std::vector<VmafFrameScore>& scores)
{
    VmafPool pool;
    for (const VmafFrameScore& f : scores)
        pool.Add(f.vmaf);
    return pool.Result().mean;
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

// The features' vector code at each processor level against their plain
// code, on every sequence, with all four models (so also the gain-limited
// features): the same doubles, feature by feature (the oracle tests check
// whichever code the processor runs).
class VmafProcessorLevels : public ::testing::TestWithParam<VmafTestSequence> {
protected:
    void TearDown() override { cpu::Cap(cpu::Level::X86_64_V4); }
    static std::vector<VmafFrameScore> Measure(const VmafTestSequence& s)
    {
        VmafMeter meter(s.width, s.height, s.depth, {VmafModel::V061, VmafModel::V061Neg, VmafModel::FourKV061, VmafModel::FourKV061Neg});
        return MeasureSequence(s, meter);
    }
};

TEST_P(VmafProcessorLevels, GiveTheSameFeaturesAndScores)
{
    cpu::Cap(cpu::Level::Baseline);
    ASSERT_FALSE(vmaf_detail::VmafUsesAvx2());
    const std::vector<VmafFrameScore> plain = Measure(GetParam());
    for (const cpu::Level level : {cpu::Level::Avx2, cpu::Level::X86_64_V4}) {
        if (cpu::Detected() < level)
            continue;
        cpu::Cap(level);
        SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)));
        const std::vector<VmafFrameScore> vector = Measure(GetParam());
        ASSERT_EQ(plain.size(), vector.size());
        for (std::size_t k = 0; k < plain.size(); ++k) {
            SCOPED_TRACE("pair " + std::to_string(k));
            for (const auto member : {&VmafFrameScore::features, &VmafFrameScore::limitedFeatures}) {
                const VmafFeatures &p = plain[k].*member, &v = vector[k].*member;
                EXPECT_EQ(p.adm2, v.adm2);
                EXPECT_EQ(p.motion2, v.motion2);
                for (int i = 0; i < 4; ++i)
                    EXPECT_EQ(p.vif[i], v.vif[i]) << "vif scale " << i;
            }
            EXPECT_EQ(plain[k].scores, vector[k].scores);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, VmafProcessorLevels, ::testing::ValuesIn(VmafTestSequences),
                         [](const ::testing::TestParamInfo<VmafTestSequence>& info) { return std::string(info.param.name); });

// A meter of several models gives each the score VmafPredict gives from
// the features it reads, and the first as vmaf: a single-model meter's.
TEST(Vmaf, SeveralModelsScoreTheirFeaturesAndTheFirstIsTheDefaultMetersScore)
{
    const VmafTestSequence& s = VmafTestSequences[0];
    const std::vector<VmafFrameScore> single = MeasureSequence(s);
    VmafMeter meter(s.width, s.height, s.depth, {VmafModel::FourKV061Neg, VmafModel::V061});
    const std::vector<VmafFrameScore> both = MeasureSequence(s, meter);
    ASSERT_EQ(both.size(), single.size());
    for (std::size_t k = 0; k < both.size(); ++k) {
        ASSERT_EQ(both[k].scores.size(), 2u);
        EXPECT_EQ(both[k].scores[0], VmafPredict(VmafModel::FourKV061Neg, both[k].limitedFeatures));
        EXPECT_EQ(both[k].vmaf, both[k].scores[0]);
        EXPECT_EQ(both[k].scores[1], single[k].vmaf);
        EXPECT_EQ(both[k].features.adm2, single[k].features.adm2);
        EXPECT_EQ(both[k].limitedFeatures.motion2, single[k].features.motion2);
    }
    EXPECT_EQ(meter.Pooled(1).mean, MeasurePooledMean(single));
}

TEST(Vmaf, ModelsByTheLibrarysNames)
{
    struct Case {
        const char* name;
        VmafModel model;
        bool limitsGain;
    } const cases[] = {{"vmaf_v0.6.1", VmafModel::V061, false},
                       {"vmaf_v0.6.1neg", VmafModel::V061Neg, true},
                       {"vmaf_4k_v0.6.1", VmafModel::FourKV061, false},
                       {"vmaf_4k_v0.6.1neg", VmafModel::FourKV061Neg, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(VmafModelNamed(c.name), c.model) << c.name;
        EXPECT_EQ(VmafModelName(c.model), c.name);
        EXPECT_EQ(VmafModelLimitsGain(c.model), c.limitsGain) << c.name;
    }
    for (const char* unknown : {"", "vmaf", "vmaf_v0.6.1 ", "VMAF_V0.6.1", "vmaf_float_v0.6.1", "vmaf_b_v0.6.3"})
        EXPECT_FALSE(VmafModelNamed(unknown).has_value()) << unknown;
    EXPECT_THROW(VmafMeter(64, 64, 8, std::vector<VmafModel>{}), std::invalid_argument);
    EXPECT_THROW(VmafMeter(64, 64, 8, {VmafModel::V061Neg, VmafModel::V061, VmafModel::V061Neg}), std::invalid_argument);
}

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
