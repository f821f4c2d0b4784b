// PSNR-HVS as the VMAF library's psnr_hvs feature computes it: PSNR of the
// 8 x 8 DCT coefficients weighted by the eye's contrast sensitivity, per
// plane and combined.
#include "measures.h"

#include "library_layout.h"
#include "psnr_hvs.h"

namespace kalvimo::batch {
namespace {

// Builds both the pair columns and the statistics from one table of four entries, combined first,
// then Y, Cb and Cr. MeasurePair converts a pair's two views to the library's layout and fills
// four slots in that same order, which the pool step then reduces over the pairs. Table order,
// slot order and the pool's count of 4 have to change together.
const std::vector<LibraryColumn>& Columns()
{
    static const std::vector<LibraryColumn> columns{{"psnr_hvs", "psnr_hvs", "PSNR-HVS"},
                                                    {"psnr_hvs_y", "psnr_hvs_y", "PSNR-HVS Y"},
                                                    {"psnr_hvs_cb", "psnr_hvs_cb", "PSNR-HVS Cb"},
                                                    {"psnr_hvs_cr", "psnr_hvs_cr", "PSNR-HVS Cr"}};
    return columns;
}

void MeasurePair(const YuvView& a, const YuvView& b, const Executor& executor, double* slots)
{
    const PsnrHvsResult r = ComputePsnrHvs(LibraryLayout(a), LibraryLayout(b), executor);
    // Combined goes first because the plot and the caption read slot 0.
    slots[0] = r.combined;
    slots[1] = r.y;
    slots[2] = r.cb;
    slots[3] = r.cr;
}

std::optional<std::string> Problem(const YuvView& planes)
{
    // Tested before the conversion below, so LibraryLayout here gets only planes that passed.
    if (auto layout = LibraryLayoutProblem(planes))
        return layout;
    const YuvView view = LibraryLayout(planes);
    bool blocks = true;
    // One small plane refuses the picture: 7 x 7 chroma fails even beside 14 x 14 luma.
    for (const PlaneView& p : view.plane)
        blocks = blocks && p.width >= 8 && p.height >= 8;
    if (!CanMeasurePsnrHvs(view) || !blocks)
        return "its planes are " + PlanesText(planes) + ", and PSNR-HVS needs three planes of at least 8 x 8 samples of 8 to 12 bits";
    return std::nullopt;
}

} // namespace

Measure PsnrHvsMeasure()
{
    // The bdQualities numbers index statistics, not slots: Y is slot 1 but statistic 4.
    return Measure{
        .name = "psnr-hvs",
        .title = "PSNR-HVS",
        .always = false,
        .planes = true,
        .neighbours = false,
        .help = "PSNR-HVS of Y, Cb, Cr and combined, as the VMAF library computes it (dB)",
        .columns = LibraryPairColumns(Columns()),
        .statistics = LibraryStatistics(Columns(), "PSNR-HVS dB"),
        .rankStatistic = 0,
        .largerIsBetter = true,
        .rankingText = "PSNR-HVS mean, largest",
        .rankingUnit = " dB",
        .bdQualities = {{"psnr-hvs", "PSNR-HVS", 0, "mean"}, {"psnr-hvs-y", "PSNR-HVS Y", 4, "mean"}},
        .plots = {{"PSNR-HVS", "PSNR-HVS (dB)", 0, false}},
        .caption = {{"PSNR-HVS", 0, " dB"}},
        .problem = Problem,
        .start = PlanesPairByPair(MeasurePair),
        .pool = [](const std::vector<const double*>& pairs) { return LibraryPool(pairs, 4); },
    };
}

} // namespace kalvimo::batch
