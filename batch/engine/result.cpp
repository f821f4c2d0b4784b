#include "result.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kalvimo::batch {

std::vector<const EncodingResult*> Ranking(const BatchResult& result)
{
    std::vector<const EncodingResult*> ranking;
    for (const EncodingResult& e : result.encodings)
        if (e.ranked)
            ranking.push_back(&e);
    const Measure& by = *FindMeasure(result.rankBy);
    const auto key = [&](const EncodingResult* e) {
        const double value = StatisticOf(result, *e, by, by.rankStatistic);
        if (std::isnan(value))
            return std::numeric_limits<double>::infinity();
        return by.largerIsBetter ? -value : value;
    };
    std::stable_sort(ranking.begin(), ranking.end(), [&](const EncodingResult* a, const EncodingResult* b) { return key(a) < key(b); });
    return ranking;
}

double PairValue(const BatchResult& result, const PairResult& pair, const Measure& m, std::size_t column)
{
    return pair.values[result.layout.Offset(m) + column];
}

double StatisticOf(const BatchResult& result, const EncodingResult& e, const Measure& m, std::size_t statistic)
{
    if (e.statistics.empty() || !result.layout.IsOn(m))
        return std::numeric_limits<double>::quiet_NaN();
    return e.statistics[result.layout.StatisticOffset(m) + statistic];
}

bool Measured(const BatchResult& result, const EncodingResult& e, const Measure& m)
{
    const auto& on = result.layout.On();
    for (std::size_t k = 0; k < on.size() && k < e.measured.size(); ++k)
        if (on[k] == &m)
            return e.measured[k];
    return false;
}

} // namespace kalvimo::batch
