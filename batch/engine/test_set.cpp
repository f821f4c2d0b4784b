/*
 * Builds the averages group by group, the classes first and all sources last. For each group one
 * pass gathers the distinct kinds of delta its sources give, and a second looks each kind up in
 * every one of those sources. The kinds are pointers into results, so nothing there may move or
 * change before the averages are returned.
 */
#include "test_set.h"

#include <algorithm>

namespace kalvimo::batch {

std::vector<AveragedDelta> AverageDeltas(const std::vector<SourceResult>& results)
{
    std::vector<std::string> groups;
    for (const SourceResult& r : results)
        if (!r.source->className.empty() && std::find(groups.begin(), groups.end(), r.source->className) == groups.end())
            groups.push_back(r.source->className);
    // Last, so that the overall averages follow the classes'; member takes the empty name as
    // matching every source.
    groups.push_back(""); // every source
    std::vector<AveragedDelta> averages;
    for (const std::string& group : groups) {
        const auto member = [&](const SourceResult& r) { return group.empty() || r.source->className == group; };
        // The deltas the class's sources give, each once, in order.
        std::vector<const SetDelta*> kinds;
        for (const SourceResult& r : results)
            if (member(r))
                for (const SetDelta& d : r.result.deltas)
                    if (std::none_of(kinds.begin(), kinds.end(), [&](const SetDelta* k) {
                            // The measure is not compared: the average takes it from the first
                            // delta of its kind.
                            return k->set == d.set && k->anchor == d.anchor && k->quality == d.quality;
                        }))
                        kinds.push_back(&d);
        for (const SetDelta* kind : kinds) {
            AveragedDelta a{group, kind->set, kind->anchor, kind->measure, kind->quality, std::nullopt, std::nullopt, 0, {}};
            double rates = 0, qualities = 0;
            int withQuality = 0;
            for (const SourceResult& r : results) {
                if (!member(r))
                    continue;
                const auto it = std::find_if(r.result.deltas.begin(), r.result.deltas.end(), [&](const SetDelta& d) {
                    return d.set == kind->set && d.anchor == kind->anchor && d.quality == kind->quality;
                });
                if (it == r.result.deltas.end()) {
                    a.leftOut.emplace_back(r.source->name, "it has no set '" + kind->set + "' against '" + kind->anchor + "'");
                    continue;
                }
                // Rate and quality are counted apart: with rates of -10, -20 and none, averaged is
                // 2, the mean -15, and the third source, though named in leftOut, can still add
                // its quality.
                if (it->delta.ratePercent) {
                    rates += *it->delta.ratePercent;
                    ++a.averaged;
                } else {
                    a.leftOut.emplace_back(r.source->name, it->delta.rateReason);
                }
                if (it->delta.quality) {
                    qualities += *it->delta.quality;
                    ++withQuality;
                }
            }
            // With no rate found the mean stays empty, which also avoids dividing by zero.
            if (a.averaged)
                a.ratePercent = rates / a.averaged;
            if (withQuality)
                a.bdQuality = qualities / withQuality;
            averages.push_back(std::move(a));
        }
    }
    return averages;
}

} // namespace kalvimo::batch
