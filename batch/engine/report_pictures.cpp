/*
 * Makes packed 24-bit RGB images out of 32-bit frames, and shrinks such images. Rgb24Of and
 * DifferenceOf read frames through PixelAt, and Scaled takes an image like those they return. All
 * three allocate with Sized and fill the result through one advancing pointer, so their loops must
 * visit every output pixel once, row by row.
 */
#include "report_pictures.h"

#include <algorithm>
#include <cstdlib>

namespace kalvimo::batch {
namespace {

std::uint32_t PixelAt(const FrameView& p, int x, int y)
{
    // The stride counts bytes, so it is applied before the cast to pixels; it is widened first so
    // that the product cannot overflow an int.
    return reinterpret_cast<const std::uint32_t*>(p.bits + static_cast<std::ptrdiff_t>(y) * p.stride)[x];
}

Rgb24Image Sized(int width, int height)
{
    Rgb24Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    return image;
}

} // namespace

Rgb24Image Rgb24Of(const FrameView& picture)
{
    Rgb24Image image = Sized(picture.width, picture.height);
    std::uint8_t* out = image.pixels.data();
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            // Red lies in bits 16 to 23, green in 8 to 15 and blue in the lowest eight; the top
            // byte is dropped.
            const std::uint32_t p = PixelAt(picture, x, y);
            *out++ = static_cast<std::uint8_t>(p >> 16);
            *out++ = static_cast<std::uint8_t>(p >> 8);
            *out++ = static_cast<std::uint8_t>(p);
        }
    return image;
}

Rgb24Image DifferenceOf(const FrameView& a, const FrameView& b)
{
    // The size is a's alone, and b is read at the same coordinates, so b must not be smaller.
    Rgb24Image image = Sized(a.width, a.height);
    std::uint8_t* out = image.pixels.data();
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const std::uint32_t p = PixelAt(a, x, y), q = PixelAt(b, x, y);
            int largest = 0;
            for (int shift : {0, 8, 16})
                largest = std::max(largest, std::abs(static_cast<int>((p >> shift) & 255) - static_cast<int>((q >> shift) & 255)));
            // Channel differences of 0, 5 and 1 give grey 20. The limit applies before narrowing:
            // 70 gives 280, which would wrap to 24 in a byte instead of showing white.
            const auto v = static_cast<std::uint8_t>(std::min(255, DifferenceGain * largest));
            *out++ = v;
            *out++ = v;
            *out++ = v;
        }
    return image;
}

Rgb24Image Scaled(const Rgb24Image& picture, int side, Shrink shrink)
{
    int width = picture.width, height = picture.height;
    // The longer side becomes side and the other follows, rounded down: 1920 x 1080 with side 480
    // gives 480 x 270. A very thin picture keeps at least one pixel: 1000 x 1 with side 100 would
    // otherwise get height 0.
    if (width > side || height > side) {
        if (width >= height) {
            height = std::max(1, static_cast<int>(std::int64_t{height} * side / width));
            width = side;
        } else {
            width = std::max(1, static_cast<int>(std::int64_t{width} * side / height));
            height = side;
        }
    }
    Rgb24Image image = Sized(width, height);
    std::uint8_t* out = image.pixels.data();
    // The box of picture's pixels that output pixel (x, y) covers.
    const auto edge = [](int i, int from, int to) { return static_cast<int>(std::int64_t{i} * from / to); };
    for (int y = 0; y < height; ++y) {
        // Neighbouring boxes share an edge, so no row is skipped or counted twice: 5 rows shrunk
        // to 2 split at 0, 2 and 5. At least one row per box keeps the divisor n above zero.
        const int top = edge(y, picture.height, height), bottom = std::max(top + 1, edge(y + 1, picture.height, height));
        for (int x = 0; x < width; ++x) {
            const int left = edge(x, picture.width, width), right = std::max(left + 1, edge(x + 1, picture.width, width));
            std::uint32_t sum[3] = {}, n = 0;
            std::uint8_t largest[3] = {};
            for (int sy = top; sy < bottom; ++sy) {
                const std::uint8_t* row = picture.pixels.data() + (static_cast<std::size_t>(sy) * picture.width + left) * 3;
                for (int sx = left; sx < right; ++sx, ++n)
                    for (int c = 0; c < 3; ++c, ++row) {
                        sum[c] += *row;
                        largest[c] = std::max(largest[c], *row);
                    }
            }
            // Adding half of n rounds the mean to the nearest value: a sum of 7 over 4 pixels
            // gives (7 + 2) / 4 = 2, not 1.
            for (int c = 0; c < 3; ++c)
                *out++ = shrink == Shrink::Largest ? largest[c] : static_cast<std::uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return image;
}

} // namespace kalvimo::batch
