// Conversion of one 1920 x 1080 decoded picture to the program's RGB, by
// layout: 8-bit planar 4:2:0 (read in place), nv12, 10-bit 4:2:0 and packed
// 4:2:2 (brought to 8-bit planes first). Reports ns per pixel.
#include "rgb_conversion.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int Width = 1920, Height = 1080;

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// A picture of random samples (every byte of every plane), limited range.
std::unique_ptr<AVFrame, FrameFree> RandomPicture(AVPixelFormat format)
{
    std::unique_ptr<AVFrame, FrameFree> f(av_frame_alloc());
    f->format = format;
    f->width = Width;
    f->height = Height;
    f->color_range = AVCOL_RANGE_MPEG;
    av_frame_get_buffer(f.get(), 64);
    std::mt19937 rng(5);
    const int deepMask = av_pix_fmt_desc_get(format)->comp[0].depth > 8 ? 0x03 : 0xff;
    for (int i = 0; i < AV_NUM_DATA_POINTERS && f->buf[i]; ++i) {
        std::uint8_t* bytes = f->buf[i]->data;
        for (std::size_t k = 0; k < f->buf[i]->size; ++k)
            bytes[k] = static_cast<std::uint8_t>(rng() & ((k & 1) ? deepMask : 0xff));
    }
    return f;
}

void Convert(benchmark::State& state, AVPixelFormat format)
{
    const auto picture = RandomPicture(format);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(Width) * Height);
    kalvimo::media::RgbConverter converter;
    for (auto _ : state) {
        converter.Convert(*picture, reinterpret_cast<std::uint8_t*>(out.data()), Width * 4);
        benchmark::DoNotOptimize(out.data());
    }
    // Seconds per pixel; printed with an SI prefix ("1.2n" is 1.2 ns).
    state.counters["per_pixel"] = benchmark::Counter(static_cast<double>(Width) * Height * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(Convert, yuv420p, AV_PIX_FMT_YUV420P)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, nv12, AV_PIX_FMT_NV12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, yuv420p10le, AV_PIX_FMT_YUV420P10LE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, yuyv422, AV_PIX_FMT_YUYV422)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
