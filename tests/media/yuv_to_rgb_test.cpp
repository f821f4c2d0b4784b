/*
 * Checks media::ConvertYuvToRgb, a single call that converts a planar YUV frame into 32-bit pixels
 * or returns false for a format it does not take. Each test builds a frame with MakeFrame, writes
 * the planes with Fill, and converts it through Ours. The pixels are compared with known colours,
 * with swscale using the same matrix and range, or with values worked out from where chroma
 * samples lie. In the refusal test, the output buffer has to stay as it was.
 */
#include "yuv_to_rgb.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace kalvimo::test {
namespace {

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// The buffers are not cleared, so a test must fill each plane before converting. Rows are aligned
// and may be longer than the width.
FramePtr MakeFrame(AVPixelFormat format, int width, int height, AVColorSpace space, AVColorRange range)
{
    FramePtr f(av_frame_alloc());
    f->format = format;
    f->width = width;
    f->height = height;
    f->colorspace = space;
    f->color_range = range;
    av_frame_get_buffer(f.get(), 64);
    return f;
}

// Takes the plane's own size in samples, which for 4:2:0 chroma is half the picture's in each
// direction, and steps by linesize so that padding is left alone.
void Fill(AVFrame& f, int plane, int rows, int columns, const std::function<int(int x, int y)>& value)
{
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            f.data[plane][y * f.linesize[plane] + x] = static_cast<std::uint8_t>(value(x, y));
}

// Gives tightly packed pixels, width * 4 bytes per row. A refused frame is recorded as a failure
// without ending the test.
std::vector<std::uint32_t> Ours(const AVFrame& f)
{
    std::vector<std::uint32_t> out(static_cast<std::size_t>(f.width * f.height));
    EXPECT_TRUE(media::ConvertYuvToRgb(f, reinterpret_cast<std::uint8_t*>(out.data()), f.width * 4));
    return out;
}

// swscale's accurate path with the same matrix and range, as a reference.
std::vector<std::uint32_t> Swscale(const AVFrame& f, int swsSpace)
{
    SwsContext* sws = sws_getContext(f.width, f.height, static_cast<AVPixelFormat>(f.format), f.width, f.height, AV_PIX_FMT_BGRA,
                                     SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
    // The source range follows the frame and the output is full range. Without this call swscale
    // would use its default matrix, and the BT.709 and BT.2020 cases would differ.
    sws_setColorspaceDetails(sws, sws_getCoefficients(swsSpace), f.color_range == AVCOL_RANGE_JPEG, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             0, 1 << 16, 1 << 16);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(f.width * f.height));
    std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(out.data())};
    const int stride[4] = {f.width * 4};
    sws_scale(sws, f.data, f.linesize, 0, f.height, dst, stride);
    sws_freeContext(sws);
    return out;
}

// Over the pixels that ours does not clip: far outside the gamut, swscale's
// accurate path wraps around (a super-white with strong blue comes out with
// blue 0), where ours saturates.
int MaxChannelDifference(const std::vector<std::uint32_t>& ours, const std::vector<std::uint32_t>& reference)
{
    // Stays 0 if there is no unclipped pixel to compare. The reference is indexed by the length of
    // ours, so both must come from pictures of one size.
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        bool clipped = false;
        for (int shift : {0, 8, 16})
            clipped = clipped || ((ours[i] >> shift) & 255) == 0 || ((ours[i] >> shift) & 255) == 255;
        if (clipped)
            continue;
        for (int shift : {0, 8, 16})
            worst = std::max(worst, std::abs(static_cast<int>((ours[i] >> shift) & 255) - static_cast<int>((reference[i] >> shift) & 255)));
    }
    return worst;
}

TEST(YuvToRgb, KnownColours)
{
    // The expected colours are 0xRRGGBB and were reached by integer YUV values, so they are met to
    // within one code value. In full range, gray 100 stays 100, or 0x64, as no offset or scale
    // applies.
    const struct {
        const char* name;
        AVColorSpace space;
        AVColorRange range;
        int y, u, v;
        std::uint32_t rgb;
    } cases[] = {
        {"limited black", AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 16, 128, 128, 0x000000},
        {"limited white", AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 235, 128, 128, 0xffffff},
        {"below black clips", AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 0, 128, 128, 0x000000},
        {"full white", AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG, 255, 128, 128, 0xffffff},
        {"full grey", AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, 100, 128, 128, 0x646464},
        {"BT.601 red", AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 81, 90, 240, 0xff0000},
        {"BT.709 blue", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 32, 240, 118, 0x0000ff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FramePtr f = MakeFrame(AV_PIX_FMT_YUV420P, 6, 4, c.space, c.range);
        Fill(*f, 0, 4, 6, [&](int, int) { return c.y; });
        // A 6 x 4 picture in 4:2:0 has chroma planes of 3 x 2.
        Fill(*f, 1, 2, 3, [&](int, int) { return c.u; });
        Fill(*f, 2, 2, 3, [&](int, int) { return c.v; });
        for (std::uint32_t pixel : Ours(*f))
            for (int shift : {0, 8, 16})
                EXPECT_NEAR(static_cast<int>((pixel >> shift) & 255), static_cast<int>((c.rgb >> shift) & 255), 1);
    }
}

// Where no chroma interpolation is involved, the matrix arithmetic agrees
// with swscale's to one code value.
TEST(YuvToRgb, AgreesWithSwscaleOnFullResolutionChroma)
{
    const struct {
        AVColorSpace space;
        int swsSpace;
        AVColorRange range;
    } cases[] = {
        {AVCOL_SPC_BT470BG, SWS_CS_ITU601, AVCOL_RANGE_MPEG},
        {AVCOL_SPC_BT709, SWS_CS_ITU709, AVCOL_RANGE_MPEG},
        {AVCOL_SPC_BT709, SWS_CS_ITU709, AVCOL_RANGE_JPEG},
        {AVCOL_SPC_BT2020_NCL, SWS_CS_BT2020, AVCOL_RANGE_MPEG},
    };
    // The fixed seed makes a failure repeatable, and the sequence runs on from one case to the
    // next.
    std::mt19937 rng(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.space) * 10 + static_cast<int>(c.range));
        const FramePtr f = MakeFrame(AV_PIX_FMT_YUV444P, 64, 32, c.space, c.range);
        for (int plane = 0; plane < 3; ++plane)
            Fill(*f, plane, 32, 64, [&](int, int) { return static_cast<int>(rng() % 256); });
        EXPECT_LE(MaxChannelDifference(Ours(*f), Swscale(*f, c.swsSpace)), 1);
    }
}

TEST(YuvToRgb, ChromaIsInterpolatedAtItsSiting)
{
    // A chroma step between samples 1 and 2 of a 4:2:0 picture, 8 wide.
    const auto blueAt = [](AVChromaLocation location) {
        const FramePtr f = MakeFrame(AV_PIX_FMT_YUV420P, 8, 2, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG);
        f->chroma_location = location;
        Fill(*f, 0, 2, 8, [](int, int) { return 128; });
        // U rises from 128 to 192. In full-range BT.601 that lifts blue by 1.772 * 64, from 128 to
        // 241.
        Fill(*f, 1, 1, 4, [](int x, int) { return x < 2 ? 128 : 192; });
        Fill(*f, 2, 1, 4, [](int, int) { return 128; });
        std::vector<int> blue;
        for (std::uint32_t pixel : Ours(*f))
            blue.push_back(static_cast<int>(pixel & 255));
        // The picture has two rows; only the first eight pixels, row 0, are kept.
        blue.resize(8);
        return blue;
    };
    // Left-sited: pixel 4 is chroma sample 2 itself, pixel 3 the midpoint.
    const std::vector<int> left = blueAt(AVCHROMA_LOC_LEFT);
    EXPECT_EQ(left[2], 128);
    EXPECT_EQ(left[4], 241);
    // Halfway between the samples U is 160, so blue is near 185. The bounds leave room for
    // rounding but exclude a copy of either neighbour.
    EXPECT_GT(left[3], 150);
    EXPECT_LT(left[3], 220);
    // Centred: pixels 3 and 4 sit a quarter sample from the step on each side.
    const std::vector<int> centre = blueAt(AVCHROMA_LOC_CENTER);
    // Centred sample k lies at pixel 2k + 0.5. Pixel 3 is a quarter of the way from sample 1 to
    // sample 2, with U 144 and blue near 156; pixel 4 is three quarters of the way, near 213.
    EXPECT_LT(centre[3], left[3]);
    EXPECT_LT(centre[4], 241);
    // Pixels 0 and 7 lie outside the first and last centred samples, at 0.5 and 6.5, and must take
    // the edge value rather than extrapolate.
    EXPECT_EQ(centre[0], 128);
    EXPECT_EQ(centre[7], 241);
}

TEST(YuvToRgb, LeavesOtherFormatsToTheScaler)
{
    const FramePtr f = MakeFrame(AV_PIX_FMT_NV12, 8, 8, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG);
    // Filled with 7 so that a write before the refusal would show. The planes need no content, as
    // the interleaved chroma of NV12 is to be turned down by format.
    std::vector<std::uint32_t> out(64, 7);
    EXPECT_FALSE(media::ConvertYuvToRgb(*f, reinterpret_cast<std::uint8_t*>(out.data()), 32));
    EXPECT_EQ(out[0], 7u);
}

} // namespace
} // namespace kalvimo::test
