// CIEDE2000 against the VMAF library's own numbers for the codec groups'
// synthetic sequences (ctc_oracle_values.h says how they were obtained),
// every pair of every sequence under the AOM preset. Our arithmetic follows
// the library's step for step, so each value, printed as the library prints
// it, must read the same.
#include "ciede2000.h"
#include "ctc_oracle_values.h"
#include "ctc_test_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvimo::test {
namespace {

std::string Printed(double v)
{
    if (!std::isfinite(v))
        return "null";
    char text[64];
    std::snprintf(text, sizeof text, std::fabs(v) < 1e-6 ? "%.16f" : "%.6f", v);
    return text;
}

// One picture's planes as the decoder gives them (chroma (w + 1) / 2 wide
// and high), viewed as the library sees them: chroma w / 2 x h / 2, so an odd
// size's last chroma column lies outside the view and must not be read.
struct Picture {
    int depth = 8;
    std::vector<std::uint8_t> bytes[3];
    YuvView view;

    Picture(const CtcTestSequence& s, const std::vector<std::uint16_t> (&planes)[3], int shift)
        : depth(s.depth)
    {
        const int size = depth > 8 ? 2 : 1;
        for (int p = 0; p < 3; ++p) {
            const int stored = p ? CtcChromaSide(s.width) : s.width;
            bytes[p].resize(planes[p].size() * static_cast<std::size_t>(size));
            for (std::size_t i = 0; i < planes[p].size(); ++i) {
                const std::uint16_t v = static_cast<std::uint16_t>(planes[p][i] << shift);
                if (size == 2)
                    std::memcpy(bytes[p].data() + 2 * i, &v, 2);
                else
                    bytes[p][i] = static_cast<std::uint8_t>(v);
            }
            view.plane[p] = PlaneView{bytes[p].data(), static_cast<std::ptrdiff_t>(stored) * size, p ? s.width / 2 : s.width, p ? s.height / 2 : s.height, depth};
        }
    }
};

const char* Expected(const char* sequence, int frame)
{
    for (const CtcOracleValue& row : CtcOracle)
        if (std::strcmp(row.sequence, sequence) == 0 && std::strcmp(row.preset, "aom_ctc") == 0 && row.frame == frame
            && std::strcmp(row.metric, "ciede2000") == 0)
            return row.value;
    return nullptr;
}

TEST(Ciede2000Test, EveryPairReadsAsTheLibraryPrintsIt)
{
    // Rows in bands on two threads: the value must not depend on them, so
    // each pair also runs on one thread for the smaller sequences.
    const Executor two(2);
    for (const CtcTestSequence& s : CtcTestSequences)
        for (int k = 0; k < s.frames; ++k) {
            SCOPED_TRACE(std::string(s.name) + " frame " + std::to_string(k));
            std::vector<std::uint16_t> ref[3], dist[3];
            MakeCtcTestPair(s, k, ref, dist);
            const Picture r(s, ref, 0), d(s, dist, s.depth - s.distDepth);
            const char* expected = Expected(s.name, k);
            ASSERT_NE(expected, nullptr);
            const double value = ComputeCiede2000(r.view, d.view, two);
            EXPECT_EQ(Printed(value), expected);
            if (s.width * s.height < 500000) {
                const double single = ComputeCiede2000(r.view, d.view);
                EXPECT_TRUE(single == value || (std::isnan(single) && std::isnan(value))) << single << " vs " << value;
            }
        }
}

TEST(Ciede2000Test, RefusesMismatchedPictures)
{
    const std::uint8_t samples[64 * 64] = {};
    const PlaneView luma{samples, 64, 64, 64, 8}, chroma{samples, 64, 32, 32, 8};
    const YuvView good{{luma, chroma, chroma}};
    const YuvView smaller{{PlaneView{samples, 64, 32, 64, 8}, chroma, chroma}};
    const YuvView oddChroma{{luma, PlaneView{samples, 64, 20, 32, 8}, PlaneView{samples, 64, 20, 32, 8}}};
    const YuvView tooDeep{{PlaneView{samples, 64, 64, 64, 17}, chroma, chroma}};
    EXPECT_THROW(ComputeCiede2000(good, smaller), std::invalid_argument);
    EXPECT_THROW(ComputeCiede2000(good, oddChroma), std::invalid_argument);
    EXPECT_THROW(ComputeCiede2000(tooDeep, good), std::invalid_argument);
    EXPECT_TRUE(std::isinf(ComputeCiede2000(good, good)));
}

} // namespace
} // namespace kalvimo::test
