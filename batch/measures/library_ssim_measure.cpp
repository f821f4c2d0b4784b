// SSIM and MS-SSIM as the VMAF library's float_ssim and float_ms_ssim
// features compute them on the luma, in dB, -10 log10(1 - SSIM), clipped as
// the codec groups' test conditions ask. The AOM conditions take SSIM at
// full size; Netflix's let the library scale a large picture down first.
#include "measures.h"

#include "library_ssim.h"

namespace kalvimo::batch {
namespace {

// One table for both SSIM measures, so their values carry the same key and the same log name. That
// is why each names the other in sameLogAs.
const std::vector<LibraryColumn>& SsimColumns()
{
    static const std::vector<LibraryColumn> columns{{"float_ssim", "float_ssim", "SSIM dB"}};
    return columns;
}

const std::vector<LibraryColumn>& MsSsimColumns()
{
    static const std::vector<LibraryColumn> columns{{"float_ms_ssim", "float_ms_ssim", "MS-SSIM dB"}};
    return columns;
}

// The scale is a template parameter so that each setting becomes a plain function PlanesPairByPair
// can take, with nothing to carry along. 1 keeps the picture at full size, 0 leaves the scale to
// the library.
template <int Scale>
void MeasureSsim(const YuvView& a, const YuvView& b, const Executor& executor, double* slots)
{
    LibrarySsimOptions options;
    options.scale = Scale;
    options.db = true;
    // Two equal pictures have an SSIM of 1, and -10 log10(1 - 1) is infinite; one such pair would
    // make the mean over the encoding infinite too. An SSIM of 0.99 gives 20 dB.
    options.clipDb = true;
    slots[0] = ComputeLibrarySsim(a.plane[0], b.plane[0], options, executor);
}

// Reads the luma plane alone, as MeasureSsim does, so the chroma layout does not matter and
// MsSsimProblem has only the size to check.
void MeasureMsSsim(const YuvView& a, const YuvView& b, const Executor& executor, double* slots)
{
    slots[0] = ComputeLibraryMsSsim(a.plane[0], b.plane[0], true, true, executor);
}

// Serves both scales. One side below the minimum is enough to refuse the picture, however large
// the other is.
std::optional<std::string> SsimProblem(const YuvView& planes)
{
    // The automatic scale decimates only pictures of 384 lines and more,
    // which stay far above the window.
    if (planes.plane[0].width < LibrarySsimMinimumSide || planes.plane[0].height < LibrarySsimMinimumSide)
        return "its planes are " + PlanesText(planes) + ", and the VMAF library's SSIM needs pictures of at least " + std::to_string(LibrarySsimMinimumSide)
               + " x " + std::to_string(LibrarySsimMinimumSide) + " pixels";
    return std::nullopt;
}

// MS-SSIM also measures copies of the picture halved again and again, so it has a minimum side of
// its own instead of sharing SSIM's.
std::optional<std::string> MsSsimProblem(const YuvView& planes)
{
    if (planes.plane[0].width < LibraryMsSsimMinimumSide || planes.plane[0].height < LibraryMsSsimMinimumSide)
        return "its planes are " + PlanesText(planes) + ", and MS-SSIM needs pictures of at least " + std::to_string(LibraryMsSsimMinimumSide)
               + " x " + std::to_string(LibraryMsSsimMinimumSide) + " pixels";
    return std::nullopt;
}

// Builds both SSIM measures, which differ in name, title, help and scale. The name of the quality
// has to differ as well: FindBdQuality returns the first match, so with a shared name the second
// measure's curve could not be chosen.
template <int Scale>
Measure SsimMeasure()
{
    return Measure{
        .name = Scale == 1 ? "float-ssim" : "float-ssim-auto",
        .title = Scale == 1 ? "SSIM dB" : "SSIM dB (scaled)",
        .always = false,
        .planes = true,
        .neighbours = false,
        .help = Scale == 1 ? "SSIM of Y in dB as the VMAF library computes it at full size (AOM's test conditions)"
                           : "SSIM of Y in dB as the VMAF library computes it, a large picture scaled down first (Netflix's test conditions)",
        .columns = LibraryPairColumns(SsimColumns()),
        .statistics = LibraryStatistics(SsimColumns(), "SSIM dB"),
        .rankStatistic = 0,
        .largerIsBetter = true,
        .rankingText = "SSIM dB mean, largest",
        .rankingUnit = " dB",
        .bdQualities = {{Scale == 1 ? "float-ssim" : "float-ssim-auto", "SSIM dB", 0, "mean"}},
        .plots = {{"SSIM of Y in dB", "SSIM (dB)", 0, false}},
        .caption = {{"SSIM", 0, " dB"}},
        .problem = SsimProblem,
        .start = PlanesPairByPair(MeasureSsim<Scale>),
        .pool = [](const std::vector<const double*>& pairs) { return LibraryPool(pairs, 1); },
        .sameLogAs = Scale == 1 ? "float-ssim-auto" : "float-ssim",
    };
}

} // namespace

Measure LibrarySsimMeasure() { return SsimMeasure<1>(); }
Measure LibrarySsimScaledMeasure() { return SsimMeasure<0>(); }

// Has one column, so LibraryPool is asked for one and gives four values; statistic 0, used for the
// ranking and the curve, is the mean.
Measure MsSsimMeasure()
{
    return Measure{
        .name = "ms-ssim",
        .title = "MS-SSIM dB",
        .always = false,
        .planes = true,
        .neighbours = false,
        .help = "MS-SSIM of Y in dB as the VMAF library computes it",
        .columns = LibraryPairColumns(MsSsimColumns()),
        .statistics = LibraryStatistics(MsSsimColumns(), "MS-SSIM dB"),
        .rankStatistic = 0,
        .largerIsBetter = true,
        .rankingText = "MS-SSIM dB mean, largest",
        .rankingUnit = " dB",
        .bdQualities = {{"ms-ssim", "MS-SSIM dB", 0, "mean"}},
        .plots = {{"MS-SSIM of Y in dB", "MS-SSIM (dB)", 0, false}},
        .caption = {{"MS-SSIM", 0, " dB"}},
        .problem = MsSsimProblem,
        .start = PlanesPairByPair(MeasureMsSsim),
        .pool = [](const std::vector<const double*>& pairs) { return LibraryPool(pairs, 1); },
    };
}

} // namespace kalvimo::batch
