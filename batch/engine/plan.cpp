/*
 * Settles the options into a ComparisonPlan and answers from it which source frames are sampled
 * and at what offset each encoding is paired. PlanComparison and PlanWithOffsets both start from
 * Settle and differ in where the offsets come from: the first reads thumbnails when --dist auto is
 * on, the second takes them from its caller. Settle has to run first, because FindOffsets uses the
 * windows and the searched range it fills.
 */
#include "plan.h"

#include "errors.h"
#include "frame_stream.h"
#include "path_text.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace kalvimo::batch {
namespace {

// One clear stretch is enough to keep all of an encoding's stretches.
bool Clear(const std::vector<OffsetStretch>& stretches)
{
    return std::any_of(stretches.begin(), stretches.end(), [](const OffsetStretch& s) { return s.match.clear; });
}

// What the options ask, before any clip is read.
ComparisonPlan Settle(const ComparisonOptions& options)
{
    ComparisonPlan plan;
    plan.options = options;
    BatchResult& result = plan.described;
    result.source = options.source;
    result.distAuto = options.distAuto;
    result.dist = options.dist.value_or(0);
    result.step = options.step.value_or(1);
    // With a negative offset the first source frames would pair with frames before the encoding's
    // start, so the default skips them: dist -3 starts at source frame 3, whose partner is frame
    // 0.
    result.start = options.start.value_or(std::max<std::int64_t>(0, -result.dist));
    result.count = options.count;
    result.searched = OffsetRange{result.dist - SearchRadius, result.dist + SearchRadius};
    result.layout = MeasureLayout(options.measures);
    result.rankBy = options.rankBy;
    const MeasureLayout& layout = result.layout;
    plan.planes = std::any_of(layout.On().begin(), layout.On().end(), [](const Measure* m) { return m->planes; });
    plan.neighbours = std::any_of(layout.On().begin(), layout.On().end(), [](const Measure* m) { return m->neighbours; });

    // The search looks at runs of source frames from each sampled one, and
    // at the encodings' frames within the searched offsets of those.
    plan.searchRun = result.count ? SearchRun : 1;
    const std::int64_t windows = result.count ? *result.count : std::numeric_limits<std::int64_t>::max();
    // The bounds are relative to each sampled frame: with a count, frame f brings f to f + 4,
    // without one f alone.
    plan.sourceWindows = FrameWindows{result.start, result.step, windows, 0, plan.searchRun - 1};
    // Reaches to the run's last frame at the highest offset: dist 0 and a run of 5 give f - 30 to
    // f + 34.
    plan.encodingWindows = FrameWindows{result.start, result.step, windows, result.searched.lowest, result.searched.highest + plan.searchRun - 1};
    // One empty list per encoding, so that FindOffsets can index by encoding.
    plan.found.assign(options.encodings.size(), {});
    return plan;
}

std::unique_ptr<ClipReader> ThumbnailReader(const std::string& file, const FrameWindows& windows, const Executor& executor)
{
    try {
        return std::make_unique<ClipReader>(file, nullptr, windows, ClipReading{.readAhead = executor.Parallel()});
    } catch (const media::MediaError& e) {
        throw BatchError(ExitUnreadableClip, PathText(e.what()));
    }
}

// --dist auto's first pass: the thumbnails of every clip, and from them each
// encoding's offsets (0 where no offset matches clearly). The comparison
// then reads the clips again.
void FindOffsets(ComparisonPlan& plan, const Executor& executor)
{
    const ComparisonOptions& options = plan.options;
    std::vector<std::unique_ptr<ClipReader>> readers;
    readers.push_back(ThumbnailReader(options.source, plan.sourceWindows, executor));
    for (const std::string& file : options.encodings)
        readers.push_back(ThumbnailReader(file, plan.encodingWindows, executor));
    // One slot per reader, so no two workers write the same element. An exception waits here until
    // the loop is over, and the first in clip order is thrown, whichever worker failed first.
    std::vector<std::exception_ptr> failed(readers.size());
    executor.ForEach(readers.size(), [&](std::size_t c) {
        try {
            readers[c]->ReadThumbnails();
        } catch (...) {
            failed[c] = std::current_exception();
        }
    });
    for (const std::exception_ptr& failure : failed)
        if (failure) {
            try {
                // Only a MediaError becomes a BatchError; other exceptions pass through unchanged.
                std::rethrow_exception(failure);
            } catch (const media::MediaError& e) {
                throw BatchError(ExitUnreadableClip, PathText(e.what()));
            }
        }
    const ClipReader& source = *readers.front();
    const std::vector<std::int64_t> frames = source.ThumbnailFrames();
    for (std::size_t k = 0; k < options.encodings.size(); ++k) {
        std::vector<OffsetStretch>& found = plan.found[k];
        // The source is reader 0, so encoding k is reader k + 1.
        found = TraceOffset(source.Lookup(), readers[k + 1]->Lookup(), frames, plan.described.searched);
        // Without a clear match a single stretch at offset 0 replaces what was found; it keeps the
        // first stretch's match, or an empty one if there was none.
        if (!Clear(found))
            found = {OffsetStretch{plan.described.start, 0, found.empty() ? OffsetMatch{} : found.front().match}};
    }
}

} // namespace

bool ComparisonPlan::Sampled(std::int64_t f) const
{
    const BatchResult& r = described;
    // Start 10, step 5 and count 3 take 10, 15 and 20; 25 has index 3 and is out. The test against
    // start is needed because frame 5 would otherwise pass: -5 % 5 is 0 and index -1 is below the
    // count.
    return f >= r.start && (f - r.start) % r.step == 0 && (!r.count || (f - r.start) / r.step < *r.count);
}

std::int64_t ComparisonPlan::OffsetAt(std::size_t k, std::int64_t f) const
{
    return described.distAuto ? OffsetIn(found[k], f) : described.dist;
}

std::int64_t OffsetIn(const std::vector<OffsetStretch>& stretches, std::int64_t f)
{
    // Frames before the first stretch get its offset, and an empty list gives 0. The last match
    // wins, so the stretches must ascend by firstFrame: with offset 0 from frame 0 and 2 from
    // frame 100, frame 99 gets 0 and frame 100 gets 2.
    std::int64_t offset = stretches.empty() ? 0 : stretches.front().offset;
    for (const OffsetStretch& s : stretches)
        if (s.firstFrame <= f)
            offset = s.offset;
    return offset;
}

ComparisonPlan PlanComparison(const ComparisonOptions& options, const Executor& executor)
{
    ComparisonPlan plan = Settle(options);
    if (options.distAuto)
        FindOffsets(plan, executor);
    return plan;
}

ComparisonPlan PlanWithOffsets(const ComparisonOptions& options, const std::vector<std::vector<OffsetStretch>>& found)
{
    ComparisonPlan plan = Settle(options);
    // Replaces the empty lists, so with --dist auto it needs an entry for each encoding: OffsetAt
    // indexes it unchecked.
    plan.found = found;
    return plan;
}

} // namespace kalvimo::batch
