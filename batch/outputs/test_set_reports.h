// What `kalvimo-compare run` writes of a test set: each source's deltas and
// the averages per class and over all sources, as a table, CSV, JSON and one
// report.
#pragma once

#include "test_set.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace kalvimo::batch {

struct TestSetOutcome {
    std::string file; // the test set's file, as given
    std::vector<SourceResult> sources;
    std::vector<AveragedDelta> averages;
};

void WriteTestSetTable(std::ostream& out, const TestSetOutcome& outcome);
// A row per source's delta ("source") and per average ("average", class
// "all" for every source).
void WriteTestSetCsv(std::ostream& out, const TestSetOutcome& outcome);
// The averages, and each source with the JSON a run on it alone writes.
void WriteTestSetJson(std::ostream& out, const TestSetOutcome& outcome);
void WriteTestSetReport(std::ostream& out, const TestSetOutcome& outcome);

} // namespace kalvimo::batch
