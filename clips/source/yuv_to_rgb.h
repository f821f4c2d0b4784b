// Conversion of 8-bit planar YUV pictures (4:2:0, 4:2:2, 4:4:4), the output
// of nearly every decoder, to the program's 32-bit RGB: in integer
// arithmetic, so that every machine gives the same pixels, and several times
// faster than swscale's accurate path, which did it before and was the
// largest cost of a comparison.
//
// The colour matrix (BT.601, BT.709, BT.2020, SMPTE 240M, FCC) and range
// (limited or full) are the picture's own; unspecified, a picture up to 576
// lines high is taken as BT.601 and a larger one as BT.709. Chroma is
// interpolated linearly at its siting (left, centre or top-left; unspecified
// is left, as in MPEG-2, MPEG-4 and H.264).
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <cstddef>
#include <cstdint>

namespace kalvimo::media {

// Writes frame as pixels 0xFFRRGGBB into dst (frame->width x frame->height,
// stride in bytes). False, writing nothing, when the frame is not 8-bit
// planar YUV in one of the layouts above.
bool ConvertYuvToRgb(const AVFrame& frame, std::uint8_t* dst, std::ptrdiff_t dstStride);

} // namespace kalvimo::media
