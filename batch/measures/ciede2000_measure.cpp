// CIEDE2000 as the VMAF library's ciede feature computes it: the colour
// difference of the pair's pixels in CIE Lab, pooled into a score on the
// library's scale (larger: closer).
#include "measures.h"

#include "ciede2000.h"
#include "library_layout.h"

namespace kalvimo::batch {
namespace {

const std::vector<LibraryColumn>& Columns()
{
    static const std::vector<LibraryColumn> columns{{"ciede2000", "ciede2000", "CIEDE2000"}};
    return columns;
}

void MeasurePair(const YuvView& a, const YuvView& b, const Executor& executor, double* slots)
{
    slots[0] = ComputeCiede2000(LibraryLayout(a), LibraryLayout(b), executor);
}

} // namespace

Measure Ciede2000Measure()
{
    return Measure{
        .name = "ciede2000",
        .title = "CIEDE2000",
        .always = false,
        .planes = true,
        .neighbours = false,
        .help = "CIEDE2000 colour difference as the VMAF library scores it (larger: closer)",
        .columns = LibraryPairColumns(Columns()),
        .statistics = LibraryStatistics(Columns(), "CIEDE2000"),
        .rankStatistic = 0,
        .largerIsBetter = true,
        .rankingText = "CIEDE2000 mean, largest",
        .rankingUnit = "",
        .bdQualities = {{"ciede2000", "CIEDE2000", 0, "mean"}},
        .plots = {{"CIEDE2000", "CIEDE2000 score", 0, false}},
        .caption = {{"CIEDE2000", 0, ""}},
        .problem = LibraryLayoutProblem,
        .start = PlanesPairByPair(MeasurePair),
        .pool = [](const std::vector<const double*>& pairs) { return LibraryPool(pairs, 1); },
    };
}

} // namespace kalvimo::batch
