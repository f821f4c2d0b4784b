/*
 * Turns one planar YUV frame into 32-bit pixels, a luma row at a time. The frame's format sets the
 * chroma subsampling, its colour space and range set the fixed-point coefficients, and these are
 * computed once per frame. For each luma row, two chroma rows are blended into quarters of a code
 * value, Widen or a plain factor of 4 takes them to full width in sixteenths, and ConvertRow
 * combines them with luma. The scales of these stages depend on one another: a change to the
 * weights in one has to be matched in the next and in CoefficientsOf.
 */
#include "yuv_to_rgb.h"

#include "decoder.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace kalvimo::media {
namespace {

// The shares of red and blue in luma. Green's share is whatever is left up to 1, so CoefficientsOf
// derives it.
struct Matrix {
    double kr, kb;
};

Matrix MatrixOf(int colourSpace, int height)
{
    constexpr Matrix bt601{0.299, 0.114}, bt709{0.2126, 0.0722};
    switch (colourSpace) {
    case AVCOL_SPC_BT709: return bt709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return bt601;
    case AVCOL_SPC_SMPTE240M: return {0.212, 0.087};
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return {0.2627, 0.0593};
    case AVCOL_SPC_FCC: return {0.30, 0.11};
    // Any value without a case lands here, not only the unspecified one.
    default: return height > 576 ? bt709 : bt601;
    }
}

// Fixed point: a colour channel is (y * (Y - yOffset) + chroma terms) / 2^16,
// rounded; chroma arrives interpolated in sixteenths of a code value, so its
// coefficients are scaled by 2^16 / 16.
struct Coefficients {
    std::int32_t y, yOffset, rv, gu, gv, bu;
};

// Limited range stretches luma by 255/219 and chroma by 255/224. For limited BT.601, y is 76309
// and rv is 1.402 * 4662.857, rounded to 6537. gu and gv are stored positive, and ConvertRow
// subtracts them.
Coefficients CoefficientsOf(Matrix m, bool fullRange)
{
    const double kg = 1 - m.kr - m.kb;
    const double lumaScale = fullRange ? 1.0 : 255.0 / 219.0;
    const double chromaScale = (fullRange ? 1.0 : 255.0 / 224.0) * 65536.0 / 16.0;
    const auto fixed = [](double v) { return static_cast<std::int32_t>(std::lround(v)); };
    return Coefficients{fixed(lumaScale * 65536.0),
                        fullRange ? 0 : 16,
                        fixed(2 * (1 - m.kr) * chromaScale),
                        fixed(2 * m.kb * (1 - m.kb) / kg * chromaScale),
                        fixed(2 * m.kr * (1 - m.kr) / kg * chromaScale),
                        fixed(2 * (1 - m.kb) * chromaScale)};
}

inline std::uint32_t Channel(std::int32_t fixedPoint)
{
    // Adding half of 2^16 makes the shift round to nearest. The clamp below is needed because many
    // YUV triples lie outside RGB: limited-range Y = 0 with neutral chroma gives -19 here and
    // becomes 0.
    const std::int32_t v = (fixedPoint + 32768) >> 16;
    return static_cast<std::uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One row: luma bytes and full-width chroma in sixteenths.
__attribute__((target_clones("avx2", "default"))) void ConvertRow(const std::uint8_t* luma, const std::int32_t* u16,
                                                                   const std::int32_t* v16, int width, const Coefficients& c,
                                                                   std::uint32_t* out)
{
    // Local copies, because out may alias the fields of c as far as the compiler knows, which
    // would force it to reload them after each store.
    const std::int32_t cy = c.y, yOffset = c.yOffset, rv = c.rv, gu = c.gu, gv = c.gv, bu = c.bu;
    for (int x = 0; x < width; ++x) {
        const std::int32_t y = cy * (static_cast<std::int32_t>(luma[x]) - yOffset);
        // Neutral chroma is 128, or 2048 in sixteenths. It must become 0 here so that greys get
        // equal red, green and blue.
        const std::int32_t u = u16[x] - 128 * 16, v = v16[x] - 128 * 16;
        out[x] = 0xff000000u | (Channel(y + rv * v) << 16) | (Channel(y - gu * u - gv * v) << 8) | Channel(y + bu * u);
    }
}

// TopLeft and Left are the same horizontally, so Widen tells only Centre apart. They differ in how
// ConvertYuvToRgb weights the chroma rows.
enum class Siting { Left, Centre, TopLeft };

// Chroma of a subsampled row to full width, from quarters to sixteenths.
// Sited left, chroma sample i sits on pixel 2i; centred, between pixels 2i
// and 2i + 1. The edges repeat the outermost sample.
void Widen(const std::int32_t* quarters, int chromaWidth, int width, Siting siting, std::int32_t* out)
{
    const int last = chromaWidth - 1;
    const auto at = [&](int i) { return quarters[std::clamp(i, 0, last)]; };
    const auto pair = [&](int i, std::int32_t& even, std::int32_t& odd) {
        // The weights add up to 4, which turns quarters into sixteenths. With neighbouring samples
        // 10 and 20 (40 and 80 in quarters), the odd pixel between them is 3 * 40 + 80 = 200, or
        // 12.5, when centred, and 2 * 40 + 2 * 80 = 240, or 15, when sited left.
        if (siting == Siting::Centre) {
            even = 3 * at(i) + at(i - 1);
            odd = 3 * at(i) + at(i + 1);
        } else {
            even = 4 * at(i);
            odd = 2 * at(i) + 2 * at(i + 1);
        }
    };
    std::int32_t even, odd;
    // The first pair goes through the clamped lookup because it has no sample before it.
    pair(0, even, odd);
    out[0] = even;
    if (width > 1)
        out[1] = odd;
    // The interior without edge checks, in a form the compiler vectorises.
    if (siting == Siting::Centre) {
        for (int i = 1; i < last; ++i) {
            out[2 * i] = 3 * quarters[i] + quarters[i - 1];
            out[2 * i + 1] = 3 * quarters[i] + quarters[i + 1];
        }
    } else {
        for (int i = 1; i < last; ++i) {
            out[2 * i] = 4 * quarters[i];
            out[2 * i + 1] = 2 * (quarters[i] + quarters[i + 1]);
        }
    }
    // With a single chroma sample the first pair has already written everything.
    if (last > 0) {
        pair(last, even, odd);
        out[2 * last] = even;
        // An odd width ends on an even pixel: width 5 has 3 chroma samples, and the last of them
        // fills pixel 4 only.
        if (2 * last + 1 < width)
            out[2 * last + 1] = odd;
    }
}

} // namespace

// All checks come before the first write, so a false return leaves dst untouched. Each row of dst
// must have room for 4 * width bytes and be aligned for 32-bit writes.
bool ConvertYuvToRgb(const AVFrame& frame, std::uint8_t* dst, std::ptrdiff_t dstStride)
{
    int shiftX = 0, shiftY = 0;
    // The YUVJ formats below mean full range whatever this field says.
    bool fullRange = RawValue(frame.color_range) == AVCOL_RANGE_JPEG;
    switch (frame.format) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; [[fallthrough]];
    case AV_PIX_FMT_YUV420P: shiftX = shiftY = 1; break;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; [[fallthrough]];
    case AV_PIX_FMT_YUV422P: shiftX = 1; break;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; [[fallthrough]];
    case AV_PIX_FMT_YUV444P: break;
    default: return false;
    }
    const int width = frame.width, height = frame.height;
    if (width <= 0 || height <= 0 || !frame.data[0] || !frame.data[1] || !frame.data[2])
        return false;
    const Coefficients c = CoefficientsOf(MatrixOf(RawValue(frame.colorspace), height), fullRange);
    const int location = RawValue(frame.chroma_location);
    const Siting siting = location == AVCHROMA_LOC_CENTER ? Siting::Centre : location == AVCHROMA_LOC_TOPLEFT ? Siting::TopLeft : Siting::Left;
    // Rounded up, so an odd last column or row keeps its chroma sample: 5 pixels have 3 samples.
    const int chromaWidth = (width + shiftX) >> shiftX;
    const int chromaHeight = (height + shiftY) >> shiftY;

    std::vector<std::int32_t> quartersU(static_cast<std::size_t>(chromaWidth)), quartersV(quartersU.size());
    std::vector<std::int32_t> u16(static_cast<std::size_t>(width)), v16(u16.size());
    // Signed arithmetic, since libav allows a negative linesize for pictures stored bottom up.
    const auto chromaRow = [&](int plane, int row) { return frame.data[plane] + static_cast<std::ptrdiff_t>(row) * frame.linesize[plane]; };

    for (int y = 0; y < height; ++y) {
        // The chroma rows around luma row y and their weights, in quarters.
        int rowA = y >> shiftY, rowB = rowA, weightA = 4;
        if (shiftY) {
            const int j = y >> 1;
            const bool odd = y & 1;
            // Chroma row j lies on luma row 2j, so an even row takes it alone and an odd row the
            // mean of j and j + 1.
            if (siting == Siting::TopLeft) {
                rowA = j;
                rowB = std::min(j + 1, chromaHeight - 1);
                weightA = odd ? 2 : 4;
            } else {
                // Here chroma row j lies midway between luma rows 2j and 2j + 1, so the nearer row
                // counts 3 and the one on the other side 1. Luma row 4 takes rows 2 and 1, luma
                // row 5 rows 2 and 3. At the top and bottom the outermost row is blended with
                // itself.
                rowA = j;
                rowB = odd ? std::min(j + 1, chromaHeight - 1) : std::max(j - 1, 0);
                weightA = 3;
            }
        }
        const int weightB = 4 - weightA;
        for (int plane = 1; plane <= 2; ++plane) {
            const std::uint8_t* a = chromaRow(plane, rowA);
            const std::uint8_t* b = chromaRow(plane, rowB);
            std::int32_t* quarters = (plane == 1 ? quartersU : quartersV).data();
            for (int i = 0; i < chromaWidth; ++i)
                quarters[i] = weightA * a[i] + weightB * b[i];
            std::int32_t* full = (plane == 1 ? u16 : v16).data();
            if (shiftX) {
                Widen(quarters, chromaWidth, width, siting, full);
            } else {
                // Chroma is already at full width, and the factor 4 only brings it to the
                // sixteenths ConvertRow expects.
                for (int x = 0; x < width; ++x)
                    full[x] = 4 * quarters[x];
            }
        }
        ConvertRow(frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0], u16.data(), v16.data(), width, c,
                   reinterpret_cast<std::uint32_t*>(dst + y * dstStride));
    }
    return true;
}

} // namespace kalvimo::media
