// VMAF (model vmaf_v0.6.1) on the luma planes, as the VMAF library computes
// and pools it. Its motion feature compares each source frame with the next,
// so a pair's score comes once the next pair has been measured, and the
// pairs must be consecutive source frames.
#include "measures.h"

#include "vmaf.h"

#include <memory>

namespace kalvimo::batch {
namespace {

class VmafMeasurer final : public Measurer {
public:
    void Add(const FrameView&, const FrameView&, const YuvView* a, const YuvView* b, PairSink& sink) override
    {
        if (!m_meter)
            m_meter = std::make_unique<VmafMeter>(a->plane[0].width, a->plane[0].height, a->plane[0].depth);
        Store(m_meter->Add(a->plane[0], b->plane[0]), sink);
    }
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
        .consecutive = true,
        .help = "VMAF, model vmaf_v0.6.1 (0 to 100; with --step 1 only)",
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
