// Decoded pictures as the frame source hands them out and the measuring core
// reads them: views into memory their maker owns, valid for as long as it
// says. Plain structs, shared by both so that no conversion stands between
// a decode and a measure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kalvimo {

// A read-only picture of 32-bit pixels: each pixel is one native-endian
// 32-bit word 0xXXRRGGBB (Qt's RGB32, FFmpeg's BGRA/BGR0 on little-endian
// machines). The frame source sets the top byte to 255; the measuring core
// ignores it: two pixels are the same when their red, green and blue bytes
// are. stride is in bytes and may exceed 4 * width.
struct FrameView {
    const std::uint8_t* bits = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
};

// One plane of samples: 8-bit samples in bytes, deeper ones (up to 16 bits)
// in native 16-bit words. stride is in bytes.
struct PlaneView {
    const std::uint8_t* data = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
    int depth = 8; // bits
};

// A picture's Y, U and V planes, whatever layout the file stores them in.
// Compared pictures must have the same sizes and depths.
struct YuvView {
    PlaneView plane[3];
};

} // namespace kalvimo
