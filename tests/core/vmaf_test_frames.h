// Synthetic frame pairs for the VMAF tests, made from a fixed seed so that
// the reference library's numbers for them can be stored beside the test:
// a value-noise texture over a gradient that pans and jumps between frames,
// distorted by blur and noise, blocking, sharpening (enhancement) and
// contrast changes. Every sample is a pure function of its sequence, frame
// and position, in integer arithmetic.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kalvimo::test {

enum class VmafDistortion {
    BlurNoise,   // 3 x 3 box blur plus uniform noise
    Blocking,    // 8 x 8 block means blended in and coarsely quantised
    Sharpening,  // unsharp masking: detail the reference lacks
    Mixed,       // a different one per frame, one frame left undistorted
    None,        // the distorted frame equals the reference
};

struct VmafTestSequence {
    const char* name;
    int width, height, depth, frames;
    VmafDistortion distortion;
    int panX, panY;  // pixels per frame
    int cutFrame;    // from this frame on the picture jumps (a scene change); 0 for none
};

inline std::uint64_t VmafTestHash(std::uint64_t x)
{
    // splitmix64's finaliser
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

inline int VmafTestNoise(std::uint64_t a, std::uint64_t b, std::uint64_t c, int range)
{
    const std::uint64_t h = VmafTestHash(a * 0x100000001b3ull ^ VmafTestHash(b * 0x1000193ull ^ VmafTestHash(c)));
    return static_cast<int>(h % static_cast<std::uint64_t>(2 * range + 1)) - range;
}

// The texture on the unbounded plane, 0..1023: lattice values every 16 and
// every 5 pixels, bilinearly interpolated, over a diagonal gradient, with a
// flat band where the gradient saturates.
inline int VmafTestTexture(int x, int y)
{
    auto lattice = [](int x, int y, int cell, std::uint64_t seed) {
        const int cx = x >= 0 ? x / cell : (x - cell + 1) / cell;
        const int cy = y >= 0 ? y / cell : (y - cell + 1) / cell;
        const int fx = x - cx * cell, fy = y - cy * cell;
        auto at = [&](int i, int j) {
            return VmafTestNoise(static_cast<std::uint64_t>(cx + i + 4096), static_cast<std::uint64_t>(cy + j + 4096), seed, 255);
        };
        const int top = at(0, 0) * (cell - fx) + at(1, 0) * fx;
        const int bottom = at(0, 1) * (cell - fx) + at(1, 1) * fx;
        return (top * (cell - fy) + bottom * fy) / (cell * cell);
    };
    const int gradient = std::clamp((x + 2 * y) * 3 - 200, 0, 1023);
    const int v = gradient / 2 + 256 + lattice(x, y, 16, 1) + lattice(x, y, 5, 2) / 2;
    return std::clamp(v, 0, 1023);
}

// Frame k's reference and distorted luma, row by row, in samples of the
// sequence's depth.
inline void MakeVmafTestPair(const VmafTestSequence& s, int k, std::vector<std::uint16_t>& ref, std::vector<std::uint16_t>& dist)
{
    const int w = s.width, h = s.height;
    const int maxValue = (1 << s.depth) - 1;
    const bool cut = s.cutFrame > 0 && k >= s.cutFrame;
    const int shiftX = s.panX * k + (cut ? 37 : 0), shiftY = s.panY * k + (cut ? 11 : 0);
    auto scale = [&](int v10) { return (v10 * maxValue + 511) / 1023; };

    ref.assign(static_cast<std::size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ref[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint16_t>(scale(VmafTestTexture(x + shiftX, y + shiftY)));

    auto at = [&](int x, int y) { return static_cast<int>(ref[static_cast<std::size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]); };
    auto blur = [&](int x, int y) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                sum += at(x + dx, y + dy);
        return (sum + 4) / 9;
    };

    VmafDistortion kind = s.distortion;
    if (kind == VmafDistortion::Mixed) {
        static constexpr VmafDistortion cycle[4] = {VmafDistortion::BlurNoise, VmafDistortion::None, VmafDistortion::Sharpening, VmafDistortion::Blocking};
        kind = cycle[k % 4];
    }
    const int unit = std::max(1, maxValue / 255);  // one 8-bit step at this depth
    dist.assign(ref.size(), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = at(x, y);
            switch (kind) {
            case VmafDistortion::BlurNoise:
                v = blur(x, y) + VmafTestNoise(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), static_cast<std::uint64_t>(k + 100), 3 * unit);
                break;
            case VmafDistortion::Blocking: {
                const int bx = x / 8 * 8, by = y / 8 * 8;
                int sum = 0, n = 0;
                for (int yy = by; yy < std::min(by + 8, h); ++yy)
                    for (int xx = bx; xx < std::min(bx + 8, w); ++xx)
                        sum += at(xx, yy), ++n;
                const int q = 6 * unit;
                v = (v + 3 * (sum / n)) / 4 / q * q + q / 2;
                break;
            }
            case VmafDistortion::Sharpening:
                v = v + (v - blur(x, y)) * 3 / 2;
                v = (v - maxValue / 2) * 9 / 8 + maxValue / 2;  // a little more contrast
                break;
            case VmafDistortion::Mixed:
            case VmafDistortion::None:
                break;
            }
            dist[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint16_t>(std::clamp(v, 0, maxValue));
        }
}

// The sequences: the common 176 x 144 at 8 and 10 bits, odd sizes, the
// smallest size the features allow (33 x 33), 8-bit widths that are odd
// multiples of 8 (72, 120), 12 and 16 bits, identical pairs (still and
// moving; the library's integer arithmetic leaves their score a little
// below 100 and picture-dependent).
inline constexpr VmafTestSequence VmafTestSequences[] = {
    {"blur_noise_176x144_8bit", 176, 144, 8, 8, VmafDistortion::BlurNoise, 2, 1, 5},
    {"blocking_176x144_8bit", 176, 144, 8, 7, VmafDistortion::Blocking, 0, 3, 3},
    {"sharpened_99x67_8bit", 99, 67, 8, 7, VmafDistortion::Sharpening, 3, 2, 4},
    {"mixed_176x144_10bit", 176, 144, 10, 8, VmafDistortion::Mixed, 1, 1, 6},
    {"blur_noise_101x75_10bit", 101, 75, 10, 6, VmafDistortion::BlurNoise, -2, 1, 3},
    {"mixed_80x61_12bit", 80, 61, 12, 6, VmafDistortion::Mixed, 1, -2, 2},
    {"blocking_33x33_8bit", 33, 33, 8, 6, VmafDistortion::Blocking, 1, 0, 4},
    {"mixed_72x50_8bit", 72, 50, 8, 7, VmafDistortion::Mixed, -1, 2, 5},
    {"sharpened_120x68_8bit", 120, 68, 8, 6, VmafDistortion::Sharpening, 2, 0, 3},
    {"blur_noise_64x40_16bit", 64, 40, 16, 6, VmafDistortion::BlurNoise, 1, 1, 4},
    {"identical_moving_64x48_8bit", 64, 48, 8, 6, VmafDistortion::None, 2, 2, 3},
    {"identical_still_48x40_10bit", 48, 40, 10, 3, VmafDistortion::None, 0, 0, 0},
    {"identical_still_97x41_8bit", 97, 41, 8, 3, VmafDistortion::None, 0, 0, 0},
};

} // namespace kalvimo::test
