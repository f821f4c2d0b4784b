// The window's offset check before a run, on two clips of one size: at
// 352 x 288 (the sample clips' MPEG-1 source against an MPEG-4 encoding,
// 1000 frames, the form values) and at 1920 x 1080 (H.264 .mp4 against
// .mkv, 250 frames, frames 10 to 200 in steps of 10), beside the 20 pairs
// the run itself then reads and measures. Prints figures; not a test.
#include "frame_measures.h"
#include "frame_source.h"
#include "offset_check.h"
#include "test_clips.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void Measure(const char* name, const std::string& clip1, const std::string& clip2, int start, int step, int count)
{
    using namespace kalvimo;
    auto a = media::FrameSource::Open(clip1), b = media::FrameSource::Open(clip2);
    const auto t0 = Clock::now();
    const auto better = BetterOffset(*a, *b, start, step, count, -1);
    const double check = Seconds(Clock::now() - t0);

    auto c = media::FrameSource::Open(clip1), d = media::FrameSource::Open(clip2);
    const auto t1 = Clock::now();
    for (int i = 0; i < count; ++i) {
        const FrameView p = c->Frame(start + step * i), q = d->Frame(start + step * i);
        CompareFrame({p.bits, p.stride, p.width, p.height}, {q.bits, q.stride, q.width, q.height});
    }
    const double run = Seconds(Clock::now() - t1);
    std::printf("%-12s check %6.3f s (%s)   the run's %d pairs %6.3f s   check / (check + run) %.2f\n", name, check,
                better ? ("Разница " + std::to_string(*better)).c_str() : "no advice", count, run, check / (check + run));
}

} // namespace

int main()
{
    using namespace kalvimo;
    Measure("352 x 288", test::MakeNumberedClip(test::ClipFormatNamed("mpeg1-mpg"), 352, 288, 1000),
            test::MakeNumberedClip(test::ClipFormatNamed("mpeg4-bframes-avi"), 352, 288, 1000), 10, 50, 20);
    Measure("1920 x 1080", test::MakeNumberedClip(test::ClipFormatNamed("h264-mp4"), 1920, 1080, 250),
            test::MakeNumberedClip(test::ClipFormatNamed("h264-opengop-mkv"), 1920, 1080, 250), 10, 10, 20);
    return 0;
}
