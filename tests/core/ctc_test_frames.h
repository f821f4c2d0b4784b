// Synthetic 4:2:0 frame pairs for the codec groups' measures (PSNR with its
// aggregate, PSNR-HVS, SSIM and MS-SSIM, CIEDE2000, CAMBI, VMAF and VMAF
// NEG), made from a fixed seed so that the reference library's numbers for
// them can be stored beside the tests (ctc_oracle_values.h). Luma and both
// chroma planes carry texture; the distortions are those of the VMAF tests
// plus banding (a smooth ramp quantised coarsely, what CAMBI looks for).
// Every sample is a pure function of its sequence, plane, frame and
// position, in integer arithmetic.
#pragma once

#include "vmaf_test_frames.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

namespace kalvimo::test {

enum class CtcDistortion {
    BlurNoise,  // 3 x 3 box blur plus uniform noise
    Blocking,   // 8 x 8 block means blended in and coarsely quantised
    Sharpening, // unsharp masking and more contrast
    Banding,    // a smooth ramp, quantised to steps of several 8-bit units
    Mixed,      // a different one per frame, one frame left undistorted
};

struct CtcTestSequence {
    const char* name;
    int width, height; // luma; chroma is (width + 1) / 2 x (height + 1) / 2
    int depth;         // the reference's
    int distDepth;     // the encoding's, at most depth: a shallower one is widened by a plain left shift to depth
    int frames;
    CtcDistortion distortion;
    int panX, panY; // pixels per frame
};

// Names the sequence in test output (one definition for every test that
// runs over the sequences).
inline void PrintTo(const CtcTestSequence& s, std::ostream* out) { *out << s.name; }

// Chroma's plane size for a luma side.
inline int CtcChromaSide(int side) { return (side + 1) / 2; }

// The reference's smooth picture for banding: a slow diagonal ramp over the
// whole range with a faint texture, 0..1023.
inline int CtcSmooth(int x, int y, int plane)
{
    const int ramp = 120 + ((x * 3 + y * 2) * 700) / 6000;
    return std::clamp(ramp + VmafTestTexture(x + 131 * plane, y + 71 * plane) / 64 - 8 + plane * 40, 0, 1023);
}

// Frame k's planes: ref at the sequence's depth and dist at its distDepth
// (before any widening), each plane's samples row by row.
inline void MakeCtcTestPair(const CtcTestSequence& s, int k, std::vector<std::uint16_t> (&ref)[3], std::vector<std::uint16_t> (&dist)[3])
{
    CtcDistortion kind = s.distortion;
    if (kind == CtcDistortion::Mixed) {
        static constexpr CtcDistortion cycle[4] = {CtcDistortion::BlurNoise, CtcDistortion::Mixed, CtcDistortion::Sharpening, CtcDistortion::Blocking};
        kind = cycle[k % 4];
    }
    const int maxValue = (1 << s.depth) - 1;
    const int unit = std::max(1, maxValue / 255); // one 8-bit step at this depth
    for (int p = 0; p < 3; ++p) {
        const int w = p ? CtcChromaSide(s.width) : s.width;
        const int h = p ? CtcChromaSide(s.height) : s.height;
        const int shiftX = (p ? s.panX / 2 : s.panX) * k + 977 * p;
        const int shiftY = (p ? s.panY / 2 : s.panY) * k + 513 * p;
        auto scale = [&](int v10) { return (v10 * maxValue + 511) / 1023; };
        std::vector<std::uint16_t>& r = ref[p];
        r.assign(static_cast<std::size_t>(w) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int v10 = s.distortion == CtcDistortion::Banding ? CtcSmooth(x + shiftX, y + shiftY, p) : VmafTestTexture(x + shiftX, y + shiftY);
                if (p)
                    v10 = 512 + (v10 - 512) / 3; // chroma keeps near the middle, as pictures' chroma does
                r[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint16_t>(scale(v10));
            }
        auto at = [&](int x, int y) { return static_cast<int>(r[static_cast<std::size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]); };
        auto blur = [&](int x, int y) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += at(x + dx, y + dy);
            return (sum + 4) / 9;
        };
        std::vector<std::uint16_t> d(r.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int v = at(x, y);
                switch (kind) {
                case CtcDistortion::BlurNoise:
                    v = blur(x, y) + VmafTestNoise(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), static_cast<std::uint64_t>(k * 3 + p + 100), 3 * unit);
                    break;
                case CtcDistortion::Blocking: {
                    const int bx = x / 8 * 8, by = y / 8 * 8;
                    int sum = 0, n = 0;
                    for (int yy = by; yy < std::min(by + 8, h); ++yy)
                        for (int xx = bx; xx < std::min(bx + 8, w); ++xx)
                            sum += at(xx, yy), ++n;
                    const int q = 6 * unit;
                    v = (v + 3 * (sum / n)) / 4 / q * q + q / 2;
                    break;
                }
                case CtcDistortion::Sharpening:
                    v = v + (v - blur(x, y)) * 3 / 2;
                    v = (v - maxValue / 2) * 9 / 8 + maxValue / 2;
                    break;
                case CtcDistortion::Banding: {
                    const int q = (4 + k) * unit;
                    v = blur(x, y) / q * q + q / 2;
                    break;
                }
                case CtcDistortion::Mixed:
                    break;
                }
                d[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint16_t>(std::clamp(v, 0, maxValue));
            }
        // The encoding's depth: rounded to its fewer bits.
        const int drop = s.depth - s.distDepth;
        if (drop > 0)
            for (std::uint16_t& v : d)
                v = static_cast<std::uint16_t>(std::min((v + (1 << (drop - 1))) >> drop, (1 << s.distDepth) - 1));
        dist[p] = std::move(d);
    }
}

// The sequences: 8 and 10 bits at 352 x 288, 1280 x 720 and 1920 x 1080,
// an odd size, and an 8-bit encoding of a 10-bit source (measured at the
// common depth, 10 bits).
inline constexpr CtcTestSequence CtcTestSequences[] = {
    {"blur_noise_352x288_8bit", 352, 288, 8, 8, 3, CtcDistortion::BlurNoise, 2, 1},
    {"mixed_352x288_10bit", 352, 288, 10, 10, 4, CtcDistortion::Mixed, 1, 2},
    {"blocking_1280x720_8bit", 1280, 720, 8, 8, 2, CtcDistortion::Blocking, 3, 0},
    {"banding_1280x720_10bit", 1280, 720, 10, 10, 2, CtcDistortion::Banding, 1, 1},
    {"banding_1920x1080_8bit", 1920, 1080, 8, 8, 2, CtcDistortion::Banding, 2, 0},
    {"sharpened_1920x1080_10bit", 1920, 1080, 10, 10, 2, CtcDistortion::Sharpening, 0, 2},
    {"blur_noise_355x289_8bit", 355, 289, 8, 8, 3, CtcDistortion::BlurNoise, -2, 1},
    {"blocking_352x288_10bit_from_8bit", 352, 288, 10, 8, 3, CtcDistortion::Blocking, 1, 1},
};

} // namespace kalvimo::test
