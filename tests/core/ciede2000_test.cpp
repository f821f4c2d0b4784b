// CIEDE2000 against the VMAF library's own numbers for the codec groups'
// synthetic sequences (ctc_oracle_values.h says how they were obtained),
// every pair of every sequence under the AOM preset, and for small 4:2:2
// and 4:4:4 pictures. Our arithmetic follows the library's step for step,
// so each value, printed as the library prints it, must read the same.
#include "ciede2000.h"
#include "ctc_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvimo::test {
namespace {

TEST(Ciede2000Test, EveryPairReadsAsTheLibraryPrintsIt)
{
    // Rows in bands on two threads: the value must not depend on them, so
    // each pair also runs on one thread for the smaller sequences.
    const Executor two(2);
    for (const CtcTestSequence& s : CtcTestSequences)
        for (int k = 0; k < s.frames; ++k) {
            SCOPED_TRACE(std::string(s.name) + " frame " + std::to_string(k));
            const CtcPair pair(s, k);
            const std::optional<std::string> expected = CtcOracleValueOf(s.name, "aom_ctc", k, "ciede2000");
            ASSERT_TRUE(expected);
            const double value = ComputeCiede2000(pair.Reference(), pair.Distorted(), two);
            EXPECT_EQ(CtcPrinted(value), *expected);
            if (s.width * s.height < 500000) {
                const double single = ComputeCiede2000(pair.Reference(), pair.Distorted());
                EXPECT_TRUE(single == value || (std::isnan(single) && std::isnan(value))) << single << " vs " << value;
            }
        }
}

// A reference converted once and measured against several pictures: each
// value is the library's for its pair. Each sequence's reference is kept
// for its first frame's distorted picture, its own (no difference:
// +infinity) and that picture again, so a Compare that left anything
// behind in the object shows in the third value.
TEST(Ciede2000Test, StoredReferenceReadsAsTheLibraryPrintsIt)
{
    const Executor two(2);
    for (const CtcTestSequence& s : CtcTestSequences) {
        SCOPED_TRACE(s.name);
        const CtcPair pair(s, 0);
        const std::optional<std::string> expected = CtcOracleValueOf(s.name, "aom_ctc", 0, "ciede2000");
        ASSERT_TRUE(expected);
        const Ciede2000Reference reference(pair.Reference(), two);
        EXPECT_EQ(CtcPrinted(reference.Compare(pair.Distorted(), two)), *expected);
        EXPECT_EQ(reference.Compare(pair.Reference()), std::numeric_limits<double>::infinity());
        EXPECT_EQ(CtcPrinted(reference.Compare(pair.Distorted())), *expected);
    }
}

// A picture in 4:2:2 or 4:4:4: the tests' texture, chroma near the middle,
// the distorted one with noise. The library's 4:2:2 repetition reads past
// its chroma rows: at width 72 into their zero padding and the next row, at
// width 64 straight into the next row.
struct LayoutCase {
    const char* name;
    int width, height, depth;
    bool halfWidth; // 4:2:2, else 4:4:4
    const char* value; // the library's, from these planes as raw files: vmaf -w W -h H -p 422|444 -b DEPTH --feature ciede
};

std::vector<std::uint16_t> LayoutPlane(const LayoutCase& c, int p, bool distorted)
{
    const int w = p && c.halfWidth ? c.width / 2 : c.width, h = c.height;
    const int maxValue = (1 << c.depth) - 1;
    std::vector<std::uint16_t> out(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v10 = VmafTestTexture(x + 977 * p, y + 513 * p);
            if (p)
                v10 = 512 + (v10 - 512) / 3;
            int v = (v10 * maxValue + 511) / 1023;
            if (distorted)
                v += VmafTestNoise(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), static_cast<std::uint64_t>(p + 7), 4 << (c.depth - 8));
            out[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint16_t>(std::clamp(v, 0, maxValue));
        }
    return out;
}

TEST(Ciede2000Test, ChromaLayoutsReadAsTheLibraryPrintsThem)
{
    static constexpr LayoutCase Cases[] = {
        {"4:2:2 8-bit", 72, 40, 8, true, "41.111807"},
        {"4:2:2 10-bit", 64, 40, 10, true, "41.117392"},
        {"4:4:4 8-bit", 72, 40, 8, false, "39.516827"},
        {"4:4:4 10-bit", 72, 40, 10, false, "40.440648"},
    };
    for (const LayoutCase& c : Cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes[2][3];
        YuvView views[2];
        const int size = c.depth > 8 ? 2 : 1;
        for (int which = 0; which < 2; ++which)
            for (int p = 0; p < 3; ++p) {
                const std::vector<std::uint16_t> samples = LayoutPlane(c, p, which == 1);
                std::vector<std::uint8_t>& b = bytes[which][p];
                b.resize(samples.size() * static_cast<std::size_t>(size));
                for (std::size_t i = 0; i < samples.size(); ++i) {
                    if (size == 2)
                        std::memcpy(b.data() + 2 * i, &samples[i], 2);
                    else
                        b[i] = static_cast<std::uint8_t>(samples[i]);
                }
                const int w = p && c.halfWidth ? c.width / 2 : c.width;
                views[which].plane[p] = PlaneView{b.data(), static_cast<std::ptrdiff_t>(w) * size, w, c.height, c.depth};
            }
        EXPECT_EQ(CtcPrinted(ComputeCiede2000(views[0], views[1])), c.value);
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
