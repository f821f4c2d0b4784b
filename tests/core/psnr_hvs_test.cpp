// PSNR-HVS against the VMAF library's own numbers for the codec groups'
// synthetic sequences (ctc_oracle_values.h, its AOM preset), every pair and
// plane, printed as the library prints them; then the things the library's
// numbers cannot show: the processor levels and the thread counts give the
// same doubles, and what the measure refuses.
#include "cpu_level.h"
#include "ctc_oracle.h"
#include "ctc_oracle_values.h"
#include "ctc_test_frames.h"
#include "psnr_hvs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvimo::test {

namespace {

// A picture's planes as the library sees the sequence's frames: chroma of
// (width / 2) x (height / 2) over the decoder's (width + 1) / 2 columns, a
// shallower encoding widened to the reference's depth, each row followed by
// junk samples so that a read past a plane's width shows.
struct Picture {
    std::vector<std::uint8_t> data[3];
    YuvView view; // into data, which a move keeps in place

    Picture(const Picture&) = delete;
    Picture(Picture&&) noexcept = default;

    Picture(const CtcTestSequence& s, const std::vector<std::uint16_t> (&samples)[3], int shift)
    {
        const int bytes = s.depth > 8 ? 2 : 1;
        for (int p = 0; p < 3; ++p) {
            const int columns = p ? CtcChromaSide(s.width) : s.width;
            const int rows = p ? CtcChromaSide(s.height) : s.height;
            const int stride = columns + 5;
            data[p].resize(static_cast<std::size_t>(stride) * rows * bytes);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < stride; ++x) {
                    const std::uint16_t v = x < columns ? static_cast<std::uint16_t>(samples[p][static_cast<std::size_t>(y) * columns + x] << shift)
                                                        : static_cast<std::uint16_t>((x * 97 + y * 13) & ((1 << s.depth) - 1));
                    const std::size_t at = (static_cast<std::size_t>(y) * stride + x) * bytes;
                    if (bytes == 1)
                        data[p][at] = static_cast<std::uint8_t>(v);
                    else
                        std::memcpy(&data[p][at], &v, 2);
                }
            view.plane[p] = PlaneView{data[p].data(), static_cast<std::ptrdiff_t>(stride) * bytes, p ? s.width / 2 : s.width, p ? s.height / 2 : s.height,
                                      s.depth};
        }
    }
};

struct Pair {
    Picture ref, dist;
};

Pair MakePair(const CtcTestSequence& s, int k)
{
    std::vector<std::uint16_t> r[3], d[3];
    MakeCtcTestPair(s, k, r, d);
    return Pair{Picture(s, r, 0), Picture(s, d, s.depth - s.distDepth)};
}

std::vector<Pair> MakePairs(const CtcTestSequence& s)
{
    std::vector<Pair> pairs;
    for (int k = 0; k < s.frames; ++k)
        pairs.push_back(MakePair(s, k));
    return pairs;
}

std::vector<PsnrHvsResult> Measure(const std::vector<Pair>& pairs, const Executor& executor = Executor::OneThread())
{
    std::vector<PsnrHvsResult> results;
    for (const Pair& pair : pairs)
        results.push_back(ComputePsnrHvs(pair.ref.view, pair.dist.view, executor));
    return results;
}

// The same double, NaN counted equal to NaN.
bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void ExpectSame(const std::vector<PsnrHvsResult>& a, const std::vector<PsnrHvsResult>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        SCOPED_TRACE("pair " + std::to_string(k));
        EXPECT_TRUE(Same(a[k].y, b[k].y)) << a[k].y << " " << b[k].y;
        EXPECT_TRUE(Same(a[k].cb, b[k].cb)) << a[k].cb << " " << b[k].cb;
        EXPECT_TRUE(Same(a[k].cr, b[k].cr)) << a[k].cr << " " << b[k].cr;
        EXPECT_TRUE(Same(a[k].combined, b[k].combined)) << a[k].combined << " " << b[k].combined;
    }
}

class PsnrHvsAgainstLibrary : public ::testing::TestWithParam<CtcTestSequence> {};

TEST_P(PsnrHvsAgainstLibrary, EveryPairAndPlane)
{
    const CtcTestSequence& s = GetParam();
    const std::vector<PsnrHvsResult> results = Measure(MakePairs(s));
    std::vector<int> lumaRows(static_cast<std::size_t>(s.frames), 0);
    for (const CtcOracleValue& o : CtcOracle) {
        if (std::string(o.sequence) != s.name || std::string(o.preset) != "aom_ctc" || o.frame < 0)
            continue;
        const std::string metric = o.metric;
        double got;
        if (metric == "psnr_hvs_y")
            got = results[static_cast<std::size_t>(o.frame)].y;
        else if (metric == "psnr_hvs_cb")
            got = results[static_cast<std::size_t>(o.frame)].cb;
        else if (metric == "psnr_hvs_cr")
            got = results[static_cast<std::size_t>(o.frame)].cr;
        else if (metric == "psnr_hvs")
            got = results[static_cast<std::size_t>(o.frame)].combined;
        else
            continue;
        ASSERT_LT(o.frame, s.frames);
        EXPECT_EQ(CtcPrinted(got), o.value) << metric << " of pair " << o.frame;
        if (metric == "psnr_hvs_y")
            ++lumaRows[static_cast<std::size_t>(o.frame)];
    }
    // Every pair has its luma row (the log's line of a null value runs into
    // the next ones, so a pair's other rows may be missing after it).
    for (int k = 0; k < s.frames; ++k)
        EXPECT_EQ(lumaRows[static_cast<std::size_t>(k)], 1) << "pair " << k;
    // An undistorted pair: every value infinite.
    for (const PsnrHvsResult& r : results)
        if (std::isinf(r.y)) {
            EXPECT_TRUE(std::isinf(r.cb) && std::isinf(r.cr) && std::isinf(r.combined));
        }
}

INSTANTIATE_TEST_SUITE_P(Sequences, PsnrHvsAgainstLibrary, ::testing::ValuesIn(CtcTestSequences),
                         [](const ::testing::TestParamInfo<CtcTestSequence>& info) { return std::string(info.param.name); });

// Each processor level and thread count gives the one-thread baseline's
// doubles (the oracle test above checks whichever level the processor runs).
class PsnrHvsLevelsAndThreads : public ::testing::TestWithParam<CtcTestSequence> {
protected:
    void TearDown() override { cpu::Cap(cpu::Level::X86_64_V4); }
};

TEST_P(PsnrHvsLevelsAndThreads, GiveTheSameValues)
{
    const std::vector<Pair> pairs = MakePairs(GetParam());
    cpu::Cap(cpu::Level::Baseline);
    const std::vector<PsnrHvsResult> baseline = Measure(pairs);
    for (const cpu::Level level : {cpu::Level::Avx2, cpu::Level::X86_64_V4}) {
        if (cpu::Detected() < level)
            continue;
        SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)));
        cpu::Cap(level);
        ExpectSame(Measure(pairs), baseline);
    }
    cpu::Cap(cpu::Level::X86_64_V4);
    ExpectSame(Measure(pairs, Executor(3)), baseline);
}

INSTANTIATE_TEST_SUITE_P(Sequences, PsnrHvsLevelsAndThreads, ::testing::ValuesIn(CtcTestSequences),
                         [](const ::testing::TestParamInfo<CtcTestSequence>& info) { return std::string(info.param.name); });

TEST(PsnrHvs, RefusesWhatTheLibraryRefusesAndGivesNoValueWithoutBlocks)
{
    std::vector<std::uint16_t> samples(64 * 64, 100);
    auto picture = [&](int width, int height, int chromaWidth, int chromaHeight, int depth) {
        YuvView v;
        const auto* data = reinterpret_cast<const std::uint8_t*>(samples.data());
        v.plane[0] = PlaneView{data, 128, width, height, depth};
        v.plane[1] = v.plane[2] = PlaneView{data, 128, chromaWidth, chromaHeight, depth};
        return v;
    };
    struct Case {
        int depth;
        bool measured;
    } const depths[] = {{7, false}, {8, true}, {9, true}, {10, true}, {12, true}, {13, false}, {16, false}};
    for (const Case& c : depths) {
        SCOPED_TRACE(std::to_string(c.depth) + " bits");
        EXPECT_EQ(CanMeasurePsnrHvs(picture(32, 32, 16, 16, c.depth)), c.measured);
        if (!c.measured) {
            EXPECT_THROW(ComputePsnrHvs(picture(32, 32, 16, 16, c.depth), picture(32, 32, 16, 16, c.depth)), std::invalid_argument);
        }
    }
    YuvView grey = picture(32, 32, 16, 16, 10);
    grey.plane[1].data = grey.plane[2].data = nullptr;
    EXPECT_FALSE(CanMeasurePsnrHvs(grey));
    EXPECT_THROW(ComputePsnrHvs(picture(32, 32, 16, 16, 10), picture(32, 32, 16, 15, 10)), std::invalid_argument);
    EXPECT_THROW(ComputePsnrHvs(picture(32, 32, 16, 16, 10), picture(32, 32, 16, 16, 12)), std::invalid_argument);

    // Chroma of 7 rows has no whole block: no value (the library's 0 / 0),
    // while luma's blocks give one, infinite for identical planes.
    const PsnrHvsResult r = ComputePsnrHvs(picture(14, 14, 7, 7, 10), picture(14, 14, 7, 7, 10));
    EXPECT_TRUE(std::isinf(r.y));
    EXPECT_TRUE(std::isnan(r.cb));
    EXPECT_TRUE(std::isnan(r.cr));
    EXPECT_TRUE(std::isnan(r.combined));
}

} // namespace
} // namespace kalvimo::test
