/*
 * Checks that media::RgbConverter turns pictures into the right 32-bit pixels, which the tests
 * read as integers with blue in the low byte. Typically a test builds a small frame in memory with
 * MakeFrame, writes samples through Fill or Stored, and passes it to Converted, which runs a new
 * converter over the whole picture. The result is held against known colours, swscale, the
 * baseline processor level, or the same samples in another storage layout. Random content comes
 * from fixed seeds, so a failure repeats. The processor-level test changes the cap set through
 * cpu::Cap and raises it again at its end.
 */
#include "rgb_conversion.h"

#include "cpu_level.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace kalvimo::test {
namespace {

// av_frame_free wants the address of a pointer so that it can null it; here that is the by-value
// parameter, which is enough because unique_ptr drops its own copy.
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// The frame owns its buffers, and its rows may be longer than the picture is wide because of the
// alignment, so samples must be addressed through linesize and not through width.
FramePtr MakeFrame(AVPixelFormat format, int width, int height, AVColorSpace space = AVCOL_SPC_UNSPECIFIED,
                   AVColorRange range = AVCOL_RANGE_UNSPECIFIED)
{
    FramePtr f(av_frame_alloc());
    f->format = format;
    f->width = width;
    f->height = height;
    f->colorspace = space;
    f->color_range = range;
    EXPECT_EQ(av_frame_get_buffer(f.get(), 64), 0);
    // Zeroing gives fixed values to whatever a test does not write, such as row padding and a
    // fourth, alpha component. Stored also depends on it when several samples share one word.
    for (int i = 0; i < AV_NUM_DATA_POINTERS && f->buf[i]; ++i)
        std::memset(f->buf[i]->data, 0, f->buf[i]->size);
    return f;
}

// Writes one byte per sample, so it suits 8-bit planes only. The rows and columns are the plane's
// own: a 6 x 4 picture in 4:2:0 has chroma planes of 3 columns and 2 rows. The callback runs row
// by row from the left, which fixes the order in which a random generator is drawn.
void Fill(AVFrame& f, int plane, int rows, int columns, const std::function<int(int x, int y)>& value)
{
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            f.data[plane][y * f.linesize[plane] + x] = static_cast<std::uint8_t>(value(x, y));
}

// Each call makes its own converter, so nothing prepared for an earlier frame can influence the
// result. The rows are packed without padding: pixel (x, y) is at y * width + x. A refused
// conversion is recorded as a failure, but the vector is still returned.
std::vector<std::uint32_t> Converted(const AVFrame& f)
{
    std::vector<std::uint32_t> out(static_cast<std::size_t>(f.width * f.height));
    media::RgbConverter converter;
    EXPECT_TRUE(converter.Convert(f, reinterpret_cast<std::uint8_t*>(out.data()), f.width * 4));
    return out;
}

// swscale's accurate path with the same matrix and range, as a reference.
std::vector<std::uint32_t> Swscale(const AVFrame& f, int swsSpace)
{
    // Source and destination have the same size, so swscale only converts and does not scale. BGRA
    // bytes read as a little-endian integer are 0xAARRGGBB, the same order that the tests expect
    // from the converter.
    SwsContext* sws = sws_getContext(f.width, f.height, static_cast<AVPixelFormat>(f.format), f.width, f.height, AV_PIX_FMT_BGRA,
                                     SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
    // The matrix and source range have to be set by hand, since sws_getContext is given neither.
    // The 1 asks for full-range output; brightness 0 with contrast and saturation of 1 << 16,
    // which is 1.0 in 16.16 fixed point, leaves the picture unadjusted.
    sws_setColorspaceDetails(sws, sws_getCoefficients(swsSpace), f.color_range == AVCOL_RANGE_JPEG, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             0, 1 << 16, 1 << 16);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(f.width * f.height));
    // BGRA is packed in one plane, so the other three pointers and strides stay zero.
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
    // Returns the largest difference in one blue, green or red channel; alpha is not compared.
    // With 0x406080 against 0x416082 the differences are 1, 0 and 2, so the result is 2. Both
    // vectors need the same length, and if each pixel is clipped the result is 0.
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // One channel at 0 or 255 rules out the whole pixel, because an exact 0 or 255 cannot be
        // told apart from a saturated value.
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

// A buffer that held frame 5 and then failed to take another picture of
// its size holds no frame: the caller must not take it for frame 5 again.
TEST(RgbConversion, AFailedConversionLeavesNoFrameInTheBuffer)
{
    // This picture and the failing one are both 16 x 8, so the buffer's size alone gives no reason
    // to reset it; the index has to be cleared explicitly.
    const FramePtr good = MakeFrame(AV_PIX_FMT_YUV420P, 16, 8);
    media::RgbConverter converter;
    media::RgbBuffer buffer;
    converter.Convert(*good, 5, "clip.avi", buffer);
    ASSERT_EQ(buffer.index, 5);
    // A hardware surface's format has no samples to convert.
    FramePtr unconvertible(av_frame_alloc());
    // Only the format and size are set and no buffers are allocated, so the conversion has to give
    // up on the format before it touches samples.
    unconvertible->format = AV_PIX_FMT_VAAPI;
    unconvertible->width = 16;
    unconvertible->height = 8;
    EXPECT_THROW(converter.Convert(*unconvertible, 6, "clip.avi", buffer), media::MediaError);
    // An index of -1 marks a buffer without a frame. Neither 5, the old picture, nor 6, the one
    // that failed, may remain.
    EXPECT_EQ(buffer.index, -1);
}

// Flat planes make the position of chroma irrelevant, so only matrix, range and clipping are
// tested. Limited white gives (235 - 16) * 255 / 219 = 255. For BT.601 red, 1.164 * (81 - 16) +
// 1.596 * (240 - 128) is about 254, which is why one code value of tolerance is needed.
TEST(RgbConversion, KnownColours)
{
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
        Fill(*f, 1, 2, 3, [&](int, int) { return c.u; });
        Fill(*f, 2, 2, 3, [&](int, int) { return c.v; });
        // Compares blue, green and red in turn and ignores the alpha byte, which the expected
        // values leave at 0.
        for (std::uint32_t pixel : Converted(*f))
            for (int shift : {0, 8, 16})
                EXPECT_NEAR(static_cast<int>((pixel >> shift) & 255), static_cast<int>((c.rgb >> shift) & 255), 1);
    }
}

// Where no chroma interpolation is involved, the matrix arithmetic agrees
// with swscale's to one code value.
TEST(RgbConversion, AgreesWithSwscaleOnFullResolutionChroma)
{
    // Each row names one matrix twice, because the frame carries FFmpeg's AVColorSpace while
    // sws_getCoefficients takes swscale's own SWS_CS constants. The two must stay matched, or the
    // reference uses another matrix.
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
    // One generator serves all the cases, so each gets different samples, and adding or moving a
    // case changes the samples of those after it.
    std::mt19937 rng(3);
    for (const auto& c : cases) {
        // Packs both values into one number for the failure message: BT.709, which is 1, with full
        // range, which is 2, shows as 12.
        SCOPED_TRACE(static_cast<int>(c.space) * 10 + static_cast<int>(c.range));
        const FramePtr f = MakeFrame(AV_PIX_FMT_YUV444P, 64, 32, c.space, c.range);
        // Samples cover 0 to 255 even for limited range, so values below black and above white
        // occur too; those that saturate are left out by MaxChannelDifference.
        for (int plane = 0; plane < 3; ++plane)
            Fill(*f, plane, 32, 64, [&](int, int) { return static_cast<int>(rng() % 256); });
        EXPECT_LE(MaxChannelDifference(Converted(*f), Swscale(*f, c.swsSpace)), 1);
    }
}

// The conversion's rows are compiled for every processor level; each level
// the processor runs gives the baseline's pixels, over every horizontal
// subsampling and widths that leave partial vectors.
TEST(RgbConversion, EveryProcessorLevelGivesTheSamePixels)
{
    // Horizontally the chroma is full, half, half and quarter size. At a width of 77 that makes
    // chroma rows of 77, 39, 39 and 20 samples, so rows end inside a vector at various places.
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV410P};
    std::mt19937 rng(11);
    for (const AVPixelFormat format : formats) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        const FramePtr f = MakeFrame(format, 77, 21, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG);
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
        for (int plane = 0; plane < 3; ++plane) {
            // Chroma sizes round up, as FFmpeg's planes do: 21 rows at quarter height need 6
            // chroma rows, not 5. Rounding down would leave the last row or column at zero instead
            // of random.
            const int columns = plane ? AV_CEIL_RSHIFT(77, desc->log2_chroma_w) : 77;
            const int rows = plane ? AV_CEIL_RSHIFT(21, desc->log2_chroma_h) : 21;
            Fill(*f, plane, rows, columns, [&](int, int) { return static_cast<int>(rng() % 256); });
        }
        // The cap is set before Converted builds its converter, here and in the loop below, so the
        // new level is in force for the whole conversion.
        cpu::Cap(cpu::Level::Baseline);
        const std::vector<std::uint32_t> baseline = Converted(*f);
        for (const cpu::Level level : {cpu::Level::Avx2, cpu::Level::X86_64_V4}) {
            // Code compiled for a level above the detected one could execute instructions this
            // processor lacks, so such levels are passed over. The comparison relies on Level's
            // enumerators being ordered from lower to higher.
            if (cpu::Detected() < level)
                continue;
            cpu::Cap(level);
            EXPECT_EQ(Converted(*f), baseline) << "level " << static_cast<int>(level);
        }
        // Lifts the cap for tests that run later in this process. A mismatch above does not leave
        // the test, as EXPECT_EQ carries on, so this line is still reached.
        cpu::Cap(cpu::Level::X86_64_V4);
    }
}

// Chroma is co-sited with the first pixel it covers, whatever the picture
// states: a step between chroma samples 1 and 2 of a 4:2:0 line 8 wide.
TEST(RgbConversion, ChromaIsCoSitedAndInterpolatedLinearly)
{
    // The same numbers are expected for each stated location, which is how the test shows that the
    // location has no effect.
    for (AVChromaLocation location : {AVCHROMA_LOC_UNSPECIFIED, AVCHROMA_LOC_LEFT, AVCHROMA_LOC_CENTER, AVCHROMA_LOC_TOPLEFT}) {
        SCOPED_TRACE(location);
        const FramePtr f = MakeFrame(AV_PIX_FMT_YUV420P, 8, 2, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG);
        f->chroma_location = location;
        Fill(*f, 0, 2, 8, [](int, int) { return 128; });
        // The step is in U only. With full-range BT.601, blue is Y + 1.772 * (U - 128), so U of
        // 192 gives 128 + 113.4, or 241, and U of 128 leaves blue at 128.
        Fill(*f, 1, 1, 4, [](int x, int) { return x < 2 ? 128 : 192; });
        Fill(*f, 2, 1, 4, [](int, int) { return 128; });
        std::vector<int> blue;
        for (std::uint32_t pixel : Converted(*f))
            blue.push_back(static_cast<int>(pixel & 255));
        // Chroma sample k lies on pixel 2k, so pixel 2 shows sample 1 unmixed and pixel 4 shows
        // sample 2. Pixel 3 is halfway, with U 160 and blue near 185; the wide bounds accept any
        // sensible rounding. Pixel 7 is past the last sample, at pixel 6, and must hold its value.
        EXPECT_EQ(blue[2], 128);
        EXPECT_GT(blue[3], 150);
        EXPECT_LT(blue[3], 220);
        EXPECT_EQ(blue[4], 241);
        EXPECT_EQ(blue[7], 241);
    }
}

// The samples of a picture, 8 bits each, per component (Y, U, V or R, G, B)
// in the component's own resolution.
struct Samples {
    // The shifts are the base-2 logarithms of the chroma subsampling, 1 and 1 for 4:2:0. They
    // apply to components 1 and 2 and are 0 for RGB and gray.
    int width, height, shiftX, shiftY;
    // Rows are packed without padding. The elements have 16 bits although the values stay within 0
    // to 255.
    std::vector<std::uint16_t> component[3];
};

// The same arguments give the same samples, as the generator starts from the seed on each call. A
// 13 x 9 picture with both shifts 1 gets 13 x 9 luma samples and 7 x 5 in each chroma component.
Samples RandomSamples(int width, int height, int shiftX, int shiftY, unsigned seed)
{
    std::mt19937 rng(seed);
    Samples s{width, height, shiftX, shiftY, {}};
    for (int k = 0; k < 3; ++k) {
        const int w = k ? AV_CEIL_RSHIFT(width, shiftX) : width, h = k ? AV_CEIL_RSHIFT(height, shiftY) : height;
        s.component[k].resize(static_cast<std::size_t>(w * h));
        for (std::uint16_t& v : s.component[k])
            v = static_cast<std::uint16_t>(rng() % 256);
    }
    return s;
}

// How an 8-bit value becomes a deeper one. In 10 bits, 200 turns into 800 when Shifted, 801 when
// ShiftedWithLowBits and 802 when Scaled. The difference shows at the top, where 255 becomes 1020
// by shifting but 1023 by scaling.
enum class Deeper { Shifted, ShiftedWithLowBits, Scaled };

// The same samples stored in format, made deeper where the format is, as a
// file would hold them: shifted up (limited-range YUV, ffmpeg's 8 to 10-bit
// conversion), or scaled to the full code range (RGB, full range).
FramePtr Stored(const Samples& s, AVPixelFormat format, Deeper deeper, AVColorRange range = AVCOL_RANGE_UNSPECIFIED,
                AVChromaLocation location = AVCHROMA_LOC_UNSPECIFIED)
{
    // The colour space stays unspecified, so two frames under comparison leave the choice of
    // matrix to the converter.
    FramePtr f = MakeFrame(format, s.width, s.height, AVCOL_SPC_UNSPECIFIED, range);
    f->chroma_location = location;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // Takes at most three components, so a fourth, alpha, stays zero. Gray has one. Gray with
    // alpha has two, and its alpha gets the random samples of component 1, which must not show in
    // the pixels.
    const int components = std::min(3, static_cast<int>(desc->nb_components));
    for (int k = 0; k < components; ++k) {
        const int depth = desc->comp[k].depth;
        // The subsampling shifts apply to chroma only; in an RGB format, components 1 and 2 are
        // green and blue at full size.
        const int w = k && !(desc->flags & AV_PIX_FMT_FLAG_RGB) ? AV_CEIL_RSHIFT(s.width, s.shiftX) : s.width;
        const int h = k && !(desc->flags & AV_PIX_FMT_FLAG_RGB) ? AV_CEIL_RSHIFT(s.height, s.shiftY) : s.height;
        std::vector<std::uint16_t> line(static_cast<std::size_t>(w));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const unsigned v = s.component[k][static_cast<std::size_t>(y * w + x)];
                unsigned stored = v;
                // An 8-bit format stores the value as it is, whatever deeper says.
                if (depth > 8 && deeper != Deeper::Scaled)
                    stored = (v << (depth - 8)) | (deeper == Deeper::ShiftedWithLowBits ? 1u : 0u);
                else if (depth > 8)
                    stored = (v * ((1u << depth) - 1) + 127) / 255;
                line[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(stored);
            }
            // The descriptor tells FFmpeg where a component lies, with its plane, step, shift and
            // byte order, so this one loop serves planar, packed and big-endian formats. It ORs
            // samples into shared words, as in x2rgb10le, and so relies on MakeFrame's zeroed
            // buffers. The final 2 is the size in bytes of a source element.
            av_write_image_line2(line.data(), f->data, f->linesize, desc, 0, y, k, w, 2);
        }
    }
    return f;
}

// Identical samples make identical pixels, however they are stored.
TEST(RgbConversion, TheSameSamplesGiveTheSamePixelsInEveryLayout)
{
    // Each row pairs an 8-bit reference format with another way to store the same samples; an
    // empty range or location means unspecified. The shifts must match both formats' subsampling,
    // since they decide how many chroma samples are made and written.
    const struct {
        const char* name;
        AVPixelFormat reference;
        int shiftX, shiftY;
        AVPixelFormat stored;
        Deeper deeper;
        AVColorRange range;
        AVChromaLocation location;
    } cases[] = {
        {"nv12", AV_PIX_FMT_YUV420P, 1, 1, AV_PIX_FMT_NV12, Deeper::Shifted, {}, {}},
        {"nv21", AV_PIX_FMT_YUV420P, 1, 1, AV_PIX_FMT_NV21, Deeper::Shifted, {}, {}},
        {"yuva420p", AV_PIX_FMT_YUV420P, 1, 1, AV_PIX_FMT_YUVA420P, Deeper::Shifted, {}, {}},
        {"yuv420p10le", AV_PIX_FMT_YUV420P, 1, 1, AV_PIX_FMT_YUV420P10LE, Deeper::Shifted, {}, {}},
        {"yuv420p10le, low bits set", AV_PIX_FMT_YUV420P, 1, 1, AV_PIX_FMT_YUV420P10LE, Deeper::ShiftedWithLowBits, {}, {}},
        {"yuv420p16be", AV_PIX_FMT_YUV420P, 1, 1, AV_PIX_FMT_YUV420P16BE, Deeper::Shifted, {}, {}},
        {"p010le", AV_PIX_FMT_YUV420P, 1, 1, AV_PIX_FMT_P010LE, Deeper::Shifted, {}, {}},
        {"centre-sited", AV_PIX_FMT_YUV420P, 1, 1, AV_PIX_FMT_YUV420P, Deeper::Shifted, {}, AVCHROMA_LOC_CENTER},
        {"top-left-sited", AV_PIX_FMT_YUV420P, 1, 1, AV_PIX_FMT_YUV420P, Deeper::Shifted, {}, AVCHROMA_LOC_TOPLEFT},
        {"yuyv422", AV_PIX_FMT_YUV422P, 1, 0, AV_PIX_FMT_YUYV422, Deeper::Shifted, {}, {}},
        {"uyvy422", AV_PIX_FMT_YUV422P, 1, 0, AV_PIX_FMT_UYVY422, Deeper::Shifted, {}, {}},
        {"yvyu422", AV_PIX_FMT_YUV422P, 1, 0, AV_PIX_FMT_YVYU422, Deeper::Shifted, {}, {}},
        {"nv16", AV_PIX_FMT_YUV422P, 1, 0, AV_PIX_FMT_NV16, Deeper::Shifted, {}, {}},
        {"yuv422p10le", AV_PIX_FMT_YUV422P, 1, 0, AV_PIX_FMT_YUV422P10LE, Deeper::Shifted, {}, {}},
        {"y210le", AV_PIX_FMT_YUV422P, 1, 0, AV_PIX_FMT_Y210LE, Deeper::Shifted, {}, {}},
        {"nv24", AV_PIX_FMT_YUV444P, 0, 0, AV_PIX_FMT_NV24, Deeper::Shifted, {}, {}},
        {"nv42", AV_PIX_FMT_YUV444P, 0, 0, AV_PIX_FMT_NV42, Deeper::Shifted, {}, {}},
        {"yuv444p12le", AV_PIX_FMT_YUV444P, 0, 0, AV_PIX_FMT_YUV444P12LE, Deeper::Shifted, {}, {}},
        {"yuv440p", AV_PIX_FMT_YUV440P, 0, 1, AV_PIX_FMT_YUV440P10LE, Deeper::Shifted, {}, {}},
        {"yuv411p", AV_PIX_FMT_YUV411P, 2, 0, AV_PIX_FMT_YUV411P, Deeper::Shifted, {}, AVCHROMA_LOC_CENTER},
        {"yuv410p", AV_PIX_FMT_YUV410P, 2, 2, AV_PIX_FMT_YUV410P, Deeper::Shifted, {}, AVCHROMA_LOC_CENTER},
        {"yuvj420p as full-range yuv420p", AV_PIX_FMT_YUVJ420P, 1, 1, AV_PIX_FMT_YUV420P, Deeper::Shifted, AVCOL_RANGE_JPEG, {}},
        {"full-range yuv420p10le", AV_PIX_FMT_YUVJ420P, 1, 1, AV_PIX_FMT_YUV420P10LE, Deeper::Scaled, AVCOL_RANGE_JPEG, {}},
        {"gray10le", AV_PIX_FMT_GRAY8, 0, 0, AV_PIX_FMT_GRAY10LE, Deeper::Scaled, {}, {}},
        {"ya8", AV_PIX_FMT_GRAY8, 0, 0, AV_PIX_FMT_YA8, Deeper::Scaled, {}, {}},
        {"gray16be", AV_PIX_FMT_GRAY8, 0, 0, AV_PIX_FMT_GRAY16BE, Deeper::Scaled, {}, {}},
        {"bgr24", AV_PIX_FMT_GBRP, 0, 0, AV_PIX_FMT_BGR24, Deeper::Scaled, {}, {}},
        {"rgb24", AV_PIX_FMT_GBRP, 0, 0, AV_PIX_FMT_RGB24, Deeper::Scaled, {}, {}},
        {"bgr0", AV_PIX_FMT_GBRP, 0, 0, AV_PIX_FMT_BGR0, Deeper::Scaled, {}, {}},
        {"argb", AV_PIX_FMT_GBRP, 0, 0, AV_PIX_FMT_ARGB, Deeper::Scaled, {}, {}},
        {"gbrap", AV_PIX_FMT_GBRP, 0, 0, AV_PIX_FMT_GBRAP, Deeper::Scaled, {}, {}},
        {"gbrp10le", AV_PIX_FMT_GBRP, 0, 0, AV_PIX_FMT_GBRP10LE, Deeper::Scaled, {}, {}},
        {"gbrp16be", AV_PIX_FMT_GBRP, 0, 0, AV_PIX_FMT_GBRP16BE, Deeper::Scaled, {}, {}},
        {"rgb48le", AV_PIX_FMT_GBRP, 0, 0, AV_PIX_FMT_RGB48LE, Deeper::Scaled, {}, {}},
        {"bgra64be", AV_PIX_FMT_GBRP, 0, 0, AV_PIX_FMT_BGRA64BE, Deeper::Scaled, {}, {}},
        {"x2rgb10le", AV_PIX_FMT_GBRP, 0, 0, AV_PIX_FMT_X2RGB10LE, Deeper::Scaled, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Odd sizes: the last chroma sample covers fewer pixels.
        const Samples samples = RandomSamples(13, 9, c.shiftX, c.shiftY, 17);
        // The reference is given the range but not the location, so rows that state a siting
        // compare it with an unstated one. Its formats have 8 bits, so Shifted changes nothing
        // here.
        const FramePtr reference = Stored(samples, c.reference, Deeper::Shifted, c.range);
        const FramePtr stored = Stored(samples, c.stored, c.deeper, c.range, c.location);
        EXPECT_EQ(Converted(*stored), Converted(*reference));
    }
}

// Rows converted band by band, in bands of every height and in any order,
// are the rows of the whole conversion: for every family of formats (plain
// and deeper YUV, semi-planar, gray, packed RGB, palette, and one that
// swscale converts).
TEST(RgbConversion, BandsAreTheRowsOfTheWholePicture)
{
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_NV12,  AV_PIX_FMT_YUV422P,
                                     AV_PIX_FMT_GRAY10LE, AV_PIX_FMT_RGB24,      AV_PIX_FMT_PAL8,  AV_PIX_FMT_MONOBLACK};
    const int width = 37, height = 23;
    std::mt19937 rng(5);
    for (const AVPixelFormat format : formats) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        const FramePtr f = MakeFrame(format, width, height);
        // Fills whole buffers, padding and palette included, so a conversion that reads past a
        // row's end is likely to differ between runs of bands.
        for (int i = 0; i < AV_NUM_DATA_POINTERS && f->buf[i]; ++i)
            for (std::size_t b = 0; b < f->buf[i]->size; ++b)
                f->buf[i]->data[b] = static_cast<std::uint8_t>(rng());
        // The samples are little-endian, so byte 2x + 1 holds the upper bits; keeping two of them
        // limits values to 0 to 1023. The halved chroma size fits 4:2:0, the only one of these two
        // formats with chroma planes.
        if (format == AV_PIX_FMT_YUV420P10LE || format == AV_PIX_FMT_GRAY10LE) // samples of 10 bits
            for (int p = 0; p < 3 && f->data[p]; ++p)
                for (int y = 0; y < (p ? (height + 1) / 2 : height); ++y)
                    for (int x = 0; x < (p ? (width + 1) / 2 : width); ++x)
                        f->data[p][y * f->linesize[p] + 2 * x + 1] &= 3;
        const std::vector<std::uint32_t> whole = Converted(*f);
        media::RgbConverter converter;
        // Prepare takes the frame once, and ConvertRows then works from that state for each band,
        // without being given the frame again.
        ASSERT_TRUE(converter.Prepare(*f));
        std::vector<std::uint32_t> banded(whole.size(), 0);
        // From the bottom up, in bands of 1 to 6 rows.
        for (int bottom = height, band = 1; bottom > 0; bottom -= band, band = band % 6 + 1) {
            // The 23 rows are taken in bands of 1, 2, 3, 4, 5, 6 and 1 from the bottom. The next
            // band would be 2 with one row left, so top is held at 0.
            const int top = std::max(0, bottom - band);
            std::vector<std::uint32_t> rows(static_cast<std::size_t>(width) * (bottom - top));
            // ConvertRows writes row top at the start of the destination, not at its place in the
            // whole picture, so the band is copied to top * width afterwards.
            converter.ConvertRows(top, bottom, reinterpret_cast<std::uint8_t*>(rows.data()), width * 4);
            std::copy(rows.begin(), rows.end(), banded.begin() + static_cast<std::ptrdiff_t>(top) * width);
        }
        EXPECT_EQ(banded, whole);
    }
}

TEST(RgbConversion, PalettedPicturesTakeTheirColoursFromThePalette)
{
    const FramePtr f = MakeFrame(AV_PIX_FMT_PAL8, 4, 2);
    // The eight pixels use the indices 0 to 7, one palette entry each.
    Fill(*f, 0, 2, 4, [](int x, int y) { return x + 4 * y; });
    auto* palette = reinterpret_cast<std::uint32_t*>(f->data[1]);
    // Entry 5 holds the colour 0x050a0f. The mask keeps the product, which passes 24 bits for the
    // highest entries, out of the alpha byte. Alpha is 0x80 here and 0xff in the expected pixels,
    // so palette alpha must not come through.
    for (std::uint32_t i = 0; i < 256; ++i)
        palette[i] = 0x80000000u | (i * 0x010203u & 0xffffffu);
    const std::vector<std::uint32_t> pixels = Converted(*f);
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(pixels[i], 0xff000000u | (i * 0x010203u & 0xffffffu));
}

TEST(RgbConversion, ConflictsAreBetweenStatedValuesOnly)
{
    using media::StatedColours;
    // The third member marks a picture that is RGB. Most of these values state just one property,
    // so each comparison below isolates one rule.
    const StatedColours bt601Limited{AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, false}, smpte170m{AVCOL_SPC_SMPTE170M, AVCOL_RANGE_UNSPECIFIED, false},
        bt709{AVCOL_SPC_BT709, AVCOL_RANGE_UNSPECIFIED, false}, full{AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG, false}, nothing{},
        rgb{AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, true};
    // BT470BG and SMPTE170M are two names for the BT.601 matrix, so they agree although the
    // enumerators differ.
    EXPECT_FALSE(media::ColoursConflict(bt601Limited, smpte170m));
    EXPECT_TRUE(media::ColoursConflict(bt601Limited, bt709));
    EXPECT_TRUE(media::ColoursConflict(bt601Limited, full));
    // One states only a matrix and the other only a range, so there is no property on which they
    // could disagree.
    EXPECT_FALSE(media::ColoursConflict(bt709, full));
    EXPECT_FALSE(media::ColoursConflict(bt709, nothing));
    EXPECT_FALSE(media::ColoursConflict(bt709, rgb));
    EXPECT_EQ(media::DescribeColours(bt601Limited), "BT.601, limited range");
    EXPECT_EQ(media::DescribeColours(full), "full range");
    EXPECT_EQ(media::DescribeColours(nothing), "nothing stated");
}

} // namespace
} // namespace kalvimo::test
