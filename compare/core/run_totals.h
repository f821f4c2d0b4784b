// The sums and maxima of one comparison run, and how they become its result.
#pragma once

#include "frame_measures.h"

namespace kalvimo {

// Sums while a run goes on; once it has completed, the sum fields hold the
// averages cut to four decimals. The maxima are taken over the frames' means
// and coincidences (the per-frame extremes enter no total).
struct RunTotals {
    double sumGeneral = 0;
    double sumBright = 0;
    double sumRgb = 0;
    double sumCoinc = 0;
    double maxGeneral = 0;
    double maxBright = 0;
    double maxRgb = 0;
    double maxCoinc = 0;
};

// Adds one frame: generalized, luminance, colour, coincidence, in this order.
// Each sum is formed in extended precision and stored; a maximum moves only to
// a strictly greater value.
void AddToTotals(RunTotals& totals, const FrameResult& frame);

// Turns the sums into averages over frameCount frames, each quotient stored as
// a double and then cut by Truncate4; the maxima stay. With frameCount below 1
// nothing was summed and the totals are left as they are.
void AverageTotals(RunTotals& totals, int frameCount);

} // namespace kalvimo
