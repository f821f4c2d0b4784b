// The sets of encodings as rate–quality curves: each encoding's video bit
// rate against a measure's ranking statistic, and each set's Bjøntegaard
// deltas against the anchor (the first set).
#pragma once

#include "result.h"

#include <string>
#include <vector>

namespace kalvimo::batch {

struct CurvePoint {
    const EncodingResult* encoding;
    double rateKbps; // NaN where unknown
    double value;    // the quality's statistic as the outputs show it; NaN where not computed
};

// The quality m's curves use: the one --bd-quality picked, else m's first.
const BdQuality& CurveQuality(const BatchResult& result, const Measure& m);

// The encodings of set on m's quality, in the order given.
std::vector<CurvePoint> CurveOf(const BatchResult& result, const std::string& set, const Measure& m, const BdQuality& quality);

// Fills result.deltas for every set but the anchor and every measure turned
// on, with a warning for each delta that cannot be given.
void CompareSets(BatchResult& result);

// How the curves are drawn, in words for the outputs ("monotone cubic
// pieces", "a cubic polynomial"), and the option's word ("pchip", "cubic").
std::string MethodText(BdMethod method);
std::string MethodName(BdMethod method);

} // namespace kalvimo::batch
