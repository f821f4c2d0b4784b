// Decoded pictures to the program's one RGB layout, by one conversion whose
// result depends only on the samples, the colour matrix and the range: the
// same pictures give the same pixels whether they were stored planar,
// semi-planar or packed, at 8 bits or deeper, and whatever chroma siting the
// file states.
//
// - YUV of every layout is first brought to 8-bit planes. Samples deeper than
//   8 bits are reduced by the quantisation rule of their range: limited range
//   scales by 2^(depth - 8) (BT.709, BT.2020), full range and RGB by
//   255 / (2^depth - 1); both rounded to nearest. So a 10-bit picture made
//   from 8-bit samples (ffmpeg shifts limited range) gives the 8-bit samples
//   back exactly.
// - Chroma is interpolated linearly at one siting for every file: co-sited
//   horizontally, centred between lines vertically (the MPEG-2, MPEG-4 and
//   H.264 default). A stated siting is ignored on purpose: honouring it made
//   identical samples differ between containers that state it and ones that
//   do not.
// - The matrix (BT.601, BT.709, BT.2020, SMPTE 240M, FCC) and range (limited
//   or full) are the picture's own; an unstated matrix is BT.601 up to 576
//   lines and BT.709 above, an unstated range is limited (gray: full).
// - The arithmetic is integer, so every machine gives the same pixels.
// The few formats outside these families (1-bit, floating point, Bayer, XYZ,
// packed 4:1:1) go through swscale's accurate bit-exact path.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include "media_types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SwsContext;

namespace kalvimo::media {

// Bytes from one row of an RGB picture of width pixels to the next: rows
// begin on cache lines.
std::ptrdiff_t RgbStride(int width);

// Frees what AllocatePicture allocated.
struct PictureFreer {
    void operator()(void* p) const;
};
struct ScalerFreer {
    void operator()(SwsContext* s) const;
};

// A converted picture and the frame number it holds (-1: none).
struct RgbBuffer {
    std::unique_ptr<std::uint8_t, PictureFreer> bits;
    FrameView picture;
    int index = -1;
};

// RGB pictures no longer in use, for the next conversions to write into:
// allocated already, their pages mapped. At most count pictures and bytes
// bytes are kept; room for count is reserved, so that keeping one cannot
// fail. Not locked: its owner's lock guards it.
class RgbBufferPool {
public:
    RgbBufferPool(std::size_t count, std::size_t bytes);
    // A kept picture's buffer, or an empty one.
    RgbBuffer Take();
    // Keeps buffer's memory if it holds a picture and the bounds allow;
    // buffer is left empty either way.
    void Give(RgbBuffer&& buffer);

private:
    std::vector<RgbBuffer> m_buffers;
    std::size_t m_count, m_bytes;
};

// One per thread that converts: it keeps scratch rows between pictures.
class RgbConverter {
public:
    RgbConverter();
    ~RgbConverter();
    RgbConverter(const RgbConverter&) = delete;
    RgbConverter& operator=(const RgbConverter&) = delete;

    // Writes frame (frame.width x frame.height pixels) into dst, stride in
    // bytes. False, writing nothing, when the picture's format is none that
    // can be converted.
    bool Convert(const AVFrame& frame, std::uint8_t* dst, std::ptrdiff_t dstStride);

    // Converts frame number index of path into out, sizing out's buffer as
    // needed. Throws MediaError naming the frame and file when it cannot.
    void Convert(const AVFrame& frame, int index, const std::string& path, RgbBuffer& out);

    // The same conversion a band of rows at a time, for a picture that is
    // not to be held whole in RGB: Prepare readies frame (false, as for
    // Convert, when its format cannot be converted); ConvertRows then writes
    // its rows top to bottom - 1 to dst (row top at dst), the pixels Convert
    // gives them. frame must stay as it is until the next Prepare.
    bool Prepare(const AVFrame& frame);
    void ConvertRows(int top, int bottom, std::uint8_t* dst, std::ptrdiff_t dstStride);

private:
    bool PrepareYuv(const AVFrame& frame);
    bool PrepareRgb(const AVFrame& frame);
    bool PrepareWithScaler(const AVFrame& frame);
    // frame whole into dst, through swscale.
    bool Scale(const AVFrame& frame, std::uint8_t* dst, std::ptrdiff_t dstStride);
    const std::uint8_t* ReductionTable(int depth);

    // Writes rows of the frame prepared last.
    std::function<void(int top, int bottom, std::uint8_t* dst, std::ptrdiff_t dstStride)> m_rows;
    std::vector<std::uint8_t> m_scaled; // a picture swscale converted whole

    std::vector<std::uint8_t> m_planes[3];
    std::vector<std::uint16_t> m_eighths[2]; // chroma lines blended between lines
    std::vector<std::int32_t> m_chroma[2];   // and widened to full width
    std::map<int, std::vector<std::uint8_t>> m_tables; // by depth
    std::unique_ptr<SwsContext, ScalerFreer> m_scaler;
};

// What frame states about its colours.
StatedColours StatedColoursOf(const AVFrame& frame);

// The Y, U and V planes of frame, planar whatever its layout: planes of a
// planar picture in place, the others unpacked into scratch, which must
// outlive their use. Nothing for pictures that are not YUV.
struct PlaneScratch {
    std::vector<std::uint8_t> bytes[3];
    std::vector<std::uint16_t> words[3];
};
std::optional<YuvView> PlanesOf(const AVFrame& frame, PlaneScratch& scratch);

// The depth of frame's Y samples as PlanesOf gives them, in bits; 0 for
// pictures that are not YUV.
int YuvDepthOf(const AVFrame& frame);

} // namespace kalvimo::media
