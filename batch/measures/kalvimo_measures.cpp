// Kalvimo's own measures, on the RGB pictures, summed as the window sums
// them (extended precision, averages cut to four decimals).
#include "measures.h"

#include "run_totals.h"

namespace kalvimo::batch {
namespace {

// The slots of a pair, in the order of the columns below.
enum Slot { General, Bright, BrightExtrem, Rgb, RgbExtrem, Coinc };

// Fills the pair's six slots from a single CompareFrame call. The two plane views are left unnamed
// because this measure works on the RGB pictures (planes is false below), so it must not count on
// them being there.
void MeasurePair(const FrameView& a, const PictureRows& b, const YuvView*, const YuvView*, double* slots)
{
    const FrameResult r = CompareFrame(a, b);
    slots[General] = r.generalValue;
    slots[Bright] = r.brightDiff;
    slots[BrightExtrem] = r.brightExtrem;
    slots[Rgb] = r.rgbDiff;
    slots[RgbExtrem] = r.rgbExtrem;
    slots[Coinc] = r.coincPercent;
}

// Puts each pair's slots back into a FrameResult, the reverse of MeasurePair, because AddToTotals
// takes results and not slots. A value added to one of the two functions has to be added to the
// other.
std::vector<double> Pool(const std::vector<const double*>& pairs)
{
    RunTotals t;
    for (const double* p : pairs) {
        FrameResult r;
        r.generalValue = p[General];
        r.brightDiff = p[Bright];
        r.brightExtrem = p[BrightExtrem];
        r.rgbDiff = p[Rgb];
        r.rgbExtrem = p[RgbExtrem];
        r.coincPercent = p[Coinc];
        AddToTotals(t, r);
    }
    // Works on the totals in place: from here on the sum fields hold averages, which is why
    // sumGeneral is returned as an average below.
    AverageTotals(t, static_cast<int>(pairs.size()));
    // The order must be that of the statistics declared below, since a statistic is found by its
    // index alone: t.maxRgb at index 5 is the sixth entry, the colour maximum.
    return {t.sumGeneral, t.maxGeneral, t.sumBright, t.maxBright, t.sumRgb, t.maxRgb, t.sumCoinc, t.maxCoinc};
}

} // namespace

// The column and statistic indices below go by position, so reordering either list changes what is
// ranked and plotted. The problem function is null, as this measure has no limits of its own on
// the planes; whoever calls it has to test for that first.
Measure KalvimoMeasures()
{
    constexpr Format K = Format::Kalvimo, P = Format::KalvimoPercent;
    return Measure{
        .name = GeneralizedMeasure,
        .title = "Kalvimo's measures",
        .always = true,
        .planes = false,
        .neighbours = false,
        .help = "",
        .columns = {{"generalized", "generalized", K},
                    {"luminance", "luminance", K},
                    {"luminance_extreme", "lum. extreme", K},
                    {"colour", "colour", K},
                    {"colour_extreme", "col. extreme", K},
                    {"coincidence_percent", "coincidence", P}},
        // The maxima are those of the pairs' means and coincidences.
        .statistics = {{"generalized", "average", "average", "generalized", "generalized", K},
                       {"generalized", "maximum", "maximum", "generalized", "max", K},
                       {"luminance", "average", "average", "luminance", "luminance", K},
                       {"luminance", "maximum", "maximum", "luminance", "max", K},
                       {"colour", "average", "average", "colour", "colour", K},
                       {"colour", "maximum", "maximum", "colour", "max", K},
                       {"coincidence", "average", "average", "coincidence_percent", "coincidence", P},
                       {"coincidence", "maximum", "maximum", "coincidence_percent", "max", P}},
        .rankStatistic = 0,
        .largerIsBetter = false,
        .rankingText = "generalized average, smallest",
        .rankingUnit = "",
        .bdQualities = {{"generalized", "generalized average", 0, "mean"}},
        .plots = {{"Generalized value", "generalized (0 to 1000)", General, true},
                  {"Luminance difference", "luminance (0 to 1000)", Bright, true},
                  {"Colour difference", "colour (0 to 1000)", Rgb, true},
                  {"Identical pixels", "coincidence (%)", Coinc, false}},
        .caption = {{"generalized", General, ""}, {"luminance", Bright, ""}, {"colour", Rgb, ""}, {"coincidence", Coinc, "%"}},
        .problem = nullptr,
        .start = PairByPair(MeasurePair),
        .pool = Pool,
    };
}

} // namespace kalvimo::batch
