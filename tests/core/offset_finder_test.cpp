#include "offset_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace kalvimo {
namespace {

constexpr int Width = 64, Height = 48;

// A clip of thumbnails: picture n of a scene drawn by paint, with coding
// noise of the given amplitude (code values) on every pixel.
std::vector<Thumbnail> Clip(int frames, const std::function<int(int n, int x, int y)>& paint, int noise, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Thumbnail> clip;
    std::vector<std::uint32_t> pixels(Width * Height);
    for (int n = 0; n < frames; ++n) {
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const int grey = paint(n, x, y) + (noise ? static_cast<int>(rng() % (2 * noise + 1)) - noise : 0);
                const auto v = static_cast<std::uint32_t>(std::clamp(grey, 0, 255));
                pixels[static_cast<std::size_t>(y * Width + x)] = 0xff000000u | v << 16 | v << 8 | v;
            }
        clip.push_back(MakeThumbnail(FrameView{reinterpret_cast<const std::uint8_t*>(pixels.data()), Width * 4, Width, Height}));
    }
    return clip;
}

// A smooth scene that moves a little each frame: neighbouring frames look
// much alike, as in real video.
int Moving(int n, int x, int y)
{
    return 128 + static_cast<int>(60 * std::sin(0.21 * x + 0.13 * y + 0.35 * n) + 30 * std::cos(0.17 * y - 0.05 * x - 0.2 * n));
}

// Clip 2 as an encoding of clip 1 whose frame g shows clip 1's frame
// origin(g); -1 for a frame clip 1 does not have.
std::vector<Thumbnail> Encoding(int frames, const std::function<int(int g)>& origin, int noise)
{
    return Clip(
        frames, [&](int g, int x, int y) { return Moving(std::max(0, origin(g)), x, y); }, noise, 99);
}

ThumbnailLookup Lookup(const std::vector<Thumbnail>& clip)
{
    return [&clip](std::int64_t n) { return n >= 0 && n < static_cast<std::int64_t>(clip.size()) ? &clip[static_cast<std::size_t>(n)] : nullptr; };
}

std::vector<std::int64_t> Frames(std::int64_t first, std::int64_t last)
{
    std::vector<std::int64_t> frames;
    for (std::int64_t f = first; f <= last; ++f)
        frames.push_back(f);
    return frames;
}

// Block means by the plain definition: over each block's pixels on the
// sampling grid (every max(1, width / 320)-th pixel of every
// max(1, height / 240)-th row, counted from the block's corner), the rounded
// mean of 76 r + 150 g + 29 b over 255.
TEST(Thumbnails, AreTheBlockMeansOfTheSampledPixels)
{
    std::mt19937 rng(7);
    for (const auto& [width, height] : {std::pair{100, 70}, std::pair{700, 500}, std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        const int stride = width + 3; // in pixels: rows padded as decoders pad them
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(stride * height));
        for (auto& p : pixels)
            p = static_cast<std::uint32_t>(rng());
        const Thumbnail t = MakeThumbnail(FrameView{reinterpret_cast<const std::uint8_t*>(pixels.data()), stride * 4, width, height});

        const int xStep = std::max(1, width / 320), yStep = std::max(1, height / 240);
        for (int r = 0; r < Thumbnail::Rows; ++r)
            for (int c = 0; c < Thumbnail::Columns; ++c) {
                std::uint64_t sum = 0, n = 0;
                for (int y = r * height / Thumbnail::Rows; y < (r + 1) * height / Thumbnail::Rows; y += yStep)
                    for (int x = c * width / Thumbnail::Columns; x < (c + 1) * width / Thumbnail::Columns; x += xStep, ++n) {
                        const std::uint32_t p = pixels[static_cast<std::size_t>(y * stride + x)];
                        sum += 76 * (p >> 16 & 255) + 150 * (p >> 8 & 255) + 29 * (p & 255);
                    }
                ASSERT_EQ(t.luma[static_cast<std::size_t>(r * Thumbnail::Columns + c)], (sum + n * 255 / 2) / (n * 255))
                    << width << "x" << height << " block " << r << "," << c;
            }
    }
}

TEST(OffsetFinder, FindsTheShiftOfAPoorEncoding)
{
    const std::vector<Thumbnail> source = Clip(120, Moving, 0, 1);
    for (int shift : {-30, -7, -1, 0, 1, 3, 30}) {
        SCOPED_TRACE(shift);
        const std::vector<Thumbnail> encoded = Encoding(120, [&](int g) { return g - shift; }, 12);
        const OffsetMatch match = FindOffset(Lookup(source), Lookup(encoded), Frames(40, 44), {-30, 30});
        EXPECT_TRUE(match.clear);
        EXPECT_EQ(match.offset, shift);
        EXPECT_GT(match.confidence, 0.2);
    }
}

TEST(OffsetFinder, NothingStandsOutWithoutAMatch)
{
    const std::vector<Thumbnail> source = Clip(120, Moving, 0, 1);
    const struct {
        const char* name;
        std::vector<Thumbnail> clip2;
    } cases[] = {
        {"unrelated", Clip(
                          120, [](int n, int x, int y) { return 128 + static_cast<int>(50 * std::sin(0.5 * x - 0.3 * n) * std::cos(0.4 * y)); }, 5, 2)},
        {"still", Clip(
                      120, [](int, int x, int y) { return Moving(50, x, y); }, 3, 3)},
        {"flat", Clip(
                     120, [](int, int, int) { return 40; }, 0, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(FindOffset(Lookup(source), Lookup(c.clip2), Frames(40, 44), {-30, 30}).clear);
        const auto stretches = TraceOffset(Lookup(source), Lookup(c.clip2), Frames(0, 119), {-30, 30});
        ASSERT_EQ(stretches.size(), 1u);
        EXPECT_FALSE(stretches[0].match.clear);
    }
    // A still source against itself: every offset matches as well.
    const std::vector<Thumbnail> still = Clip(
        120, [](int, int x, int y) { return Moving(50, x, y); }, 0, 5);
    EXPECT_FALSE(FindOffset(Lookup(still), Lookup(still), Frames(40, 44), {-30, 30}).clear);
}

// Frames lost or repeated partway: a stretch per offset. Where frames were
// lost, the stretch begins at the first source frame without a partner
// (those are left out of the comparison); where frames were repeated, at the
// first source frame paired at the new offset or up to as many frames before
// (those match both offsets alike).
TEST(OffsetFinder, TracesDropsAndRepeats)
{
    const std::vector<Thumbnail> source = Clip(200, Moving, 0, 1);
    const struct {
        const char* name;
        std::function<int(int)> origin;
        std::vector<std::pair<std::int64_t, std::int64_t>> stretches; // first frame, offset
    } cases[] = {
        {"none", [](int g) { return g; }, {{0, 0}}},
        {"one frame lost at 100", [](int g) { return g < 100 ? g : g + 1; }, {{0, 0}, {100, -1}}},
        {"three frames lost at 80", [](int g) { return g < 80 ? g : g + 3; }, {{0, 0}, {80, -3}}},
        {"two frames repeated at 120", [](int g) { return g < 120 ? g : g < 122 ? 119 : g - 2; }, {{0, 0}, {120, 2}}},
        {"trimmed by 30, then a frame lost", [](int g) { return g < 60 ? g + 30 : g + 31; }, {{0, -30}, {90, -31}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Thumbnail> encoded = Encoding(200, c.origin, 8);
        const auto stretches = TraceOffset(Lookup(source), Lookup(encoded), Frames(0, 199), {-40, 30});
        ASSERT_EQ(stretches.size(), c.stretches.size());
        for (std::size_t k = 0; k < stretches.size(); ++k) {
            const auto [first, offset] = c.stretches[k];
            EXPECT_EQ(stretches[k].offset, offset);
            EXPECT_TRUE(stretches[k].match.clear);
            const std::int64_t repeated = k && offset > c.stretches[k - 1].second ? offset - c.stretches[k - 1].second : 0;
            EXPECT_LE(stretches[k].firstFrame, first);
            EXPECT_GE(stretches[k].firstFrame, first - repeated);
        }
    }
}

// A scene that repeats every 32 frames, with a small mark that tells the
// frames apart (as a clip's running time or a moving object does): at 32
// frames from the right offset the pictures look much alike but are no
// match, and near the clips' ends, where the right offset has no pairs, that
// look-alike must not start a stretch of its own.
TEST(OffsetFinder, ALookAlikeOfARepeatingSceneIsNoMatch)
{
    const auto repeating = [](int n, int x, int y) { return x < 8 && y < 8 ? (n * 37) % 256 : Moving(n % 32, x, y); };
    const std::vector<Thumbnail> source = Clip(200, repeating, 0, 1);
    for (int shift : {-30, 20}) {
        SCOPED_TRACE(shift);
        const std::vector<Thumbnail> encoded = Clip(
            200, [&](int g, int x, int y) { return repeating(std::max(0, g - shift), x, y); }, 6, 7);
        const auto stretches = TraceOffset(Lookup(source), Lookup(encoded), Frames(0, 199), {-30, 30});
        ASSERT_EQ(stretches.size(), 1u);
        EXPECT_EQ(stretches[0].offset, shift);
        EXPECT_TRUE(stretches[0].match.clear);
    }
}

} // namespace
} // namespace kalvimo
