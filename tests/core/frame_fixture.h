// Small pictures for the measure tests, in the core's 0xXXRRGGBB layout.
#pragma once

#include "frame_measures.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace kalvimo::test {

constexpr std::uint32_t Rgb(int r, int g, int b)
{
    return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}

// A picture with an optional padding of extra words per row, filled with junk
// so that a pass reading past the row's width shows.
struct Picture {
    int width, height, padding;
    std::vector<std::uint32_t> words;

    Picture(int w, int h, std::uint32_t fill, int pad = 0)
        : width(w), height(h), padding(pad), words(static_cast<std::size_t>((w + pad) * h), fill)
    {
        for (int y = 0; y < h; ++y)
            for (int x = w; x < w + pad; ++x)
                words[static_cast<std::size_t>(y * (w + pad) + x)] = 0x5a000000u ^ static_cast<std::uint32_t>(x * 7919 + y * 104729);
    }
    std::uint32_t& at(int x, int y) { return words[static_cast<std::size_t>(y * (width + padding) + x)]; }
    std::uint32_t at(int x, int y) const { return words[static_cast<std::size_t>(y * (width + padding) + x)]; }
    FrameView view() const
    {
        return FrameView{reinterpret_cast<const std::uint8_t*>(words.data()), static_cast<std::ptrdiff_t>((width + padding) * 4), width, height};
    }
};

inline bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace kalvimo::test
