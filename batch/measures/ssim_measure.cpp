// SSIM on the decoded planes, pooled as FFmpeg's ssim filter pools it: the
// pairs' mean.
#include "measures.h"

#include <algorithm>
#include <limits>

namespace kalvimo::batch {
namespace {

// Scores each pair into four slots, Y, U, V and All, and reduces them over the pairs to five
// values: the four means and the lowest All. Problem refuses planes smaller than the SSIM window.
// The enum's order is also that of the columns and of the first four pooled values, so a change to
// it reaches the tables in SsimMeasure.
enum Slot { SsimY, SsimU, SsimV, SsimAll };

void MeasurePair(const FrameView&, const PictureRows&, const YuvView* a, const YuvView* b, double* slots)
{
    // Both views are dereferenced unchecked, so they must be present.
    const SsimResult r = ComputeSsim(*a, *b);
    // Relies on SsimY, SsimU and SsimV being consecutive.
    for (int c = 0; c < 3; ++c)
        slots[SsimY + c] = r.ssim[c];
    slots[SsimAll] = r.all;
}

std::vector<double> Pool(const std::vector<const double*>& pairs)
{
    // Infinity lets the first pair's value replace it.
    double sums[4] = {}, worst = std::numeric_limits<double>::infinity();
    for (const double* p : pairs) {
        for (int c = 0; c < 4; ++c)
            sums[c] += p[c];
        worst = std::min(worst, p[SsimAll]);
    }
    // With no pairs the means would be 0 / 0, which is NaN, and worst would stay infinite.
    const double n = static_cast<double>(pairs.size());
    // All values of 0.98 and 0.94 give 0.96 at index 3 and 0.94 at index 4, matching the
    // statistics' order.
    return {sums[0] / n, sums[1] / n, sums[2] / n, sums[3] / n, worst};
}

std::optional<std::string> Problem(const YuvView& planes)
{
    // Chroma is tested too, since subsampled planes can be too small where luma is not.
    for (int c = 0; c < 3; ++c)
        if (planes.plane[c].width < SsimWindowSide || planes.plane[c].height < SsimWindowSide)
            return "its planes are " + PlanesText(planes) + ", and SSIM needs planes of at least " + std::to_string(SsimWindowSide) + " x "
                   + std::to_string(SsimWindowSide) + " pixels";
    return std::nullopt;
}

} // namespace

Measure SsimMeasure()
{
    return Measure{
        .name = "ssim",
        .title = "SSIM",
        .always = false,
        .planes = true,
        .neighbours = false,
        .help = "SSIM of Y, U, V and All",
        .columns = {{"ssim_y"}, {"ssim_u"}, {"ssim_v"}, {"ssim_all"}},
        .statistics = {{"SSIM Y", "average", "average", "ssim_y"},
                       {"SSIM U", "average", "average", "ssim_u"},
                       {"SSIM V", "average", "average", "ssim_v"},
                       {"SSIM All", "average", "average", "ssim_all", "SSIM"},
                       {"SSIM All", "worst", "worst", "ssim_all", "worst"}},
        .rankStatistic = 3,
        .largerIsBetter = true,
        .rankingText = "SSIM average, largest",
        .rankingUnit = "",
        .bdQualities = {{"ssim-all", "SSIM All", 3, "mean"},
                        {"ssim-y", "SSIM Y", 0, "mean"},
                        {"ssim-u", "SSIM U", 1, "mean"},
                        {"ssim-v", "SSIM V", 2, "mean"}},
        .plots = {{"SSIM, all planes", "SSIM", SsimAll, false}},
        .caption = {{"SSIM", SsimAll, ""}},
        .problem = Problem,
        .start = PairByPair(MeasurePair),
        .pool = Pool,
    };
}

} // namespace kalvimo::batch
