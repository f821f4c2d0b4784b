/*
 * Pins down CompareFrame's six measures at two strengths. Small picture builders feed a table of
 * printed answers, while random picture pairs go through a plain reference computation that each
 * fast pixel pass must equal bit for bit. The passes hand a running PixelStats from band to band
 * and MeasuresFromStats turns the final one into measures, so bands have to run from top to
 * bottom. A last test goes through the squared distances one by one, because the sums can only
 * agree if the roots do.
 */
#include "cpu_level.h"
#include "frame_fixture.h"
#include "frame_measures.h"
#include "number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace kalvimo::test {
namespace {

// Fifteen significant digits hide noise in the last bits, so comparisons through this text check
// the cut decimals only; exact equality is left to ExpectSameBits.
std::string Text(double v)
{
    return FormatNumber(v, ".");
}

// ---- Known answers --------------------------------------------------------

struct KnownCase {
    const char* name;
    Picture a, b;
    const char* coinc;
    const char* rgbDiff;
    const char* rgbExtrem;
    const char* brightDiff;
    const char* brightExtrem;
    const char* general;
};

// Only the visible pixels keep the colour: Picture's constructor overwrites the padding words with
// junk.
Picture Filled(std::uint32_t colour, int padding = 0)
{
    return Picture(FrameWidth, FrameHeight, colour, padding);
}

// The coordinates must lie inside the picture, as at() does no bounds check.
Picture WithPixel(std::uint32_t fill, int x, int y, std::uint32_t colour)
{
    Picture p = Filled(fill);
    p.at(x, y) = colour;
    return p;
}

// Padding draws nothing from the generator, so one seed gives the same visible pixels whatever the
// padding.
Picture Noise(unsigned seed, int padding = 0)
{
    Picture p = Filled(0, padding);
    std::mt19937 rng(seed);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.at(x, y) = rng() & 0xffffff;
    return p;
}

// The expected 50 percent coincidence needs an even FrameHeight, as the white starts at
// FrameHeight / 2.
Picture LowerHalfWhite()
{
    Picture p = Filled(0);
    for (int y = FrameHeight / 2; y < FrameHeight; ++y)
        for (int x = 0; x < FrameWidth; ++x)
            p.at(x, y) = Rgb(255, 255, 255);
    return p;
}

Picture TopByteChanged(const Picture& source)
{
    Picture p = source;
    for (auto& w : p.words)
        w ^= 0xff000000u;
    return p;
}

TEST(CompareFrame, KnownAnswers)
{
    const Picture noise = Noise(1);
    // Worked through for red only: the distance is 255 of a possible 255 * sqrt(3), giving
    // 577.3502; the luminance is 76 of 255, giving 298.0392; and the general value is (3 *
    // 298.0392 + 577.3502) / 4 = 367.8669. In the blue 255 against red 100 case both luminances
    // cut to 29, so brightness sees no difference while the colour distance is sqrt(255^2 +
    // 100^2), about 273.9.
    const KnownCase cases[] = {
        {"identical noise", noise, noise, "100", "0", "0", "0", "0", "0"},
        {"white against black", Filled(Rgb(255, 255, 255)), Filled(0), "0", "1000", "1000", "1000", "1000", "1000"},
        {"half white against black", LowerHalfWhite(), Filled(0), "50", "500", "1000", "500", "1000", "500"},
        // Luminances 29 and 30: the extremes see the pixel, the means cut it away.
        {"one pixel red 100 against red 101", WithPixel(0, 17, 33, Rgb(100, 0, 0)), WithPixel(0, 17, 33, Rgb(101, 0, 0)),
         "99.999", "0", "2.2641", "0", "3.9215", "0"},
        {"one pixel blue 255 against red 100", WithPixel(0, 200, 100, Rgb(0, 0, 255)), WithPixel(0, 200, 100, Rgb(100, 0, 0)),
         "99.999", "0.0061", "620.1577", "0", "0", "0.0015"},
        // One unit of blue leaves the luminance at 0 but still counts as a difference.
        {"one pixel one unit of blue", Filled(0), WithPixel(0, 351, 287, Rgb(0, 0, 1)), "99.999", "0", "2.2641", "0", "0", "0"},
        // Channel order: red weighs 76 in the luminance, blue 29.
        {"red only", Filled(Rgb(255, 0, 0)), Filled(0), "0", "577.3502", "577.3502", "298.0392", "298.0392", "367.8669"},
        {"blue only", Filled(Rgb(0, 0, 255)), Filled(0), "0", "577.3502", "577.3502", "113.7254", "113.7254", "229.6316"},
        {"the top byte is not colour", noise, TopByteChanged(noise), "100", "0", "0", "0", "0", "0"},
        {"row padding is not picture", Filled(Rgb(9, 8, 7), 5), Filled(Rgb(9, 8, 7), 3), "100", "0", "0", "0", "0", "0"},
    };
    for (const KnownCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameResult r = CompareFrame(c.a.view(), c.b.view());
        EXPECT_EQ(Text(r.coincPercent), c.coinc);
        EXPECT_EQ(Text(r.rgbDiff), c.rgbDiff);
        EXPECT_EQ(Text(r.rgbExtrem), c.rgbExtrem);
        EXPECT_EQ(Text(r.brightDiff), c.brightDiff);
        EXPECT_EQ(Text(r.brightExtrem), c.brightExtrem);
        EXPECT_EQ(Text(r.generalValue), c.general);
    }
}

// ---- Truncate4 --------------------------------------------------------------

TEST(Truncate4, CutsTowardZeroFromTheExtendedProduct)
{
    // The double nearest 0.3 lies slightly below it, so its extended product with 10000 stays
    // under 3000 and is cut to 2999; a product rounded to double would reach 3000. Cutting twice
    // can therefore lose another unit, as 0.2999 becoming 0.2998 shows, whereas 0.5 is exact and
    // survives.
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {0.3, "0.2999"},        {0.2999, "0.2998"}, {0.7, "0.6999"},        {0.0003, "0.0002"},
        {12.34567, "12.3456"},  {RgbScale, "2.2641"}, {BrightScale, "3.9215"}, {1000, "1000"},
        {0, "0"},               {0.5, "0.5"},       {999.99999, "999.9999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Text(Truncate4(c.in)), c.out);
    }
}

// ---- The fast pass against the plain one -------------------------------------

// The measures written out as plainly as possible, from the pixels to the
// cut values: every pixel read by its coordinates, every root taken anew,
// every sum an x87 addition stored to a double.
FrameResult ReferenceCompareFrame(const Picture& a, const Picture& b)
{
    std::uint32_t identical = 0;
    double distanceSum = 0, distanceMax = 0, lumaSum = 0, lumaMax = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const std::uint32_t c1 = a.at(x, y) & 0xffffff, c2 = b.at(x, y) & 0xffffff;
            // Equal colours would add only zeros, so skipping them leaves the sums alone and
            // guarantees d is at least 1 below.
            if (c1 == c2) {
                ++identical;
                continue;
            }
            const int r1 = c1 >> 16, g1 = (c1 >> 8) & 255, b1 = c1 & 255;
            const int r2 = c2 >> 16, g2 = (c2 >> 8) & 255, b2 = c2 & 255;
            // The weights add up to 255, so white stays 255. The integer division drops the
            // fraction separately for each pixel, before the difference is taken: red 101 gives
            // 7676 / 255 = 30.
            const int y1 = (76 * r1 + 150 * g1 + 29 * b1) / 255, y2 = (76 * r2 + 150 * g2 + 29 * b2) / 255;
            const int d = (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
            // The root is rounded to double here, before it is compared or summed, just as
            // StoredDistance has it.
            const double dist = static_cast<double>(sqrtl(static_cast<long double>(d)));
            const double lum = std::abs(y1 - y2);
            if (dist > distanceMax)
                distanceMax = dist;
            if (lum > lumaMax)
                lumaMax = lum;
            // Each addition rounds twice, first to extended and then to double, so the last bits
            // depend on the order of the pixels. Summing by columns, or in plain double, could
            // give another result.
            distanceSum = static_cast<double>(static_cast<long double>(distanceSum) + dist);
            // Luminance differences are whole numbers, so this sum stays exact and its order does
            // not matter.
            lumaSum = static_cast<double>(static_cast<long double>(lumaSum) + lum);
        }
    }
    // Both sides must be above zero, since n is a divisor below, and their product must fit an
    // int.
    const long double n = static_cast<long double>(a.width * a.height);
    FrameResult r;
    const double q = static_cast<long double>(identical) / n * 100.0L;
    // Cuts to three decimals: with one pixel in 101376 differing, q is about 99.99901, the product
    // is cut to 99999 and the result is 99.999.
    r.coincPercent = static_cast<double>(static_cast<long double>(static_cast<long long>(q * 1000.0L)) * 0.001L);
    r.rgbDiff = static_cast<double>(RgbScale * static_cast<long double>(distanceSum) / n);
    r.rgbExtrem = static_cast<double>(RgbScale * static_cast<long double>(distanceMax));
    r.brightDiff = static_cast<double>(BrightScale * static_cast<long double>(lumaSum) / n);
    r.brightExtrem = static_cast<double>(BrightScale * static_cast<long double>(lumaMax));
    // Must come before the cuts below, because it mixes the two means at full double precision.
    r.generalValue = static_cast<double>((BrightWeight * static_cast<long double>(r.brightDiff) + r.rgbDiff) / (BrightWeight + 1.0L));
    r.generalValue = Truncate4(r.generalValue);
    r.rgbDiff = Truncate4(r.rgbDiff);
    r.rgbExtrem = Truncate4(r.rgbExtrem);
    r.brightDiff = Truncate4(r.brightDiff);
    r.brightExtrem = Truncate4(r.brightExtrem);
    return r;
}

// Compares representations, so a difference in the last bit or in the sign of a zero fails. The
// checks don't stop at the first mismatch, which shows which of the measures went wrong.
void ExpectSameBits(const FrameResult& fast, const FrameResult& reference)
{
    EXPECT_PRED2(SameBits, fast.coincPercent, reference.coincPercent);
    EXPECT_PRED2(SameBits, fast.rgbDiff, reference.rgbDiff);
    EXPECT_PRED2(SameBits, fast.rgbExtrem, reference.rgbExtrem);
    EXPECT_PRED2(SameBits, fast.brightDiff, reference.brightDiff);
    EXPECT_PRED2(SameBits, fast.brightExtrem, reference.brightExtrem);
    EXPECT_PRED2(SameBits, fast.generalValue, reference.generalValue);
}

// A picture and a changed copy: each pixel differs with the given chance, by
// up to amplitude per channel.
std::pair<Picture, Picture> NoisyPair(unsigned seed, int width, int height, int padding, double changeChance, int amplitude)
{
    std::mt19937 rng(seed);
    Picture a(width, height, 0, padding), b(width, height, 0, padding);
    std::uniform_real_distribution<double> chance(0, 1);
    std::uniform_int_distribution<int> delta(-amplitude, amplitude);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = rng() & 0xffffff;
            // The first picture's top byte is set and the second's is clear, so a pass that
            // compares whole words without masking would find no identical pixels.
            a.at(x, y) = c | 0xff000000u;
            if (chance(rng) < changeChance) {
                // Clamping keeps a channel from spilling into its neighbour when Rgb packs it. The
                // change may also be zero, so even a chance of 1.0 can leave some pixels
                // identical.
                const auto channel = [&](int shift) { return std::clamp(static_cast<int>((c >> shift) & 255) + delta(rng), 0, 255); };
                b.at(x, y) = Rgb(channel(16), channel(8), channel(0));
            } else {
                b.at(x, y) = c;
            }
        }
    }
    return {std::move(a), std::move(b)};
}

TEST(CompareFrame, FastPassesMatchThePlainPassBitForBit)
{
    // Widths of 37, 3 and 1 leave pixels over after the last full vector, or never fill one.
    const struct {
        const char* name;
        int width, height, padding;
        double changeChance;
        int amplitude;
    } cases[] = {
        {"natural: slight noise everywhere", FrameWidth, FrameHeight, 0, 1.0, 3},
        {"sparse changes", FrameWidth, FrameHeight, 0, 0.02, 40},
        {"every pixel far off", FrameWidth, FrameHeight, 0, 1.0, 255},
        {"half the pixels", FrameWidth, FrameHeight, 0, 0.5, 128},
        {"odd width, padded rows", 37, 23, 3, 0.6, 255},
        {"width below one vector", 3, 5, 1, 0.9, 255},
        {"one column", 1, 300, 0, 0.5, 255},
        {"large frame", 1280, 720, 0, 1.0, 20},
    };
    struct Pass {
        const char* name;
        detail::PixelStats (*run)(const FrameView&, const FrameView&, const detail::PixelStats&);
    };
    // AVX2 joins only where cpu::Uses reports that level, since running its instructions on a
    // processor without them would crash the test.
    std::vector<Pass> passes = {{"plain", detail::PixelPassPlain}, {"SSE2", detail::PixelPassSse2}};
    if (cpu::Uses(cpu::Level::Avx2))
        passes.push_back({"AVX2", detail::PixelPassAvx2});
    // Bands of uneven heights, each going on from the ones above it.
    const auto banded = [](const Pass& pass, const FrameView& a, const FrameView& b) {
        detail::PixelStats stats;
        // Heights run 1, 3, 5, 7, 2, 4, 6, 8, 3 and so on. The step adds the old height to top
        // before choosing the next one, so bands neither overlap nor leave gaps.
        for (int top = 0, band = 1; top < a.height; top += band, band = band % 7 + 2) {
            const int rows = std::min(band, a.height - top);
            // Passing the stats back in continues the same chain of rounded additions; separate
            // band sums added up at the end could differ in the last bits.
            stats = pass.run(Band(a, top, top + rows), Band(b, top, top + rows), stats);
        }
        return stats;
    };
    for (const auto& c : cases) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            const auto [a, b] = NoisyPair(seed, c.width, c.height, c.padding, c.changeChance, c.amplitude);
            const FrameResult reference = ReferenceCompareFrame(a, b);
            const auto pixels = static_cast<std::uint64_t>(c.width) * static_cast<std::uint64_t>(c.height);
            for (const Pass& pass : passes) {
                SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed) + ", " + pass.name);
                ExpectSameBits(detail::MeasuresFromStats(pass.run(a.view(), b.view(), {}), pixels), reference);
                ExpectSameBits(detail::MeasuresFromStats(banded(pass, a.view(), b.view()), pixels), reference);
            }
            // The second picture made band by band, each band in a buffer of
            // its own that the next overwrites, as a conversion on demand does.
            std::vector<std::uint32_t> band;
            const FrameView whole = b.view();
            // Row y lands at y - top in a buffer packed without padding, so this view's stride can
            // differ from the first picture's. The lambda holds references to band and whole,
            // which must outlive rows.
            const PictureRows rows{c.width, c.height, [&](int top, int bottom) {
                                       band.assign(static_cast<std::size_t>(c.width) * (bottom - top), 0);
                                       for (int y = top; y < bottom; ++y)
                                           std::memcpy(band.data() + static_cast<std::size_t>(y - top) * c.width, whole.bits + y * whole.stride,
                                                       static_cast<std::size_t>(c.width) * 4);
                                       return FrameView{reinterpret_cast<const std::uint8_t*>(band.data()), c.width * 4, c.width, bottom - top};
                                   }};
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed) + ", band by band");
            ExpectSameBits(CompareFrame(a.view(), rows), reference);
        }
    }
}

// Stops at the first wrong root, as one fault in the roots could otherwise report a great many
// values. Zero is left out because identical pixels never need a root.
TEST(CompareFrame, StoredRootsAreTheExtendedRoots)
{
    for (std::uint32_t d = 1; d <= detail::MaxSquaredDistance; ++d) {
        const double expected = static_cast<double>(sqrtl(static_cast<long double>(d)));
        ASSERT_PRED2(SameBits, detail::StoredDistance(d), expected) << "D = " << d;
    }
}

} // namespace
} // namespace kalvimo::test
