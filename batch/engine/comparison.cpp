// The comparison's routes: a whole run, a part of one (--part), and the
// parts joined (merge). Each is the same pipeline: plan, pair the segments,
// join them, conclude; a run that cannot be split is one segment.
#include "comparison.h"

#include "stages.h"

#include <algorithm>

namespace kalvimo::batch {
namespace {

// The comparison split into segments paired by `workers` at once; nothing
// when the clips cannot be read in stretches (or make one segment), or when
// the segments disagree with a run from the start.
std::optional<BatchResult> CompareInSegments(const ComparisonPlan& plan, int workers, const Executor& executor,
                                             const std::function<void(std::int64_t)>& progress)
{
    const auto points = ScanClips(plan.options, executor);
    if (!points)
        return std::nullopt;
    // A few segments a worker evens out their lengths; more only cost
    // decoders' starts.
    const std::vector<SegmentJob> jobs = SplitComparison(plan, *points, 4 * static_cast<std::int64_t>(workers));
    if (jobs.empty())
        return std::nullopt;
    std::vector<SegmentOutcome> outcomes(jobs.size());
    std::int64_t done = 0;
    executor.ForEach(
        jobs.size(), [&](std::size_t s) { outcomes[s] = PairSegment(plan, jobs[s], executor); },
        [&](std::size_t s) {
            done += outcomes[s].sampledDone;
            if (progress)
                progress(done);
        },
        workers);
    try {
        return JoinSegments(plan, jobs, outcomes);
    } catch (const SegmentsDisagree&) {
        return std::nullopt;
    }
}

} // namespace

BatchResult Compare(const ComparisonOptions& options, const Executor& executor, const std::function<void(std::int64_t)>& progress)
{
    const ComparisonPlan plan = PlanComparison(options, executor);
    const int workers = SegmentWorkers(options, executor);
    if (workers > 1)
        if (auto joined = CompareInSegments(plan, workers, executor, progress))
            return std::move(*joined);
    const std::vector<SegmentJob> whole{WholeJob(options.encodings.size())};
    std::vector<SegmentOutcome> outcomes{PairSegment(plan, whole.front(), executor, progress)};
    return JoinSegments(plan, whole, outcomes);
}

ShareOutcome CompareShare(const ComparisonOptions& options, int share, int shares, const Executor& executor)
{
    const ComparisonPlan plan = PlanComparison(options, executor);
    ShareOutcome out;
    out.found = plan.found;
    if (const auto points = ScanClips(options, executor))
        out.jobs = SplitComparison(plan, *points, 0);
    // Shares of the source's frames, each of the segments that begin in it.
    std::int64_t frames = 0;
    for (const SegmentJob& job : out.jobs)
        frames = std::max(frames, job.final ? static_cast<std::int64_t>(job.source.points->timestamps.size()) : job.end);
    for (std::size_t i = 0; i < out.jobs.size(); ++i) {
        const std::int64_t from = out.jobs[i].first - out.jobs.front().first, total = frames - out.jobs.front().first;
        if (from * shares / std::max<std::int64_t>(total, 1) == share)
            out.indices.push_back(i);
    }
    out.outcomes.resize(out.indices.size());
    executor.ForEach(
        out.indices.size(), [&](std::size_t i) { out.outcomes[i] = PairSegment(plan, out.jobs[out.indices[i]], executor); }, {},
        SegmentWorkers(options, executor));
    bool lost = std::any_of(out.outcomes.begin(), out.outcomes.end(), [](const SegmentOutcome& o) { return o.numberingLost; });
    // Where the share's segments hand over, among themselves and to the next
    // share's first (whose openings this share decodes itself), as a run
    // joined in one place checks.
    for (std::size_t i = 1; i < out.outcomes.size() && !lost; ++i)
        lost = !HandsOver(out.outcomes[i - 1].ends, out.outcomes[i].ends);
    if (!lost && !out.indices.empty() && out.indices.back() + 1 < out.jobs.size() && !out.outcomes.back().error) {
        try {
            lost = !HandsOver(out.outcomes.back().ends, OpeningsOf(options, out.jobs[out.indices.back() + 1]));
        } catch (const media::MediaError&) {
            lost = true; // (NumberingLost among them)
        }
    }
    // Not split, or a clip that its stretches cannot vouch for: the whole
    // comparison is one segment, by the first share (or by every share
    // that met such a clip, each with the same result).
    if (out.jobs.empty() || lost) {
        out.whole = true;
        out.jobs = {WholeJob(options.encodings.size())};
        out.indices.clear();
        out.outcomes.clear();
        if (share == 0 || lost) {
            out.indices = {0};
            out.outcomes.push_back(PairSegment(plan, out.jobs[0], executor));
        }
    }
    for (SegmentJob& job : out.jobs) {
        job.source = {};
        job.encodings.assign(job.encodings.size(), {});
    }
    return out;
}

BatchResult JoinShares(const ComparisonOptions& options, const std::vector<std::vector<OffsetStretch>>& found, const std::vector<SegmentJob>& jobs,
                       std::vector<SegmentOutcome>& outcomes)
{
    const ComparisonPlan plan = PlanWithOffsets(options, found);
    try {
        return JoinSegments(plan, jobs, outcomes);
    } catch (const SegmentsDisagree&) {
        throw BatchError(ExitUnreadableClip, "the shares' pairs are not those of one comparison over the whole (a clip's frames "
                                             "are not where its timestamps put them); compare the clips without --part");
    }
}

} // namespace kalvimo::batch
