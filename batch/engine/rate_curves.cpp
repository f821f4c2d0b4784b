/*
 * Compares each later set with the first by building both curves for a measure and handing them to
 * BjontegaardDelta. CompareSets reads the encodings' rates and statistics from the result, so
 * these must be filled before it is called. It appends to the result's warnings and deltas without
 * clearing them, so a second call would add the same entries again.
 */
#include "rate_curves.h"

#include <algorithm>

namespace kalvimo::batch {

const BdQuality& CurveQuality(const BatchResult& result, const Measure& m)
{
    // The names asked for form the outer loop, so their order decides when m has several of them.
    // Without a match the measure's first quality serves, which requires that it has one.
    for (const std::string& name : result.bdQualities)
        for (const BdQuality& q : m.bdQualities)
            if (name == q.name)
                return q;
    return m.bdQualities.front();
}

std::vector<CurvePoint> CurveOf(const BatchResult& result, const std::string& set, const Measure& m, const BdQuality& quality)
{
    std::vector<CurvePoint> curve;
    // Each point keeps a pointer into result.encodings, so the curve is valid only while that
    // vector stays unchanged.
    for (const EncodingResult& e : result.encodings)
        if (e.set == set)
            curve.push_back(CurvePoint{&e, e.bitrateKbps, StatisticOf(result, e, m, quality.statistic)});
    return curve;
}

void CompareSets(BatchResult& result)
{
    // Also guards the call to front() below, which needs at least one set.
    if (result.sets.empty())
        return;
    const std::string& anchor = result.sets.front();
    // The rates are those of the whole files (their packets over their
    // durations), the qualities those of the pairs compared.
    if (result.count || result.step > 1 || result.start > 0)
        result.warnings.push_back(warning::SampledCurves{result.start, result.step, result.count.value_or(-1)});
    // Quality rises along a curve: a value where smaller is better enters
    // negated. A point without a rate or value stays in, so that the delta
    // names it as the reason it cannot be given.
    const auto points = [&](const std::string& set, const Measure& m, const BdQuality& q) {
        std::vector<RatePoint> curve;
        for (const CurvePoint& p : CurveOf(result, set, m, q))
            curve.push_back(RatePoint{p.rateKbps, m.largerIsBetter ? p.value : -p.value});
        return curve;
    };
    for (std::size_t s = 1; s < result.sets.size(); ++s)
        for (const Measure* m : result.layout.On()) {
            const BdQuality& chosen = CurveQuality(result, *m);
            // The chosen quality goes first, then the others with the same pooling. The chosen one
            // is a reference into this same list, so comparing addresses is enough to avoid
            // listing it twice; the pooling is compared as text.
            std::vector<const BdQuality*> listed{&chosen};
            for (const BdQuality& q : m->bdQualities)
                if (&q != &chosen && std::string(q.pooling) == chosen.pooling)
                    listed.push_back(&q);
            for (const BdQuality* q : listed) {
                const std::string& set = result.sets[s];
                SetDelta d{set, anchor, m, q, BjontegaardDelta(points(anchor, *m, *q), points(set, *m, *q), result.bdMethod)};
                const BdDelta& delta = d.delta;
                // When both deltas are missing for the same reason, one warning covers them;
                // otherwise each missing one gets its own.
                if (!delta.ratePercent && !delta.quality && delta.rateReason == delta.qualityReason)
                    result.warnings.push_back(warning::NoDelta{set, anchor, q->label, "BD-rate and BD-quality", delta.rateReason});
                else {
                    if (!delta.ratePercent)
                        result.warnings.push_back(warning::NoDelta{set, anchor, q->label, "BD-rate", delta.rateReason});
                    if (!delta.quality)
                        result.warnings.push_back(warning::NoDelta{set, anchor, q->label, "BD-quality", delta.qualityReason});
                }
                // Moved only now, because delta refers into d and the warnings above read it.
                result.deltas.push_back(std::move(d));
            }
        }
}

std::string MethodText(BdMethod method)
{
    return method == BdMethod::Pchip ? "monotone cubic pieces" : "a cubic polynomial";
}

std::string MethodName(BdMethod method)
{
    return method == BdMethod::Pchip ? "pchip" : "cubic";
}

} // namespace kalvimo::batch
