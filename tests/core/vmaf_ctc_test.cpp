// The VMAF meter with its four models at once against the VMAF library's
// numbers under the codec-group presets (ctc_oracle_values.h): the AOM
// preset's "vmaf" and "vmaf_neg" are vmaf_v0.6.1 and vmaf_v0.6.1neg, the
// Netflix preset's are vmaf_4k_v0.6.1 and vmaf_4k_v0.6.1neg; both list the
// features those read, with and without the gain limit, per pair and
// pooled. Where the library's SIMD code prints another value than its plain
// C code (ADM at an odd width), the meter gives the plain C one.
#include "ctc_oracle.h"
#include "ctc_oracle_values.h"
#include "ctc_test_frames.h"
#include "vmaf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <ostream>
#include <string>
#include <vector>

namespace kalvimo::test {

namespace {

// A luma plane as the library reads it: the encoding widened to the
// source's depth by a left shift, packed in bytes or 16-bit words.
std::vector<std::uint8_t> Luma(const std::vector<std::uint16_t>& samples, int depth, int fromDepth)
{
    const int shift = depth - fromDepth;
    if (depth == 8)
        return std::vector<std::uint8_t>(samples.begin(), samples.end());
    std::vector<std::uint16_t> wide(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        wide[i] = static_cast<std::uint16_t>(samples[i] << shift);
    std::vector<std::uint8_t> out(wide.size() * 2);
    std::memcpy(out.data(), wide.data(), out.size());
    return out;
}

class VmafCtc : public ::testing::TestWithParam<CtcTestSequence> {};

TEST_P(VmafCtc, ModelsFeaturesAndPooledValuesOfBothPresets)
{
    const CtcTestSequence& s = GetParam();
    // The meter's models in the order of ModelOf's indices.
    VmafMeter meter(s.width, s.height, s.depth, {VmafModel::V061, VmafModel::V061Neg, VmafModel::FourKV061, VmafModel::FourKV061Neg});
    std::vector<VmafFrameScore> scores;
    for (int k = 0; k < s.frames; ++k) {
        std::vector<std::uint16_t> ref[3], dist[3];
        MakeCtcTestPair(s, k, ref, dist);
        const std::vector<std::uint8_t> r = Luma(ref[0], s.depth, s.depth), d = Luma(dist[0], s.depth, s.distDepth);
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(s.width) * (s.depth == 8 ? 1 : 2);
        if (auto done = meter.Add(PlaneView{r.data(), stride, s.width, s.height, s.depth}, PlaneView{d.data(), stride, s.width, s.height, s.depth}))
            scores.push_back(*done);
    }
    if (auto done = meter.Finish())
        scores.push_back(*done);
    ASSERT_EQ(static_cast<int>(scores.size()), s.frames);

    // Every value the oracle lists for the meter, per pair, by metric name
    // within each preset.
    auto perPair = [&](const std::string& preset, const std::string& metric, const VmafFrameScore& f, bool& known) -> double {
        known = true;
        const bool aom = preset == "aom_ctc";
        if (metric == "vmaf")
            return f.scores[aom ? 0 : 2];
        if (metric == "vmaf_neg")
            return f.scores[aom ? 1 : 3];
        if (metric == "integer_adm2")
            return f.features.adm2;
        if (metric == "integer_adm2_egl_1")
            return f.limitedFeatures.adm2;
        if (metric == "integer_motion2")
            return f.features.motion2;
        for (int i = 0; i < 4; ++i) {
            const std::string vif = "integer_vif_scale" + std::to_string(i);
            if (metric == vif)
                return f.features.vif[i];
            if (metric == vif + "_egl_1")
                return f.limitedFeatures.vif[i];
        }
        known = false;
        return 0;
    };

    std::set<std::string> checked; // preset and metric, per pair and pooled
    for (const CtcOracleValue& o : CtcOracle) {
        if (std::string(o.sequence) != s.name)
            continue;
        const std::string metric = o.metric;
        const std::string want = o.plainC ? o.plainC : o.value;
        if (o.frame >= 0) {
            bool known = false;
            ASSERT_LT(o.frame, s.frames);
            const double got = perPair(o.preset, metric, scores[static_cast<std::size_t>(o.frame)], known);
            if (!known)
                continue;
            EXPECT_EQ(CtcPrinted(got), want) << o.preset << " pair " << o.frame << " " << metric;
            checked.insert(std::string(o.preset) + " " + metric);
        } else if (o.frame == -1) {
            const std::size_t slash = metric.find('/');
            const std::string name = metric.substr(0, slash), method = metric.substr(slash + 1);
            bool known = false;
            VmafPool pool;
            for (const VmafFrameScore& f : scores)
                pool.Add(perPair(o.preset, name, f, known));
            if (!known)
                continue;
            const VmafPooled p = pool.Result();
            const double got = method == "mean" ? p.mean : method == "harmonic_mean" ? p.harmonicMean : method == "min" ? p.min : p.max;
            EXPECT_EQ(CtcPrinted(got), want) << o.preset << " " << metric;
            checked.insert(std::string(o.preset) + " " + metric);
        }
    }
    // The oracle lists each model and feature for both presets, per pair
    // and pooled four ways: none may go unchecked for a name's misspelling.
    for (const char* preset : {"aom_ctc", "nflx_ctc"})
        for (const char* metric : {"vmaf", "vmaf_neg", "integer_adm2", "integer_adm2_egl_1", "integer_motion2", "integer_vif_scale0",
                                   "integer_vif_scale3_egl_1"})
            for (const char* pooled : {"", "/mean", "/harmonic_mean", "/min", "/max"}) {
                const std::string key = std::string(preset) + " " + metric + pooled;
                EXPECT_TRUE(checked.count(key)) << key;
            }

    // The meter's own pools of its models' scores are the same doubles.
    for (std::size_t m = 0; m < meter.Models().size(); ++m) {
        VmafPool pool;
        for (const VmafFrameScore& f : scores)
            pool.Add(f.scores[m]);
        const VmafPooled want = pool.Result(), got = meter.Pooled(m);
        EXPECT_EQ(got.mean, want.mean);
        EXPECT_EQ(got.harmonicMean, want.harmonicMean);
        EXPECT_EQ(got.min, want.min);
        EXPECT_EQ(got.max, want.max);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, VmafCtc, ::testing::ValuesIn(CtcTestSequences),
                         [](const ::testing::TestParamInfo<CtcTestSequence>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kalvimo::test
