/*
 * Looks up measure values in the flat arrays of a comparison's result, and orders encodings and
 * pairs by the measure that ranks. PairValue and StatisticOf find an index through the result's
 * layout, and Ranking and WorstPairs sort by what they return. Ranking hands out pointers into the
 * result's encodings, which must outlive them, while WorstPairs returns copies.
 */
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
        // NaN compares false with everything and would break the sort's ordering; infinity puts
        // the encoding last.
        if (std::isnan(value))
            return std::numeric_limits<double>::infinity();
        // Negated so that one ascending sort serves both directions: 40 and 35 become -40 and -35,
        // and 40 comes first.
        return by.largerIsBetter ? -value : value;
    };
    std::stable_sort(ranking.begin(), ranking.end(), [&](const EncodingResult* a, const EncodingResult* b) { return key(a) < key(b); });
    return ranking;
}

std::vector<PairResult> WorstPairs(const BatchResult& result, const EncodingResult& e, int count)
{
    const Measure& by = *FindMeasure(result.rankBy);
    if (count <= 0 || !result.layout.IsOn(by))
        return {};
    const std::size_t column = RankColumn(by);
    std::vector<const PairResult*> candidates;
    // Pairs without a value are left out before the sort, whose comparison needs real numbers.
    for (const PairResult& p : e.pairs)
        if (!std::isnan(PairValue(result, p, by, column)))
            candidates.push_back(&p);
    const auto worse = [&](const PairResult* a, const PairResult* b) {
        const double x = PairValue(result, *a, by, column), y = PairValue(result, *b, by, column);
        return by.largerIsBetter ? x < y : x > y;
    };
    const std::size_t kept = std::min(candidates.size(), static_cast<std::size_t>(count));
    // Stable: among equal values the pairs stay in source order.
    std::stable_sort(candidates.begin(), candidates.end(), worse);
    std::vector<PairResult> worst;
    for (std::size_t i = 0; i < kept; ++i)
        worst.push_back(*candidates[i]);
    return worst;
}

double PairValue(const BatchResult& result, const PairResult& pair, const Measure& m, std::size_t column)
{
    // Nothing is checked here: m must be turned on, as WorstPairs makes sure before it calls.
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
    // Entry k of measured belongs to the k-th measure turned on; an encoding with a shorter list
    // counts as not measured for the rest.
    for (std::size_t k = 0; k < on.size() && k < e.measured.size(); ++k)
        if (on[k] == &m)
            return e.measured[k];
    return false;
}

} // namespace kalvimo::batch
