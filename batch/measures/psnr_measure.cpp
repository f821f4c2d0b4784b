// PSNR on the decoded planes, pooled as FFmpeg's psnr filter pools it: the
// PSNR of the pairs' mean squared error; and, as codec groups report it, the
// mean of the pairs' PSNR, and the planes weighted 6:1:1.
#include "measures.h"

#include <algorithm>
#include <limits>

namespace kalvimo::batch {
namespace {

// Per pair: the shown values, then what pooling needs.
enum Slot { PsnrY, PsnrU, PsnrV, PsnrAverage, PsnrYuv, Mse, MseAverage = Mse + 3, Max, MaxAverage = Max + 3, Slots };

// Y, U and V weighted 6:1:1, the combined PSNR of the codec groups' tables.
double Yuv611(double y, double u, double v)
{
    return (6 * y + u + v) / 8;
}

void MeasurePair(const FrameView&, const PictureRows&, const YuvView* a, const YuvView* b, double* slots)
{
    const PsnrResult r = ComputePsnr(*a, *b);
    for (int c = 0; c < 3; ++c) {
        slots[PsnrY + c] = r.psnr[c];
        slots[Mse + c] = r.mse[c];
        slots[Max + c] = r.max[c];
    }
    slots[PsnrAverage] = r.psnrAverage;
    slots[PsnrYuv] = Yuv611(r.psnr[0], r.psnr[1], r.psnr[2]);
    slots[MseAverage] = r.mseAverage;
    slots[MaxAverage] = r.maxAverage;
}

std::vector<double> Pool(const std::vector<const double*>& pairs)
{
    double mse[3] = {}, mseAverage = 0, worst = std::numeric_limits<double>::infinity();
    // Sums of the pairs' PSNR: Y, U, V, the average, 6:1:1 (an identical
    // pair's infinity makes the mean infinite, as it is).
    double psnr[5] = {};
    for (const double* p : pairs) {
        for (int c = 0; c < 3; ++c)
            mse[c] += p[Mse + c];
        mseAverage += p[MseAverage];
        worst = std::min(worst, p[PsnrAverage]);
        for (int k = 0; k < 5; ++k)
            psnr[k] += p[PsnrY + k];
    }
    const double n = static_cast<double>(pairs.size());
    const double* last = pairs.back();
    std::vector<double> pooled;
    for (int c = 0; c < 3; ++c)
        pooled.push_back(PsnrOf(mse[c] / n, static_cast<int>(last[Max + c])));
    pooled.push_back(PsnrOf(mseAverage / n, static_cast<int>(last[MaxAverage])));
    pooled.push_back(worst);
    pooled.push_back(Yuv611(pooled[0], pooled[1], pooled[2]));
    for (int k = 0; k < 5; ++k)
        pooled.push_back(psnr[k] / n);
    return pooled;
}

} // namespace

Measure PsnrMeasure()
{
    return Measure{
        .name = "psnr",
        .title = "PSNR",
        .always = false,
        .planes = true,
        .neighbours = false,
        .help = "PSNR of Y, U, V, their average and Y, U, V weighted 6:1:1 (dB)",
        .columns = {{"psnr_y"}, {"psnr_u"}, {"psnr_v"}, {"psnr_avg"}, {"psnr_yuv"}, {}, {}, {}, {}, {}, {}, {}, {}},
        // "average" is pooled as FFmpeg pools it; "frame mean" is the mean of
        // the pairs' values.
        .statistics = {{"PSNR Y", "average", "average", "psnr_y"},
                       {"PSNR U", "average", "average", "psnr_u"},
                       {"PSNR V", "average", "average", "psnr_v"},
                       {"PSNR average", "average", "average", "psnr_avg", "PSNR dB"},
                       {"PSNR average", "worst", "worst", "psnr_avg", "worst"},
                       {"PSNR YUV 6:1:1", "average", "average", "psnr_yuv"},
                       {"PSNR Y", "frame mean", "frame_mean", "psnr_y"},
                       {"PSNR U", "frame mean", "frame_mean", "psnr_u"},
                       {"PSNR V", "frame mean", "frame_mean", "psnr_v"},
                       {"PSNR average", "frame mean", "frame_mean", "psnr_avg"},
                       {"PSNR YUV 6:1:1", "frame mean", "frame_mean", "psnr_yuv"}},
        .rankStatistic = 3,
        .largerIsBetter = true,
        .rankingText = "PSNR average, largest",
        .rankingUnit = " dB",
        .bdQualities = {{"psnr-y", "PSNR Y", 0, "pooled"},
                        {"psnr-u", "PSNR U", 1, "pooled"},
                        {"psnr-v", "PSNR V", 2, "pooled"},
                        {"psnr-yuv", "PSNR YUV 6:1:1", 5, "pooled"},
                        {"psnr-avg", "PSNR average", 3, "pooled"},
                        {"psnr-y-mean", "PSNR Y, frame mean", 6, "frame mean"},
                        {"psnr-u-mean", "PSNR U, frame mean", 7, "frame mean"},
                        {"psnr-v-mean", "PSNR V, frame mean", 8, "frame mean"},
                        {"psnr-yuv-mean", "PSNR YUV 6:1:1, frame mean", 10, "frame mean"},
                        {"psnr-avg-mean", "PSNR average, frame mean", 9, "frame mean"}},
        .plots = {{"PSNR, average of Y, U and V", "PSNR (dB)", PsnrAverage, false}},
        .caption = {{"PSNR", PsnrAverage, " dB"}},
        .problem = nullptr,
        .start = PairByPair(MeasurePair),
        .pool = Pool,
    };
}

} // namespace kalvimo::batch
