/*
 * Folds each frame's measures into running sums and maxima, then overwrites the sums with their
 * averages. Averaging must therefore come once, after the last frame: a second pass would divide
 * the averages again.
 */
#include "run_totals.h"

namespace kalvimo {
namespace {

// The maximum starts at 0 in a new RunTotals, so a negative value never moves it. A NaN fails the
// comparison too, yet makes the sum NaN.
void Accumulate(double& sum, double& maximum, double value)
{
    sum = static_cast<double>(static_cast<long double>(sum) + value);
    if (value > maximum)
        maximum = value;
}

double AverageOf(double sum, int count)
{
    return Truncate4(static_cast<double>(static_cast<long double>(sum) / count));
}

} // namespace

void AddToTotals(RunTotals& totals, const FrameResult& frame)
{
    Accumulate(totals.sumGeneral, totals.maxGeneral, frame.generalValue);
    Accumulate(totals.sumBright, totals.maxBright, frame.brightDiff);
    Accumulate(totals.sumRgb, totals.maxRgb, frame.rgbDiff);
    Accumulate(totals.sumCoinc, totals.maxCoinc, frame.coincPercent);
}

void AverageTotals(RunTotals& totals, int frameCount)
{
    if (frameCount < 1)
        return;
    totals.sumCoinc = AverageOf(totals.sumCoinc, frameCount);
    totals.sumRgb = AverageOf(totals.sumRgb, frameCount);
    totals.sumBright = AverageOf(totals.sumBright, frameCount);
    totals.sumGeneral = AverageOf(totals.sumGeneral, frameCount);
}

} // namespace kalvimo
