// PNG files of pictures, made with FFmpeg's PNG encoder.
#pragma once

#include <cstdint>
#include <string>

namespace kalvimo::media {

// The bytes of a PNG file of an 8-bit RGB picture, three bytes a pixel, rows
// packed. Throws MediaError when the encoder fails.
std::string EncodePng(const std::uint8_t* rgb, int width, int height);

} // namespace kalvimo::media
