#include "report_pictures.h"

#include <algorithm>
#include <cstdlib>

namespace kalvimo::batch {
namespace {

std::uint32_t PixelAt(const FrameView& p, int x, int y)
{
    return reinterpret_cast<const std::uint32_t*>(p.bits + static_cast<std::ptrdiff_t>(y) * p.stride)[x];
}

// The box of source pixels that output pixel (x, y) covers, in a picture
// scaled from width x height to outWidth x outHeight.
struct Box {
    int left, right, top, bottom;
};

Box BoxOf(int x, int y, int width, int height, int outWidth, int outHeight)
{
    const int left = static_cast<int>(std::int64_t{x} * width / outWidth);
    const int top = static_cast<int>(std::int64_t{y} * height / outHeight);
    return {left, std::max(left + 1, static_cast<int>(std::int64_t{x + 1} * width / outWidth)), top,
            std::max(top + 1, static_cast<int>(std::int64_t{y + 1} * height / outHeight))};
}

Rgb24Image Sized(int width, int height, int side)
{
    Rgb24Image image;
    image.width = width;
    image.height = height;
    if (width > side || height > side) {
        if (width >= height) {
            image.width = side;
            image.height = std::max(1, static_cast<int>(std::int64_t{height} * side / width));
        } else {
            image.height = side;
            image.width = std::max(1, static_cast<int>(std::int64_t{width} * side / height));
        }
    }
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    return image;
}

// Row y of image, the picture scaled: band holds the rows of its boxes.
void ScaleRow(const FrameView& band, int y, int width, int height, Rgb24Image& image)
{
    std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3;
    for (int x = 0; x < image.width; ++x) {
        const Box box = BoxOf(x, y, width, height, image.width, image.height);
        std::uint32_t r = 0, g = 0, b = 0, n = 0;
        for (int sy = box.top; sy < box.bottom; ++sy)
            for (int sx = box.left; sx < box.right; ++sx, ++n) {
                const std::uint32_t p = PixelAt(band, sx, sy - box.top);
                r += (p >> 16) & 255;
                g += (p >> 8) & 255;
                b += p & 255;
            }
        *out++ = static_cast<std::uint8_t>((r + n / 2) / n);
        *out++ = static_cast<std::uint8_t>((g + n / 2) / n);
        *out++ = static_cast<std::uint8_t>((b + n / 2) / n);
    }
}

// Row y of image, the difference map of a and b: band holds the rows of
// b's boxes.
void DifferenceRow(const FrameView& a, const FrameView& band, int y, Rgb24Image& image)
{
    std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3;
    for (int x = 0; x < image.width; ++x) {
        const Box box = BoxOf(x, y, a.width, a.height, image.width, image.height);
        int largest = 0;
        for (int sy = box.top; sy < box.bottom; ++sy)
            for (int sx = box.left; sx < box.right; ++sx) {
                const std::uint32_t p = PixelAt(a, sx, sy), q = PixelAt(band, sx, sy - box.top);
                for (int shift : {0, 8, 16})
                    largest = std::max(largest, std::abs(static_cast<int>((p >> shift) & 255) - static_cast<int>((q >> shift) & 255)));
            }
        const auto v = static_cast<std::uint8_t>(std::min(255, 4 * largest));
        *out++ = v;
        *out++ = v;
        *out++ = v;
    }
}

// The rows that row y of a picture scaled to image covers.
Box RowsOf(int y, int width, int height, const Rgb24Image& image)
{
    return BoxOf(0, y, width, height, image.width, image.height);
}

} // namespace

Rgb24Image Scaled(const FrameView& picture, int side)
{
    Rgb24Image image = Sized(picture.width, picture.height, side);
    for (int y = 0; y < image.height; ++y) {
        const Box rows = RowsOf(y, picture.width, picture.height, image);
        ScaleRow(Band(picture, rows.top, rows.bottom), y, picture.width, picture.height, image);
    }
    return image;
}

ScaledWithDifference ScaledAndDifference(const FrameView& a, const PictureRows& b, int side)
{
    ScaledWithDifference out{Sized(b.width, b.height, side), Sized(a.width, a.height, side)};
    for (int y = 0; y < out.scaled.height; ++y) {
        const Box rows = RowsOf(y, b.width, b.height, out.scaled);
        const FrameView band = b.Rows(rows.top, rows.bottom);
        ScaleRow(band, y, b.width, b.height, out.scaled);
        DifferenceRow(a, band, y, out.difference);
    }
    return out;
}

} // namespace kalvimo::batch
