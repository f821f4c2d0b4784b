#include "rgb_conversion.h"

#include "cpu_level.h"
#include "enum_field.h"
#include "picture_memory.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kalvimo::media {

std::ptrdiff_t RgbStride(int width)
{
    return (static_cast<std::ptrdiff_t>(width) * 4 + 63) & ~std::ptrdiff_t{63};
}

void PictureFreer::operator()(void* p) const
{
    std::free(p);
}

void ScalerFreer::operator()(SwsContext* s) const
{
    sws_freeContext(s);
}

namespace {

bool IsJpegFormat(int format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return false;
    }
}

struct Matrix {
    double kr, kb;
    bool operator==(const Matrix&) const = default;
};

bool KnownMatrix(int colourSpace)
{
    switch (colourSpace) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
    case AVCOL_SPC_FCC: return true;
    default: return false;
    }
}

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
    default: return height > 576 ? bt709 : bt601;
    }
}

// Chroma arrives interpolated in 32nds of a code value: eighths between
// lines, quarters along a line.
constexpr int ChromaUnits = 32;

// Fixed point: a colour channel is (y * (Y - yOffset) + chroma terms) / 2^16,
// rounded; the chroma coefficients are scaled by 2^16 / ChromaUnits.
struct Coefficients {
    std::int32_t y, yOffset, rv, gu, gv, bu;
};

Coefficients CoefficientsOf(Matrix m, bool fullRange)
{
    const double kg = 1 - m.kr - m.kb;
    const double lumaScale = fullRange ? 1.0 : 255.0 / 219.0;
    const double chromaScale = (fullRange ? 1.0 : 255.0 / 224.0) * 65536.0 / ChromaUnits;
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
    const std::int32_t v = (fixedPoint + 32768) >> 16;
    return static_cast<std::uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One row: luma bytes and full-width chroma in ChromaUnits.
[[gnu::always_inline]] inline void ConvertRowBody(const std::uint8_t* luma, const std::int32_t* u32, const std::int32_t* v32, int width,
                                                  const Coefficients& c, std::uint32_t* out)
{
    const std::int32_t cy = c.y, yOffset = c.yOffset, rv = c.rv, gu = c.gu, gv = c.gv, bu = c.bu;
    for (int x = 0; x < width; ++x) {
        const std::int32_t y = cy * (static_cast<std::int32_t>(luma[x]) - yOffset);
        const std::int32_t u = u32[x] - 128 * ChromaUnits, v = v32[x] - 128 * ChromaUnits;
        out[x] = 0xff000000u | (Channel(y + rv * v) << 16) | (Channel(y - gu * u - gv * v) << 8) | Channel(y + bu * u);
    }
}
KALVIMO_FOR_EACH_LEVEL(ConvertRow, ConvertRowBody)

// The chroma line nearest below or above luma row y and its weight in
// eighths, for chroma sited midway between the luma rows it covers. Exact in
// eighths for subsampling by 1, 2 and 4.
struct LineBlend {
    int main, neighbour, weight;
};

LineBlend BlendForRow(int y, int shiftY, int chromaHeight)
{
    const int block = 1 << shiftY;
    const int offset = 4 * (2 * (y & (block - 1)) + 1 - block) / block;
    const int main = y >> shiftY;
    return {main, std::clamp(main + (offset < 0 ? -1 : 1), 0, chromaHeight - 1), std::abs(offset)};
}

// Chroma of one line (eighths) to full width (32nds), each sample co-sited
// with the first pixel it covers and interpolated linearly in between; the
// right edge repeats the last sample.
inline __attribute__((always_inline)) void Widen(const std::uint16_t* eighths, int chromaWidth, int width, int shiftX, std::int32_t* out)
{
    const int last = chromaWidth - 1;
    if (shiftX == 0) {
        for (int x = 0; x < width; ++x)
            out[x] = 4 * eighths[x];
    } else if (shiftX == 1) {
        // The interior in a form the compiler vectorises.
        for (int i = 0; i < last; ++i) {
            out[2 * i] = 4 * eighths[i];
            out[2 * i + 1] = 2 * (eighths[i] + eighths[i + 1]);
        }
        out[2 * last] = 4 * eighths[last];
        if (2 * last + 1 < width)
            out[2 * last + 1] = 4 * eighths[last];
    } else {
        for (int x = 0; x < width; ++x) {
            const int i = x >> 2, r = x & 3;
            out[x] = (4 - r) * eighths[i] + r * eighths[std::min(i + 1, last)];
        }
    }
}

// One chroma plane's contribution to a row: lines a and b blended in eighths
// (weights summing to 8), then widened to 32nds at full width.
[[gnu::always_inline]] inline void ChromaRowBody(const std::uint8_t* a, const std::uint8_t* b, std::uint16_t mainWeight, std::uint16_t otherWeight,
                                                 int chromaWidth, int width, int shiftX, std::uint16_t* eighths, std::int32_t* out)
{
    for (int i = 0; i < chromaWidth; ++i)
        eighths[i] = static_cast<std::uint16_t>(mainWeight * a[i] + otherWeight * b[i]);
    Widen(eighths, chromaWidth, width, shiftX, out);
}
KALVIMO_FOR_EACH_LEVEL(ChromaRow, ChromaRowBody)

// Where one component's samples lie, as the pixel format describes them:
// sample x of a line is the word of wordBytes at offset + x * step, shifted
// right by shift and masked to depth bits.
struct Component {
    int plane, step, offset, shift, depth, wordBytes;
    bool bigEndian;

    bool Plain8() const { return depth == 8 && step == 1 && offset == 0 && shift == 0 && wordBytes == 1; }
};

Component ComponentOf(const AVPixFmtDescriptor& desc, int index)
{
    const AVComponentDescriptor& c = desc.comp[index];
    Component out{c.plane, c.step, c.offset, c.shift, c.depth, 4, (desc.flags & AV_PIX_FMT_FLAG_BE) != 0};
    if (c.shift + c.depth <= 8) {
        out.wordBytes = 1;
        // A byte-sized field of a big-endian word sits in its second byte.
        out.offset += out.bigEndian ? 1 : 0;
    } else if (c.shift + c.depth <= 16) {
        out.wordBytes = 2;
    }
    return out;
}

// How samples of another depth become 8 bits: unchanged (8 bits), by a
// rounded shift (limited-range YUV deeper than 8 bits), or through a table of
// round(v * 255 / (2^depth - 1)).
struct Reduction {
    int shift = 0;
    const std::uint8_t* table = nullptr;
};

template <int Bytes, bool Big>
inline unsigned Load(const std::uint8_t* p)
{
    if constexpr (Bytes == 1) {
        return *p;
    } else if constexpr (Bytes == 2) {
        return Big ? (unsigned{p[0]} << 8) | p[1] : p[0] | (unsigned{p[1]} << 8);
    } else {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return Big ? __builtin_bswap32(v) : v;
    }
}

template <int Bytes, bool Big>
void ReadLine(const std::uint8_t* line, const Component& c, int count, const Reduction& r, std::uint8_t* out)
{
    const std::uint8_t* p = line + c.offset;
    const unsigned mask = (1u << c.depth) - 1;
    const int step = c.step, shift = c.shift;
    if (r.table) {
        for (int i = 0; i < count; ++i)
            out[i] = r.table[(Load<Bytes, Big>(p + i * step) >> shift) & mask];
    } else if (r.shift > 0) {
        const unsigned half = 1u << (r.shift - 1);
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<std::uint8_t>(std::min(255u, (((Load<Bytes, Big>(p + i * step) >> shift) & mask) + half) >> r.shift));
    } else {
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<std::uint8_t>((Load<Bytes, Big>(p + i * step) >> shift) & mask);
    }
}

void ReadComponentLine(const std::uint8_t* line, const Component& c, int count, const Reduction& r, std::uint8_t* out)
{
    switch (c.wordBytes * 2 + (c.bigEndian ? 1 : 0)) {
    case 2:
    case 3: ReadLine<1, false>(line, c, count, r, out); break;
    case 4: ReadLine<2, false>(line, c, count, r, out); break;
    case 5: ReadLine<2, true>(line, c, count, r, out); break;
    case 8: ReadLine<4, false>(line, c, count, r, out); break;
    default: ReadLine<4, true>(line, c, count, r, out); break;
    }
}

enum class Family { Yuv, Gray, Rgb, Palette, Other };

Family FamilyOf(int format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!desc || desc->nb_components < 1)
        return Family::Other;
    if (desc->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER))
        return Family::Other;
    // XYZ is no YUV; and the descriptor of packed 4:1:1 cannot say where its
    // luma samples lie (their spacing alternates).
    if (format == AV_PIX_FMT_XYZ12LE || format == AV_PIX_FMT_XYZ12BE || format == AV_PIX_FMT_UYYVYY411)
        return Family::Other;
    if (desc->flags & AV_PIX_FMT_FLAG_PAL)
        return format == AV_PIX_FMT_PAL8 ? Family::Palette : Family::Other;
    const int components = std::min(3, static_cast<int>(desc->nb_components));
    for (int k = 0; k < components; ++k) {
        const AVComponentDescriptor& c = desc->comp[k];
        if (c.depth < 1 || c.depth > 16 || c.step < 1 || c.shift + c.depth > 32)
            return Family::Other;
    }
    if (desc->nb_components <= 2)
        return Family::Gray;
    if (desc->flags & AV_PIX_FMT_FLAG_RGB)
        return Family::Rgb;
    if (desc->log2_chroma_w > 2 || desc->log2_chroma_h > 2)
        return Family::Other;
    return Family::Yuv;
}

const char* MatrixName(int colourSpace)
{
    switch (colourSpace) {
    case AVCOL_SPC_BT709: return "BT.709";
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return "BT.601";
    case AVCOL_SPC_SMPTE240M: return "SMPTE 240M";
    case AVCOL_SPC_BT2020_NCL: return "BT.2020";
    case AVCOL_SPC_BT2020_CL: return "BT.2020 constant luminance";
    case AVCOL_SPC_FCC: return "FCC";
    case AVCOL_SPC_YCGCO: return "YCgCo";
    default: return nullptr;
    }
}

// 8-bit planes: luma at full size, chroma subsampled by 2^shiftX across and
// 2^shiftY down. A stride of 0 repeats one line.
struct Planes {
    const std::uint8_t* data[3];
    std::ptrdiff_t stride[3];
    int shiftX, shiftY;
};

} // namespace

RgbConverter::RgbConverter() = default;
RgbConverter::~RgbConverter() = default;

const std::uint8_t* RgbConverter::ReductionTable(int depth)
{
    std::vector<std::uint8_t>& table = m_tables[depth];
    if (table.empty()) {
        const std::uint32_t max = (1u << depth) - 1;
        table.resize(std::size_t{max} + 1);
        for (std::uint32_t v = 0; v <= max; ++v)
            table[v] = static_cast<std::uint8_t>((2 * 255 * v + max) / (2 * max));
    }
    return table.data();
}

bool RgbConverter::Convert(const AVFrame& frame, std::uint8_t* dst, std::ptrdiff_t dstStride)
{
    // swscale converts whole pictures only: straight into dst, not through
    // the copy that Prepare keeps for rows.
    if (frame.width > 0 && frame.height > 0 && frame.data[0] && FamilyOf(frame.format) == Family::Other)
        return Scale(frame, dst, dstStride);
    if (!Prepare(frame))
        return false;
    ConvertRows(0, frame.height, dst, dstStride);
    return true;
}

bool RgbConverter::Prepare(const AVFrame& frame)
{
    m_rows = nullptr;
    if (frame.width <= 0 || frame.height <= 0 || !frame.data[0])
        return false;
    switch (FamilyOf(frame.format)) {
    case Family::Yuv:
    case Family::Gray: return PrepareYuv(frame);
    case Family::Rgb: return PrepareRgb(frame);
    case Family::Palette: {
        if (!frame.data[1])
            return false;
        std::array<std::uint32_t, 256> palette;
        std::memcpy(palette.data(), frame.data[1], sizeof palette);
        m_rows = [&frame, palette](int top, int bottom, std::uint8_t* dst, std::ptrdiff_t dstStride) {
            for (int y = top; y < bottom; ++y) {
                const std::uint8_t* in = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
                auto* out = reinterpret_cast<std::uint32_t*>(dst + (y - top) * dstStride);
                for (int x = 0; x < frame.width; ++x)
                    out[x] = 0xff000000u | (palette[in[x]] & 0xffffffu);
            }
        };
        return true;
    }
    case Family::Other: return PrepareWithScaler(frame);
    }
    return false;
}

void RgbConverter::ConvertRows(int top, int bottom, std::uint8_t* dst, std::ptrdiff_t dstStride)
{
    m_rows(top, bottom, dst, dstStride);
}

bool RgbConverter::PrepareYuv(const AVFrame& frame)
{
    const AVPixFmtDescriptor& desc = *av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    const int width = frame.width, height = frame.height;
    const bool gray = desc.nb_components <= 2;
    const int range = RawValue(frame.color_range);
    const bool fullRange = IsJpegFormat(frame.format) || range == AVCOL_RANGE_JPEG || (gray && range != AVCOL_RANGE_MPEG);

    Planes planes{};
    planes.shiftX = gray ? 0 : desc.log2_chroma_w;
    planes.shiftY = gray ? 0 : desc.log2_chroma_h;
    const int chromaWidth = AV_CEIL_RSHIFT(width, planes.shiftX), chromaHeight = AV_CEIL_RSHIFT(height, planes.shiftY);
    for (int k = 0; k < (gray ? 1 : 3); ++k) {
        const Component c = ComponentOf(desc, k);
        if (!frame.data[c.plane])
            return false;
        if (c.Plain8()) {
            planes.data[k] = frame.data[c.plane];
            planes.stride[k] = frame.linesize[c.plane];
            continue;
        }
        const int columns = k ? chromaWidth : width, rows = k ? chromaHeight : height;
        Reduction reduction;
        if (c.depth > 8 && !fullRange)
            reduction.shift = c.depth - 8;
        else if (c.depth != 8)
            reduction.table = ReductionTable(c.depth);
        std::vector<std::uint8_t>& plane = m_planes[k];
        plane.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
        for (int y = 0; y < rows; ++y)
            ReadComponentLine(frame.data[c.plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[c.plane], c, columns, reduction,
                              plane.data() + static_cast<std::ptrdiff_t>(y) * columns);
        planes.data[k] = plane.data();
        planes.stride[k] = columns;
    }
    if (gray) {
        m_planes[1].assign(static_cast<std::size_t>(width), 128);
        planes.data[1] = planes.data[2] = m_planes[1].data();
        planes.stride[1] = planes.stride[2] = 0;
    }

    const Coefficients coefficients = CoefficientsOf(MatrixOf(RawValue(frame.colorspace), height), fullRange);
    // Eighths fit 16 bits (at most 8 x 255), which lets the blend below use
    // 16-bit vector multiplies.
    m_eighths[0].resize(static_cast<std::size_t>(chromaWidth));
    m_eighths[1].resize(static_cast<std::size_t>(chromaWidth));
    m_chroma[0].resize(static_cast<std::size_t>(width));
    m_chroma[1].resize(static_cast<std::size_t>(width));
    m_rows = [this, planes, coefficients, width, chromaWidth, chromaHeight](int top, int bottom, std::uint8_t* dst, std::ptrdiff_t dstStride) {
        std::vector<std::uint16_t>& eighthsU = m_eighths[0];
        std::vector<std::uint16_t>& eighthsV = m_eighths[1];
        std::vector<std::int32_t>& fullU = m_chroma[0];
        std::vector<std::int32_t>& fullV = m_chroma[1];
        for (int y = top; y < bottom; ++y) {
            const LineBlend blend = BlendForRow(y, planes.shiftY, chromaHeight);
            const auto mainWeight = static_cast<std::uint16_t>(8 - blend.weight), otherWeight = static_cast<std::uint16_t>(blend.weight);
            for (int k = 1; k <= 2; ++k) {
                const std::uint8_t* a = planes.data[k] + blend.main * planes.stride[k];
                const std::uint8_t* b = planes.data[k] + blend.neighbour * planes.stride[k];
                ChromaRow(a, b, mainWeight, otherWeight, chromaWidth, width, planes.shiftX, (k == 1 ? eighthsU : eighthsV).data(),
                          (k == 1 ? fullU : fullV).data());
            }
            ConvertRow(planes.data[0] + y * planes.stride[0], fullU.data(), fullV.data(), width, coefficients,
                       reinterpret_cast<std::uint32_t*>(dst + (y - top) * dstStride));
        }
    };
    return true;
}

bool RgbConverter::PrepareRgb(const AVFrame& frame)
{
    const AVPixFmtDescriptor& desc = *av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    const int width = frame.width;
    std::array<Component, 3> components{ComponentOf(desc, 0), ComponentOf(desc, 1), ComponentOf(desc, 2)};
    std::array<Reduction, 3> reductions{};
    for (int k = 0; k < 3; ++k) {
        if (!frame.data[components[k].plane])
            return false;
        if (components[k].depth != 8)
            reductions[k].table = ReductionTable(components[k].depth);
        m_planes[k].resize(static_cast<std::size_t>(width));
    }
    m_rows = [this, &frame, components, reductions](int top, int bottom, std::uint8_t* dst, std::ptrdiff_t dstStride) {
        for (int y = top; y < bottom; ++y) {
            const std::uint8_t* channel[3];
            for (int k = 0; k < 3; ++k) {
                const Component& c = components[k];
                const std::uint8_t* line = frame.data[c.plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[c.plane];
                if (c.Plain8()) {
                    channel[k] = line;
                } else {
                    ReadComponentLine(line, c, frame.width, reductions[k], m_planes[k].data());
                    channel[k] = m_planes[k].data();
                }
            }
            auto* out = reinterpret_cast<std::uint32_t*>(dst + (y - top) * dstStride);
            for (int x = 0; x < frame.width; ++x)
                out[x] = 0xff000000u | (std::uint32_t{channel[0][x]} << 16) | (std::uint32_t{channel[1][x]} << 8) | channel[2][x];
        }
    };
    return true;
}

// The few formats outside the families above (1-bit, floating point, Bayer,
// XYZ, packed 4:1:1) through swscale's accurate, bit-exact C path, which
// converts the picture whole: its rows are then copied from that.
bool RgbConverter::PrepareWithScaler(const AVFrame& frame)
{
    const std::ptrdiff_t stride = RgbStride(frame.width);
    m_scaled.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(frame.height));
    if (!Scale(frame, m_scaled.data(), stride))
        return false;
    m_rows = [this, stride, width = frame.width](int top, int bottom, std::uint8_t* dst, std::ptrdiff_t dstStride) {
        for (int y = top; y < bottom; ++y)
            std::memcpy(dst + (y - top) * dstStride, m_scaled.data() + y * stride, static_cast<std::size_t>(width) * 4);
    };
    return true;
}

bool RgbConverter::Scale(const AVFrame& frame, std::uint8_t* dst, std::ptrdiff_t dstStride)
{
    const auto format = static_cast<AVPixelFormat>(frame.format);
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame.width, frame.height, format, frame.width, frame.height, AV_PIX_FMT_BGRA,
                                        SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr));
    if (!m_scaler)
        return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
        // The picture's own matrix and range, as the rest of the program reads them.
        int space = SWS_CS_ITU601;
        const Matrix m = MatrixOf(RawValue(frame.colorspace), frame.height);
        if (m == MatrixOf(AVCOL_SPC_BT709, 0))
            space = SWS_CS_ITU709;
        else if (m == MatrixOf(AVCOL_SPC_BT2020_NCL, 0))
            space = SWS_CS_BT2020;
        else if (m == MatrixOf(AVCOL_SPC_SMPTE240M, 0))
            space = SWS_CS_SMPTE240M;
        else if (m == MatrixOf(AVCOL_SPC_FCC, 0))
            space = SWS_CS_FCC;
        const bool fullRange = RawValue(frame.color_range) == AVCOL_RANGE_JPEG;
        sws_setColorspaceDetails(m_scaler.get(), sws_getCoefficients(space), fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                 1 << 16, 1 << 16);
    }
    std::uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(dstStride), 0, 0, 0};
    if (sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) != frame.height)
        return false;
    // Alpha is no part of the picture the measures read.
    for (int y = 0; y < frame.height; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(dst + y * dstStride);
        for (int x = 0; x < frame.width; ++x)
            line[x] |= 0xff000000u;
    }
    return true;
}

void RgbConverter::Convert(const AVFrame& frame, int index, const std::string& path, RgbBuffer& out)
{
    const std::string where = "frame " + std::to_string(index) + " of '" + path + "'";
    const std::ptrdiff_t stride = RgbStride(frame.width);
    // The old picture is overwritten from here on: a conversion that fails
    // partway must leave no frame claiming the buffer.
    out.index = -1;
    if (!out.bits || out.picture.width != frame.width || out.picture.height != frame.height) {
        out.picture = FrameView{};
        out.bits.reset(AllocatePicture(static_cast<std::size_t>(stride) * static_cast<std::size_t>(frame.height)));
        if (!out.bits)
            throw MediaError("Out of memory for " + where + ".");
    }
    if (!Convert(frame, out.bits.get(), stride))
        throw MediaError("The picture format of " + where + " cannot be converted.");
    out.picture = FrameView{out.bits.get(), stride, frame.width, frame.height};
    out.index = index;
}

RgbBufferPool::RgbBufferPool(std::size_t count, std::size_t bytes) : m_count(count), m_bytes(bytes)
{
    m_buffers.reserve(count);
}

RgbBuffer RgbBufferPool::Take()
{
    if (m_buffers.empty())
        return RgbBuffer{};
    RgbBuffer buffer = std::move(m_buffers.back());
    m_buffers.pop_back();
    return buffer;
}

void RgbBufferPool::Give(RgbBuffer&& buffer)
{
    RgbBuffer given = std::move(buffer);
    const std::size_t bytes = static_cast<std::size_t>(given.picture.stride) * static_cast<std::size_t>(given.picture.height);
    if (given.bits && given.picture.bits && m_buffers.size() < m_count && bytes <= m_bytes / (m_buffers.size() + 1))
        m_buffers.push_back(std::move(given));
}

std::optional<YuvView> PlanesOf(const AVFrame& frame, PlaneScratch& scratch)
{
    if (FamilyOf(frame.format) != Family::Yuv || frame.width <= 0 || frame.height <= 0)
        return std::nullopt;
    YuvView out;
    const AVPixFmtDescriptor& desc = *av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    for (int k = 0; k < 3; ++k) {
        const Component c = ComponentOf(desc, k);
        if (!frame.data[c.plane])
            return std::nullopt;
        PlaneView& plane = out.plane[k];
        plane.width = k ? AV_CEIL_RSHIFT(frame.width, desc.log2_chroma_w) : frame.width;
        plane.height = k ? AV_CEIL_RSHIFT(frame.height, desc.log2_chroma_h) : frame.height;
        plane.depth = c.depth;
        const bool inPlace = c.Plain8() || (c.depth > 8 && c.wordBytes == 2 && !c.bigEndian && c.step == 2 && c.offset == 0 && c.shift == 0);
        if (inPlace) {
            plane.data = frame.data[c.plane];
            plane.stride = frame.linesize[c.plane];
            continue;
        }
        const unsigned mask = (1u << c.depth) - 1;
        const auto sample = [&](const std::uint8_t* p) {
            switch (c.wordBytes * 2 + (c.bigEndian ? 1 : 0)) {
            case 2:
            case 3: return (Load<1, false>(p) >> c.shift) & mask;
            case 4: return (Load<2, false>(p) >> c.shift) & mask;
            case 5: return (Load<2, true>(p) >> c.shift) & mask;
            case 8: return (Load<4, false>(p) >> c.shift) & mask;
            default: return (Load<4, true>(p) >> c.shift) & mask;
            }
        };
        const std::size_t samples = static_cast<std::size_t>(plane.width) * static_cast<std::size_t>(plane.height);
        const bool deep = c.depth > 8;
        if (deep)
            scratch.words[k].resize(samples);
        else
            scratch.bytes[k].resize(samples);
        for (int y = 0; y < plane.height; ++y) {
            const std::uint8_t* line = frame.data[c.plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[c.plane] + c.offset;
            for (int x = 0; x < plane.width; ++x) {
                const unsigned v = sample(line + static_cast<std::ptrdiff_t>(x) * c.step);
                if (deep)
                    scratch.words[k][static_cast<std::size_t>(y) * plane.width + x] = static_cast<std::uint16_t>(v);
                else
                    scratch.bytes[k][static_cast<std::size_t>(y) * plane.width + x] = static_cast<std::uint8_t>(v);
            }
        }
        plane.data = deep ? reinterpret_cast<const std::uint8_t*>(scratch.words[k].data()) : scratch.bytes[k].data();
        plane.stride = static_cast<std::ptrdiff_t>(plane.width) * (deep ? 2 : 1);
    }
    return out;
}

int YuvDepthOf(const AVFrame& frame)
{
    if (FamilyOf(frame.format) != Family::Yuv)
        return 0;
    return ComponentOf(*av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format)), 0).depth;
}

StatedColours StatedColoursOf(const AVFrame& frame)
{
    StatedColours stated;
    const Family family = FamilyOf(frame.format);
    stated.rgb = family == Family::Rgb || family == Family::Palette;
    if (stated.rgb)
        return stated;
    const int matrix = RawValue(frame.colorspace);
    if (family == Family::Yuv && MatrixName(matrix))
        stated.matrix = matrix;
    const int range = RawValue(frame.color_range);
    if (IsJpegFormat(frame.format))
        stated.range = AVCOL_RANGE_JPEG;
    else if (range == AVCOL_RANGE_MPEG || range == AVCOL_RANGE_JPEG)
        stated.range = range;
    return stated;
}

std::string DescribeColours(const StatedColours& colours)
{
    if (colours.rgb)
        return "RGB";
    std::string text;
    if (const char* name = MatrixName(colours.matrix))
        text = name;
    if (colours.range != AVCOL_RANGE_UNSPECIFIED)
        text += std::string(text.empty() ? "" : ", ") + (colours.range == AVCOL_RANGE_JPEG ? "full range" : "limited range");
    return text.empty() ? "nothing stated" : text;
}

bool ColoursConflict(const StatedColours& a, const StatedColours& b)
{
    if (a.rgb || b.rgb)
        return false;
    const bool matrices = MatrixName(a.matrix) && MatrixName(b.matrix)
                          && (KnownMatrix(a.matrix) && KnownMatrix(b.matrix) ? !(MatrixOf(a.matrix, 0) == MatrixOf(b.matrix, 0))
                                                                              : a.matrix != b.matrix);
    const bool ranges = a.range != AVCOL_RANGE_UNSPECIFIED && b.range != AVCOL_RANGE_UNSPECIFIED && a.range != b.range;
    return matrices || ranges;
}

} // namespace kalvimo::media
