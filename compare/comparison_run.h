// The comparison run behind "Сравнить".
#pragma once

#include "core/run_totals.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace kalvimo {

// The sums and maxima of the current or last run; zero at start.
extern RunTotals runTotals;

// The clips and values of the last run that the offset check stopped
// because another Разница matched clip 1 clearly better: pressing
// "Сравнить" again with the same runs as asked, since the user may mean it.
struct AdvisedRun {
    QString file1, file2;
    std::int64_t start, step, count, dist;
    bool operator==(const AdvisedRun&) const = default;
};
extern std::optional<AdvisedRun> advisedRun;

} // namespace kalvimo
