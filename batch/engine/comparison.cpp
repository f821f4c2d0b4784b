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
    ProgressSum(const ProgressReport& report, std::optional<std::int64_t> total, std::size_t segments,
                std::optional<std::size_t> encodings = std::nullopt)
        : m_report(report), m_total(total), m_encodings(encodings), m_done(segments, 0)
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
            m_report(ComparisonProgress{m_sum, m_total, m_encodings});
        };
    }

private:
    const ProgressReport& m_report;
    const std::optional<std::int64_t> m_total;
    const std::optional<std::size_t> m_encodings;
    std::mutex m_mutex;
    std::vector<std::int64_t> m_done; // by segment
    std::int64_t m_sum = 0;
};

// Which of `shares` shares of the source's frames each segment goes to:
// the share its first frame lies in.
std::vector<int> TimelineShares(const std::vector<SegmentJob>& jobs, int shares)
{
    std::vector<int> of(jobs.size(), 0);
    if (jobs.size() < 2)
        return of;
    std::int64_t frames = 0;
    for (const SegmentJob& job : jobs)
        frames = std::max(frames, job.final ? static_cast<std::int64_t>(job.source.points->timestamps.size()) : job.end);
    const std::int64_t total = std::max<std::int64_t>(frames - jobs.front().first, 1);
    for (std::size_t i = 0; i < jobs.size(); ++i)
        of[i] = static_cast<int>((jobs[i].first - jobs.front().first) * shares / total);
    return of;
}

// How many of `shares` shares of the segments get any.
int BusyShares(const std::vector<SegmentJob>& jobs, int shares)
{
    std::vector<int> of = TimelineShares(jobs, shares);
    of.erase(std::unique(of.begin(), of.end()), of.end());
    return static_cast<int>(of.size());
}

// The first of `shares` shares that group j of `groups` has: the shares
// are dealt to the groups in turn, at least one each (groups <= shares).
int FirstShareOf(int j, int groups, int shares)
{
    return static_cast<int>((static_cast<std::int64_t>(j) * shares + groups - 1) / groups);
}

// Why the encodings cannot be shared out exactly (empty when they can,
// with the pairs every encoding makes in `pairs`): a share's pairs must not
// depend on the encodings other shares compare, so every encoding must pair
// the same source frames, as the clips' lengths foretell.
std::string NotByEncodings(const ComparisonPlan& plan, const std::vector<StartPointsOf>* points, std::vector<ForetoldPair>& pairs)
{
    if (plan.options.encodings.size() < 2)
        return "there is one encoding only";
    if (plan.described.distAuto)
        return "with --dist auto each encoding's offsets decide which source frames it pairs";
    if (!points)
        return "the clips' lengths cannot be read from their packets";
    pairs = ForetoldPairs(plan, *points->front(), *(*points)[1], 0);
    for (std::size_t k = 1; k < plan.options.encodings.size(); ++k)
        if (ForetoldPairs(plan, *points->front(), *(*points)[k + 1], k) != pairs)
            return "the encodings do not all pair the same source frames (their lengths differ)";
    return {};
}

// Whether a share's segments paired, for each of its encodings, the
// foretold pairs of source frames [from, end), and met no error.
bool AsForetold(const std::vector<SegmentOutcome>& outcomes, const std::vector<ForetoldPair>& foretold, std::int64_t from, std::int64_t end)
{
    std::vector<ForetoldPair> expected;
    for (const ForetoldPair& p : foretold)
        if (p.sourceFrame >= from && p.sourceFrame < end)
            expected.push_back(p);
    if (outcomes.empty() || std::any_of(outcomes.begin(), outcomes.end(), [](const SegmentOutcome& o) { return o.error || o.numberingLost; }))
        return false;
    for (std::size_t k = 0; k < outcomes.front().result.encodings.size(); ++k) {
        std::vector<ForetoldPair> paired;
        for (const SegmentOutcome& o : outcomes)
            for (const PairResult& p : o.result.encodings[k].pairs)
                paired.push_back(ForetoldPair{p.sourceFrame, p.encodedFrame});
        if (paired != expected)
            return false;
    }
    return true;
}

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
    const std::size_t encodings = options.encodings.size();
    ShareOutcome out;
    out.found = plan.found;
    out.encodingsTo = encodings;
    const auto points = ScanClips(options, executor);
    if (points)
        out.jobs = SplitComparison(plan, *points, 0);
    // Encodings shared out in groups where the segments alone leave shares
    // empty: as many groups as keep the most shares busy, the fewest of
    // those (each group decodes the source again).
    std::vector<ForetoldPair> foretold;
    if ((out.jobs.empty() ? 1 : BusyShares(out.jobs, shares)) < shares) {
        out.notByEncodings = NotByEncodings(plan, points ? &*points : nullptr, foretold);
        if (out.notByEncodings.empty()) {
            const std::vector<SegmentJob> units = out.jobs.empty() ? std::vector{WholeJob(encodings)} : out.jobs;
            int busiest = 0;
            for (int groups = 1; groups <= std::min<std::int64_t>(shares, static_cast<std::int64_t>(encodings)); ++groups) {
                int busy = 0;
                for (int j = 0; j < groups; ++j)
                    busy += BusyShares(units, FirstShareOf(j + 1, groups, shares) - FirstShareOf(j, groups, shares));
                if (busy > busiest) {
                    busiest = busy;
                    out.groups = groups;
                }
            }
            if (out.groups > 1)
                out.jobs = units;
        }
    }
    const int group = static_cast<int>(static_cast<std::int64_t>(share) * out.groups / shares);
    const int firstShare = FirstShareOf(group, out.groups, shares);
    const int groupShares = FirstShareOf(group + 1, out.groups, shares) - firstShare;
    const bool byEncodings = out.groups > 1;
    if (byEncodings) {
        out.encodingsFrom = static_cast<std::size_t>(group) * encodings / static_cast<std::size_t>(out.groups);
        out.encodingsTo = static_cast<std::size_t>(group + 1) * encodings / static_cast<std::size_t>(out.groups);
    }
    // The group's own options and plan: its encodings alone.
    ComparisonOptions mine = options;
    std::vector<std::vector<OffsetStretch>> found = plan.found;
    const auto slice = [&](auto& list) {
        list.assign(list.begin() + static_cast<std::ptrdiff_t>(out.encodingsFrom), list.begin() + static_cast<std::ptrdiff_t>(out.encodingsTo));
    };
    slice(mine.encodings);
    slice(found);
    const ComparisonPlan minePlan = byEncodings ? PlanWithOffsets(mine, found) : plan;
    const auto jobOf = [&](std::size_t i) { return byEncodings ? EncodingsOf(out.jobs[i], out.encodingsFrom, out.encodingsTo) : out.jobs[i]; };

    const std::vector<int> sharesOf = TimelineShares(out.jobs, groupShares);
    for (std::size_t i = 0; i < out.jobs.size(); ++i)
        if (sharesOf[i] == share - firstShare)
            out.indices.push_back(i);
    std::vector<SegmentJob> myJobs;
    for (const std::size_t i : out.indices)
        myJobs.push_back(jobOf(i));
    out.outcomes.resize(out.indices.size());
    std::vector<const SegmentJob*> compared;
    for (const SegmentJob& job : myJobs)
        compared.push_back(&job);
    const std::optional<std::size_t> pairedWith = byEncodings ? std::optional(out.encodingsTo - out.encodingsFrom) : std::nullopt;
    ProgressSum sum(progress, SampledTotal(plan, points ? &*points : nullptr, compared), out.indices.size(), pairedWith);
    executor.ForEach(
        out.indices.size(), [&](std::size_t i) { out.outcomes[i] = PairSegment(minePlan, myJobs[i], executor, sum.Of(i)); }, {},
        SegmentWorkers(mine, executor));
    bool lost = std::any_of(out.outcomes.begin(), out.outcomes.end(), [](const SegmentOutcome& o) { return o.numberingLost; });
    // Where the share's segments hand over, among themselves and to the next
    // share's first (whose openings this share decodes itself), as a run
    // joined in one place checks.
    for (std::size_t i = 1; i < out.outcomes.size() && !lost; ++i)
        lost = !HandsOver(out.outcomes[i - 1].ends, out.outcomes[i].ends);
    if (!lost && !out.indices.empty() && out.indices.back() + 1 < out.jobs.size() && !out.outcomes.back().error) {
        try {
            lost = !HandsOver(out.outcomes.back().ends, OpeningsOf(mine, jobOf(out.indices.back() + 1)));
        } catch (const media::MediaError&) {
            lost = true; // (NumberingLost among them)
        }
    }
    // A group's pieces join with the other groups' only when its encodings
    // paired what was foretold for every encoding, and met no error (which
    // of several errors a run from the start meets first depends on them
    // all).
    if (byEncodings && !lost && !out.indices.empty())
        lost = !AsForetold(out.outcomes, foretold, myJobs.front().first, myJobs.back().final ? std::numeric_limits<std::int64_t>::max() : myJobs.back().end);
    // Not split, or a clip that its stretches cannot vouch for: the whole
    // comparison is one segment, by the first share (or by every share
    // that met such a clip, each with the same result).
    if (out.jobs.empty() || lost) {
        out.whole = true;
        out.wholeBecause = lost && byEncodings ? ShareOutcome::WholeBecause::NotAsForetold : ShareOutcome::WholeBecause::NotInStretches;
        out.groups = 1;
        out.encodingsFrom = 0;
        out.encodingsTo = encodings;
        out.jobs = {WholeJob(encodings)};
        out.indices.clear();
        out.outcomes.clear();
        if (share == 0 || lost) {
            out.indices = {0};
            ProgressSum whole(progress, SampledTotal(plan, points ? &*points : nullptr, {&out.jobs[0]}), 1, std::nullopt);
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
