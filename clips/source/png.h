// PNG and JPEG files of pictures, made with FFmpeg's encoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvimo::media {

// The bytes of a PNG file of an 8-bit RGB picture, three bytes a pixel, rows
// packed. Throws MediaError when the encoder fails.
std::string EncodePng(const std::uint8_t* rgb, int width, int height);

// The picture of a PNG file EncodePng made, as it was given to it (8-bit
// RGB, rows packed), and its size. Throws MediaError for bytes that are no
// such file.
std::vector<std::uint8_t> DecodePng(const std::string& png, int& width, int& height);

// The bytes of a JPEG file (4:2:0) of an 8-bit RGB picture as EncodePng
// takes it, at FFmpeg's quantiser scale quality (2: best, 31: worst); for
// pictures that need not be exact. Throws MediaError when the encoder
// fails.
std::string EncodeJpeg(const std::uint8_t* rgb, int width, int height, int quality);

} // namespace kalvimo::media
