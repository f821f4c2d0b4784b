#include "rate_curves.h"

#include <algorithm>

namespace kalvimo::batch {

std::vector<CurvePoint> CurveOf(const BatchResult& result, const std::string& set, const Measure& m)
{
    std::vector<CurvePoint> curve;
    for (const EncodingResult& e : result.encodings)
        if (e.set == set)
            curve.push_back(CurvePoint{&e, e.bitrateKbps, StatisticOf(result, e, m, m.rankStatistic)});
    return curve;
}

void CompareSets(BatchResult& result)
{
    if (result.sets.empty())
        return;
    const std::string& anchor = result.sets.front();
    // Quality rises along a curve: a value where smaller is better enters
    // negated. A point without a rate or value stays in, so that the delta
    // names it as the reason it cannot be given.
    const auto points = [&](const std::string& set, const Measure& m) {
        std::vector<RatePoint> curve;
        for (const CurvePoint& p : CurveOf(result, set, m))
            curve.push_back(RatePoint{p.rateKbps, m.largerIsBetter ? p.value : -p.value});
        return curve;
    };
    for (std::size_t s = 1; s < result.sets.size(); ++s)
        for (const Measure* m : result.layout.On()) {
            const std::string& set = result.sets[s];
            SetDelta d{set, anchor, m, BjontegaardDelta(points(anchor, *m), points(set, *m), result.bdMethod)};
            const BdDelta& delta = d.delta;
            if (!delta.ratePercent && !delta.quality && delta.rateReason == delta.qualityReason)
                result.warnings.push_back(warning::NoDelta{set, anchor, QualityName(*m), "BD-rate and BD-quality", delta.rateReason});
            else {
                if (!delta.ratePercent)
                    result.warnings.push_back(warning::NoDelta{set, anchor, QualityName(*m), "BD-rate", delta.rateReason});
                if (!delta.quality)
                    result.warnings.push_back(warning::NoDelta{set, anchor, QualityName(*m), "BD-quality", delta.qualityReason});
            }
            result.deltas.push_back(std::move(d));
        }
}

std::string QualityName(const Measure& m)
{
    const std::string text = m.rankingText;
    return text.substr(0, text.find(','));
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
