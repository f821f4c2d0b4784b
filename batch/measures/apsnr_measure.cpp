// PSNR as the VMAF library's psnr feature computes it for the codec groups'
// test conditions, per plane Y, Cb, Cr, and APSNR: the PSNR of each plane's
// squared errors summed over all pairs. The AOM conditions measure a deeper
// picture against 8-bit white scaled up and cap each PSNR where the summed
// error would fall below half a unit; Netflix's take the depth's own white
// and the library's default cap.
#include "measures.h"

#include "library_layout.h"
#include "library_psnr.h"

#include <cstdint>

namespace kalvimo::batch {
namespace {

// Per pair: the shown values, then what APSNR needs.
enum Slot { PsnrY, PsnrCb, PsnrCr, Sse, Samples = Sse + 3, Peak = Samples + 3, Slots };

const std::vector<LibraryColumn>& Columns()
{
    static const std::vector<LibraryColumn> columns{
        {"ctc_psnr_y", "psnr_y", "PSNR Y"}, {"ctc_psnr_cb", "psnr_cb", "PSNR Cb"}, {"ctc_psnr_cr", "psnr_cr", "PSNR Cr"}};
    return columns;
}

template <bool Aom>
void MeasurePair(const FrameView&, const PictureRows&, const YuvView* a, const YuvView* b, double* slots)
{
    LibraryPsnrOptions options;
    if (Aom) {
        options.reducedPeak = true;
        options.minSse = 0.5;
    }
    const LibraryPsnrResult r = ComputeLibraryPsnr(LibraryLayout(*a), LibraryLayout(*b), options);
    for (int p = 0; p < 3; ++p) {
        slots[PsnrY + p] = r.plane[p].psnr;
        // Exact in a double: a pair's sums stay far below 2^53.
        slots[Sse + p] = static_cast<double>(r.plane[p].sse);
        slots[Samples + p] = static_cast<double>(r.plane[p].samples);
    }
    slots[Peak] = LibraryPsnrPeak(a->plane[0].depth, options);
}

std::vector<double> Pool(const std::vector<const double*>& pairs)
{
    std::vector<double> pooled = LibraryPool(pairs, 3);
    for (int p = 0; p < 3; ++p) {
        std::uint64_t sse = 0, samples = 0;
        for (const double* pair : pairs) {
            sse += static_cast<std::uint64_t>(pair[Sse + p]);
            samples += static_cast<std::uint64_t>(pair[Samples + p]);
        }
        pooled.push_back(LibraryApsnr(sse, samples, static_cast<std::uint32_t>(pairs.back()[Peak])));
    }
    return pooled;
}

template <bool Aom>
Measure ApsnrMeasure()
{
    std::vector<Statistic> statistics = LibraryStatistics(Columns(), "PSNR Y dB");
    statistics.push_back(Statistic{"APSNR Y", "aggregate", "aggregate", "apsnr_y"});
    statistics.push_back(Statistic{"APSNR Cb", "aggregate", "aggregate", "apsnr_cb"});
    statistics.push_back(Statistic{"APSNR Cr", "aggregate", "aggregate", "apsnr_cr"});
    const std::size_t aggregate = statistics.size() - 3;
    return Measure{
        .name = Aom ? "apsnr" : "apsnr-nflx",
        .title = Aom ? "PSNR (AOM)" : "PSNR (Netflix)",
        .always = false,
        .planes = true,
        .neighbours = false,
        .help = Aom ? "PSNR of Y, Cb, Cr and APSNR as the AOM test conditions compute them (8-bit peak scaled up, capped)"
                    : "PSNR of Y, Cb, Cr and APSNR as Netflix's test conditions compute them",
        .columns = LibraryPairColumns(Columns(), Slots - 3),
        .statistics = statistics,
        .rankStatistic = 0,
        .largerIsBetter = true,
        .rankingText = "PSNR Y mean, largest",
        .rankingUnit = " dB",
        .bdQualities = {{Aom ? "apsnr-y" : "apsnr-nflx-y", "APSNR Y", aggregate, "aggregate"},
                        {Aom ? "apsnr-cb" : "apsnr-nflx-cb", "APSNR Cb", aggregate + 1, "aggregate"},
                        {Aom ? "apsnr-cr" : "apsnr-nflx-cr", "APSNR Cr", aggregate + 2, "aggregate"},
                        {Aom ? "ctc-psnr-y" : "nflx-psnr-y", "PSNR Y, mean", 0, "mean"}},
        .plots = {{"PSNR Y (test conditions)", "PSNR (dB)", PsnrY, false}},
        .caption = {{"PSNR Y", PsnrY, " dB"}},
        .problem = LibraryLayoutProblem,
        .start = PairByPair(MeasurePair<Aom>),
        .pool = Pool,
        .sameLogAs = Aom ? "apsnr-nflx" : "apsnr",
    };
}

} // namespace

Measure AomPsnrMeasure() { return ApsnrMeasure<true>(); }
Measure NetflixPsnrMeasure() { return ApsnrMeasure<false>(); }

} // namespace kalvimo::batch
