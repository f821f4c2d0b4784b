// Pictures that band plainly, for CAMBI's checks beyond the codec groups'
// sequences (whose banding is faint): a diagonal ramp quantised to steps of
// a few levels over most of the picture, a textured block where nothing is
// flat, and a strip of fine dither (what a shallow encode's smoothing is
// for). Each case also names the encode options the library is run with.
// Every sample is a pure function of the case, frame and position, in
// integer arithmetic.
#pragma once

#include "vmaf_test_frames.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kalvimo::test {

struct CambiTestCase {
    const char* name;
    int width, height, depth;
    int step;   // the ramp's step, in levels of the picture's depth
    int frames;
    int encodeWidth, encodeHeight, encodeDepth; // 0: the library's default
};

// Frame k's luma, row by row, at the case's depth.
inline std::vector<std::uint16_t> MakeCambiTestLuma(const CambiTestCase& c, int k)
{
    const int maxValue = (1 << c.depth) - 1;
    const int unit = std::max(1, maxValue / 255); // one 8-bit level at this depth
    const int span = 3 * c.width + 2 * c.height;
    const int levels = 40 + 10 * k; // steps across the whole ramp
    std::vector<std::uint16_t> luma(static_cast<std::size_t>(c.width) * c.height);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const int level = static_cast<int>(static_cast<long long>(3 * x + 2 * y + 7 * k) * levels / span);
            int v = 40 * unit + level * c.step;
            if (x > c.width * 3 / 4 && y < c.height / 2)
                v = VmafTestTexture(x + 31 * k, y) * maxValue / 1023; // texture: never flat
            else if (y > c.height * 7 / 8)
                v += ((x + y + k) & 1) * unit; // fine dither over the ramp
            luma[static_cast<std::size_t>(y) * c.width + x] = static_cast<std::uint16_t>(std::clamp(v, 0, maxValue));
        }
    return luma;
}

inline constexpr CambiTestCase CambiTestCases[] = {
    {"ramp_1920x1080_8bit", 1920, 1080, 8, 1, 2, 0, 0, 0},
    {"ramp_1920x1080_10bit", 1920, 1080, 10, 3, 1, 0, 0, 0},
    {"ramp_1920x1080_8bit_enc_1280x720", 1920, 1080, 8, 1, 1, 1280, 720, 0},
    {"ramp_1280x720_10bit_enc_8bit", 1280, 720, 10, 4, 2, 0, 0, 8},
    {"ramp_960x540_12bit", 960, 540, 12, 8, 1, 0, 0, 0},
    {"ramp_355x289_8bit_enc_301x250_10bit", 355, 289, 8, 1, 2, 301, 250, 10},
    {"ramp_640x360_12bit_enc_9bit", 640, 360, 12, 8, 1, 0, 0, 9},
};

} // namespace kalvimo::test
