// PSNR on the decoded planes, pooled as FFmpeg's psnr filter pools it: the
// PSNR of the pairs' mean squared error.
#include "measures.h"

#include <algorithm>
#include <limits>

namespace kalvimo::batch {
namespace {

// Per pair: the shown values, then what pooling needs.
enum Slot { PsnrY, PsnrU, PsnrV, PsnrAverage, Mse, MseAverage = Mse + 3, Max, MaxAverage = Max + 3, Slots };

void MeasurePair(const FrameView&, const PictureRows&, const YuvView* a, const YuvView* b, double* slots)
{
    const PsnrResult r = ComputePsnr(*a, *b);
    for (int c = 0; c < 3; ++c) {
        slots[PsnrY + c] = r.psnr[c];
        slots[Mse + c] = r.mse[c];
        slots[Max + c] = r.max[c];
    }
    slots[PsnrAverage] = r.psnrAverage;
    slots[MseAverage] = r.mseAverage;
    slots[MaxAverage] = r.maxAverage;
}

std::vector<double> Pool(const std::vector<const double*>& pairs)
{
    double mse[3] = {}, mseAverage = 0, worst = std::numeric_limits<double>::infinity();
    for (const double* p : pairs) {
        for (int c = 0; c < 3; ++c)
            mse[c] += p[Mse + c];
        mseAverage += p[MseAverage];
        worst = std::min(worst, p[PsnrAverage]);
    }
    const double n = static_cast<double>(pairs.size());
    const double* last = pairs.back();
    std::vector<double> pooled;
    for (int c = 0; c < 3; ++c)
        pooled.push_back(PsnrOf(mse[c] / n, static_cast<int>(last[Max + c])));
    pooled.push_back(PsnrOf(mseAverage / n, static_cast<int>(last[MaxAverage])));
    pooled.push_back(worst);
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
        .help = "PSNR of Y, U, V and their average (dB)",
        .columns = {{"psnr_y"}, {"psnr_u"}, {"psnr_v"}, {"psnr_avg"}, {}, {}, {}, {}, {}, {}, {}, {}},
        .statistics = {{"PSNR Y", "average", "average", "psnr_y"},
                       {"PSNR U", "average", "average", "psnr_u"},
                       {"PSNR V", "average", "average", "psnr_v"},
                       {"PSNR average", "average", "average", "psnr_avg", "PSNR dB"},
                       {"PSNR average", "worst", "worst", "psnr_avg", "worst"}},
        .rankStatistic = 3,
        .largerIsBetter = true,
        .rankingText = "PSNR average, largest",
        .rankingUnit = " dB",
        .plots = {{"PSNR, average of Y, U and V", "PSNR (dB)", PsnrAverage, false}},
        .caption = {{"PSNR", PsnrAverage, " dB"}},
        .problem = nullptr,
        .start = PairByPair(MeasurePair),
        .pool = Pool,
    };
}

} // namespace kalvimo::batch
