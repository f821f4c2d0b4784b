// A test set: many sources, each with its sets of encodings, in classes
// (by size or content, as a lab groups them). Every source is compared on
// its own; the sets' Bjøntegaard deltas are then averaged per class and
// over all sources, as codec groups average them: the arithmetic mean of
// the sources' deltas, a source whose curves give no number left out and
// named.
#pragma once

#include "comparison.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kalvimo::batch {

struct TestSource {
    std::string name;      // as the tables call it
    std::string className; // empty: in no class (then in the overall average only)
    ComparisonOptions options;
};

struct SourceResult {
    const TestSource* source;
    BatchResult result;
};

// The mean of one delta over the sources of a class (or all of them) that
// have its set and anchor.
struct AveragedDelta {
    std::string className; // empty: over every source
    std::string set, anchor;
    const Measure* measure;
    const BdQuality* quality;
    std::optional<double> ratePercent, bdQuality; // the means; nothing where no source has a number
    int averaged = 0;                            // sources with a BD-rate in the mean
    std::vector<std::pair<std::string, std::string>> leftOut; // source, why it has no BD-rate
};

// Every delta of the sources' results averaged per class (in the order
// the sources first name them) and then over all sources, each in the
// order the deltas first appear.
std::vector<AveragedDelta> AverageDeltas(const std::vector<SourceResult>& results);

} // namespace kalvimo::batch
