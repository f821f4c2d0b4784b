#include "cpu_level.h"
#include "offset_finder.h"
#include "quality_measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kalvimo::test {
namespace {

// 8-bit 4:2:0 planes of noise around a shared picture, so that the errors
// are small and large alike.
struct Planes420 {
    std::vector<std::uint8_t> data[3];
    YuvView view;

    Planes420(int width, int height, std::mt19937& rng, const Planes420* near = nullptr)
    {
        for (int c = 0; c < 3; ++c) {
            const int w = c ? (width + 1) / 2 : width, h = c ? (height + 1) / 2 : height;
            data[c].resize(static_cast<std::size_t>(w) * h);
            for (std::size_t i = 0; i < data[c].size(); ++i)
                data[c][i] = near ? static_cast<std::uint8_t>(std::clamp<int>(near->data[c][i] + static_cast<int>(rng() % 31) - 15, 0, 255))
                                  : static_cast<std::uint8_t>(rng());
            view.plane[c] = PlaneView{data[c].data(), w, w, h, 8};
        }
    }
};

// PSNR's and SSIM's 8-bit lines are compiled for every processor level;
// each level the processor runs gives the baseline's doubles, on widths
// that leave partial vectors.
TEST(QualityMeasures, EveryProcessorLevelGivesTheSameValues)
{
    std::mt19937 rng(5);
    for (const int width : {17, 37, 352}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const Planes420 a(width, 36, rng), b(width, 36, rng, &a);
        cpu::Cap(cpu::Level::Baseline);
        const PsnrResult psnr = ComputePsnr(a.view, b.view);
        const SsimResult ssim = ComputeSsim(a.view, b.view);
        for (const cpu::Level level : {cpu::Level::Avx2, cpu::Level::X86_64_V4}) {
            if (cpu::Detected() < level)
                continue;
            cpu::Cap(level);
            const PsnrResult p = ComputePsnr(a.view, b.view);
            const SsimResult s = ComputeSsim(a.view, b.view);
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(p.mse[c], psnr.mse[c]) << "level " << static_cast<int>(level) << " plane " << c;
                EXPECT_EQ(s.ssim[c], ssim.ssim[c]) << "level " << static_cast<int>(level) << " plane " << c;
            }
        }
        cpu::Cap(cpu::Level::X86_64_V4);
    }
}

// The thumbnails' column sums likewise, on a picture wider than one
// vector's worth of columns and with a ragged end.
TEST(Thumbnails, EveryProcessorLevelGivesTheSameThumbnail)
{
    std::mt19937 rng(9);
    const int width = 333, height = 61;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (std::uint32_t& p : pixels)
        p = rng();
    const FrameView picture{reinterpret_cast<const std::uint8_t*>(pixels.data()), width * 4, width, height};
    cpu::Cap(cpu::Level::Baseline);
    const Thumbnail baseline = MakeThumbnail(picture);
    for (const cpu::Level level : {cpu::Level::Avx2, cpu::Level::X86_64_V4}) {
        if (cpu::Detected() < level)
            continue;
        cpu::Cap(level);
        const Thumbnail t = MakeThumbnail(picture);
        EXPECT_EQ(t.luma, baseline.luma) << "level " << static_cast<int>(level);
        EXPECT_EQ(t.mean, baseline.mean);
        EXPECT_EQ(t.norm, baseline.norm);
    }
    cpu::Cap(cpu::Level::X86_64_V4);
}

} // namespace
} // namespace kalvimo::test
