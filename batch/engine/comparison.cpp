// The comparison's routes: a whole run, a part of one (--part), and the
// parts joined (merge). Each is the same pipeline: plan, pair the segments,
// join them, conclude; a run that cannot be split is one segment.
#include "comparison.h"

#include "stages.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace kalvimo::batch {
namespace {

// The source frame before which the pairing ends, by the clips' lengths:
// the source's end, and without --count also where every encoding has
// ended (with --count a partner missing is skipped or an error, and the
// pairing goes on).
std::int64_t PairingEnd(const ComparisonPlan& plan, const std::vector<StartPointsOf>& points)
{
    const auto frames = [](const StartPointsOf& p) { return static_cast<std::int64_t>(p->timestamps.size()); };
    const std::int64_t sourceFrames = frames(points.front());
    if (plan.described.count)
        return sourceFrames;
    std::int64_t reach = std::numeric_limits<std::int64_t>::min();
    for (std::size_t k = 0; k + 1 < points.size(); ++k)
        reach = std::max(reach, frames(points[k + 1]) - plan.OffsetAt(k, sourceFrames - 1));
    return std::min(sourceFrames, reach);
}

// The sampled source frames the pairing of jobs goes through (the
// progress's total): known with --count and no --skip-missing (every pair
// is made, or the run stops with an error), else from the clips' lengths
// (points: every clip's, the source's first; nullptr where not read).
std::optional<std::int64_t> SampledTotal(const ComparisonPlan& plan, const std::vector<StartPointsOf>* points,
                                         const std::vector<const SegmentJob*>& jobs)
{
    const BatchResult& d = plan.described;
    std::int64_t end = std::numeric_limits<std::int64_t>::max();
    if (d.count)
        end = d.start + d.step * *d.count; // within 2^62: each is at most 10^9
    if (points)
        end = std::min(end, PairingEnd(plan, *points));
    else if (!d.count || plan.options.skipMissing)
        return std::nullopt;
    const auto sampledBefore = [&](std::int64_t f) {
        f = std::min(f, end);
        return f <= d.start ? 0 : (f - d.start + d.step - 1) / d.step;
    };
    std::int64_t total = 0;
    for (const SegmentJob* job : jobs)
        total += sampledBefore(job->end) - sampledBefore(job->first);
    return total;
}

// The segments' progress summed into the comparison's, told to report one
// call at a time whichever worker's segment moved on.
class ProgressSum {
public:
    ProgressSum(const ProgressReport& report, std::optional<std::int64_t> total, std::size_t segments)
        : m_report(report), m_total(total), m_done(segments, 0)
    {
    }

    // What segment s's pairing tells (its sampled frames gone through so
    // far), on its worker's thread; nothing without a report.
    std::function<void(std::int64_t)> Of(std::size_t s)
    {
        if (!m_report)
            return {};
        return [this, s](std::int64_t done) {
            const std::lock_guard lock(m_mutex);
            m_sum += done - m_done[s];
            m_done[s] = done;
            m_report(ComparisonProgress{m_sum, m_total});
        };
    }

private:
    const ProgressReport& m_report;
    const std::optional<std::int64_t> m_total;
    std::mutex m_mutex;
    std::vector<std::int64_t> m_done; // by segment
    std::int64_t m_sum = 0;
};

// The comparison split into segments paired by `workers` at once; nothing
// when the clips make one segment, or when the segments disagree with a run
// from the start.
std::optional<BatchResult> CompareInSegments(const ComparisonPlan& plan, const std::vector<StartPointsOf>& points, int workers,
                                             const Executor& executor, const ProgressReport& progress)
{
    // A few segments a worker evens out their lengths; more only cost
    // decoders' starts.
    const std::vector<SegmentJob> jobs = SplitComparison(plan, points, 4 * static_cast<std::int64_t>(workers));
    if (jobs.empty())
        return std::nullopt;
    std::vector<const SegmentJob*> all;
    for (const SegmentJob& job : jobs)
        all.push_back(&job);
    ProgressSum sum(progress, SampledTotal(plan, &points, all), jobs.size());
    std::vector<SegmentOutcome> outcomes(jobs.size());
    executor.ForEach(
        jobs.size(), [&](std::size_t s) { outcomes[s] = PairSegment(plan, jobs[s], executor, sum.Of(s)); }, {}, workers);
    try {
        return JoinSegments(plan, jobs, outcomes);
    } catch (const SegmentsDisagree&) {
        return std::nullopt;
    }
}

// The whole comparison as one segment, each clip read from its start.
BatchResult CompareWhole(const ComparisonPlan& plan, const std::vector<StartPointsOf>* points, const Executor& executor,
                         const ProgressReport& progress)
{
    const std::vector<SegmentJob> whole{WholeJob(plan.options.encodings.size())};
    ProgressSum sum(progress, SampledTotal(plan, points, {&whole.front()}), 1);
    std::vector<SegmentOutcome> outcomes{PairSegment(plan, whole.front(), executor, sum.Of(0))};
    return JoinSegments(plan, whole, outcomes);
}

} // namespace

BatchResult Compare(const ComparisonOptions& options, const Executor& executor, const ProgressReport& progress)
{
    const ComparisonPlan plan = PlanComparison(options, executor);
    const int workers = SegmentWorkers(options, executor);
    // The clips' packets: where segments can begin, and how long the clips
    // are, which a progress without --count needs for its total (reading
    // them costs little beside decoding every frame).
    std::optional<std::vector<StartPointsOf>> points;
    if (workers > 1 || (progress && (!options.count || options.skipMissing)))
        points = ScanClips(options, executor);
    if (workers > 1 && points)
        if (auto joined = CompareInSegments(plan, *points, workers, executor, progress))
            return std::move(*joined);
    return CompareWhole(plan, points ? &*points : nullptr, executor, progress);
}

ShareOutcome CompareShare(const ComparisonOptions& options, int share, int shares, const Executor& executor, const ProgressReport& progress)
{
    const ComparisonPlan plan = PlanComparison(options, executor);
    ShareOutcome out;
    out.found = plan.found;
    const auto points = ScanClips(options, executor);
    if (points)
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
    std::vector<const SegmentJob*> compared;
    for (const std::size_t i : out.indices)
        compared.push_back(&out.jobs[i]);
    ProgressSum sum(progress, SampledTotal(plan, points ? &*points : nullptr, compared), out.indices.size());
    executor.ForEach(
        out.indices.size(), [&](std::size_t i) { out.outcomes[i] = PairSegment(plan, out.jobs[out.indices[i]], executor, sum.Of(i)); }, {},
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
            ProgressSum whole(progress, SampledTotal(plan, points ? &*points : nullptr, {&out.jobs[0]}), 1);
            out.outcomes.push_back(PairSegment(plan, out.jobs[0], executor, whole.Of(0)));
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
