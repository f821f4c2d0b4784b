// PNG and JPEG files of pictures, made with FFmpeg's encoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvimo::media {

// What a PNG file holds of a picture.
enum class PngPixels {
    Rgb,
    Grey, // every pixel's red, green and blue are equal: stored once
};

// The bytes of a lossless PNG file of an 8-bit RGB picture, three bytes a
// pixel, rows packed; compressed at zlib's fastest level (full frames made
// while the user waits: a few percent larger than at the default, in half
// the time). Throws MediaError when the encoder fails.
std::string EncodePng(const std::uint8_t* rgb, int width, int height, PngPixels pixels = PngPixels::Rgb);

// The bytes of a JPEG file (4:2:0) of an 8-bit RGB picture as EncodePng
// takes it, at FFmpeg's quantiser scale quality (2: best, 31: worst); for
// pictures that need not be exact. Throws MediaError when the encoder
// fails.
std::string EncodeJpeg(const std::uint8_t* rgb, int width, int height, int quality);

} // namespace kalvimo::media
