// VMAF (model vmaf_v0.6.1) on the luma planes, as the VMAF library computes
// and pools it. Its motion feature compares each source frame with the ones
// before and after it, so a pair's score comes once the next source frame
// has been read.
#include "measures.h"

#include "vmaf.h"

#include <memory>

namespace kalvimo::batch {
namespace {

// Every source frame the comparison reads goes to the meter, so that each
// pair's motion comes from its source frame's own neighbours, as in a run
// over the whole clip, whatever the sampling.
class VmafMeasurer final : public Measurer {
public:
    void SourceFrame(std::int64_t frame, const YuvView& planes, PairSink& sink) override
    {
        const PlaneView& luma = planes.plane[0];
        if (!m_meter && luma.width >= VmafMinimumSide && luma.height >= VmafMinimumSide)
            m_meter = std::make_unique<VmafMeter>(luma.width, luma.height, luma.depth);
        if (m_meter)
            Store(m_meter->Reference(frame, luma), sink);
    }
    void Add(const FrameView&, const FrameView&, const YuvView* a, const YuvView* b, PairSink&) override { m_meter->Pair(a->plane[0], b->plane[0]); }
    void End(PairSink& sink) override
    {
        if (m_meter)
            Store(m_meter->Finish(), sink);
    }

private:
    static void Store(const std::optional<VmafFrameScore>& score, PairSink& sink)
    {
        if (score)
            sink.Slots(static_cast<std::size_t>(score->index))[0] = score->vmaf;
    }

    std::unique_ptr<VmafMeter> m_meter;
};

std::vector<double> Pool(const std::vector<const double*>& pairs)
{
    VmafPool pool;
    for (const double* p : pairs)
        pool.Add(p[0]);
    const VmafPooled pooled = pool.Result();
    return {pooled.mean, pooled.harmonicMean, pooled.min};
}

std::optional<std::string> Problem(const YuvView& planes)
{
    if (planes.plane[0].width < VmafMinimumSide || planes.plane[0].height < VmafMinimumSide)
        return "its planes are " + PlanesText(planes) + ", and VMAF needs pictures of at least " + std::to_string(VmafMinimumSide) + " x "
               + std::to_string(VmafMinimumSide) + " pixels";
    return std::nullopt;
}

} // namespace

Measure VmafMeasure()
{
    return Measure{
        .name = "vmaf",
        .title = "VMAF",
        .always = false,
        .planes = true,
        .neighbours = true,
        .help = "VMAF, model vmaf_v0.6.1 (0 to 100), also of sampled pairs",
        .columns = {{"vmaf"}},
        .statistics = {{"VMAF", "average", "average", "vmaf", "VMAF"},
                       {"VMAF", "harmonic mean", "average", "vmaf_harmonic_mean", "harmonic"},
                       {"VMAF", "worst", "average", "vmaf_min", "worst"}},
        .rankStatistic = 0,
        .largerIsBetter = true,
        .rankingText = "VMAF average, largest",
        .rankingUnit = "",
        .plots = {{"VMAF", "VMAF (0 to 100)", 0, true}},
        .caption = {{"VMAF", 0, ""}},
        .problem = Problem,
        .start = [] { return std::make_unique<VmafMeasurer>(); },
        .pool = Pool,
    };
}

} // namespace kalvimo::batch
