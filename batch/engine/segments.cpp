#include "segments.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace kalvimo::batch {
namespace {

std::int64_t FrameOfTimestamp(const media::StartPoints& points, std::int64_t pts)
{
    return std::lower_bound(points.timestamps.begin(), points.timestamps.end(), pts) - points.timestamps.begin();
}

// The segments of a comparison split at cuts: each clip's stretches, and
// what the segments before each one pair, foretold from the clips' lengths.
std::vector<SegmentJob> PlanSegments(const ComparisonPlan& prepared, const std::vector<std::int64_t>& cuts, const StartPointsOf& source,
                                     const std::vector<StartPointsOf>& encodings)
{
    const BatchResult& plan = prepared.described;
    constexpr std::int64_t Open = std::numeric_limits<std::int64_t>::max();
    const auto& found = prepared.found;
    // A sampled run needs no segment far past its last pair, nor one far
    // before its first: nothing there is paired or looked at for offsets.
    std::int64_t reach = Open;
    if (plan.count && *plan.count <= (Open - plan.start) / plan.step - 1)
        reach = plan.start + plan.step * (*plan.count - 1) + 2 * SearchRadius + SearchRun + 2;
    std::vector<SegmentJob> jobs;
    for (std::size_t s = 0; s < cuts.size(); ++s) {
        SegmentJob job;
        job.first = cuts[s];
        job.end = s + 1 < cuts.size() ? cuts[s + 1] : Open;
        if (job.first > reach)
            break;
        if (job.end != Open && job.end <= plan.start - SearchRadius - 1)
            continue;
        job.final = job.end == Open;
        const auto within = [](const StartPointsOf& points, std::int64_t f) {
            return std::clamp<std::int64_t>(f, 0, static_cast<std::int64_t>(points->timestamps.size()) - 1);
        };
        job.source.points = source;
        job.source.first = job.first == 0 ? 0 : within(source, job.first - (prepared.neighbours ? 1 : 0));
        job.source.last = job.final ? Open : job.end - (prepared.neighbours ? 0 : 1);
        for (std::size_t k = 0; k < encodings.size(); ++k) {
            std::int64_t lowest = plan.dist, highest = plan.dist;
            if (plan.distAuto)
                for (const OffsetStretch& stretch : found[k]) {
                    lowest = std::min(lowest, stretch.offset);
                    highest = std::max(highest, stretch.offset);
                }
            media::StreamStretch stretch;
            stretch.points = encodings[k];
            stretch.first = job.first == 0 ? 0 : within(encodings[k], job.first + lowest);
            stretch.last = job.final ? Open : std::max(stretch.first, job.end - 1 + highest);
            job.encodings.push_back(stretch);
            job.thumbnailsFrom.push_back(job.first == 0 ? 0 : job.first + plan.dist);
            job.thumbnailsTo.push_back(job.final ? Open : job.end + plan.dist);
        }
        // Only the first segment tells what the clips are.
        const bool quick = !jobs.empty();
        job.source.quick = quick;
        for (media::StreamStretch& stretch : job.encodings)
            stretch.quick = quick;
        jobs.push_back(std::move(job));
    }
    // Each stretch hands over to the same clip's stretch in the next segment.
    for (std::size_t s = 0; s + 1 < jobs.size(); ++s) {
        jobs[s].source.handOver = jobs[s + 1].source.first;
        for (std::size_t k = 0; k < encodings.size(); ++k)
            jobs[s].encodings[k].handOver = jobs[s + 1].encodings[k].first;
    }
    // What the segments before each one pair, as a run from the start pairs
    // them with a frame existing where the clips' packets promise one.
    for (std::size_t k = 0; k < encodings.size(); ++k) {
        const std::vector<ForetoldPair> pairs = ForetoldPairs(prepared, *source, *encodings[k], k);
        for (SegmentJob& job : jobs) {
            const auto before = std::partition_point(pairs.begin(), pairs.end(), [&](const ForetoldPair& p) { return p.sourceFrame < job.first; });
            job.pairedBefore.push_back(before != pairs.begin());
            job.lastEncodedBefore.push_back(before == pairs.begin() ? std::nullopt : std::optional(std::prev(before)->encodedFrame));
        }
    }
    return jobs;
}

// Every clip of the comparison, the source first.
std::vector<std::string> ClipFiles(const ComparisonOptions& options)
{
    std::vector<std::string> files{options.source};
    files.insert(files.end(), options.encodings.begin(), options.encodings.end());
    return files;
}

// A segment in progress holds, for each of its clips, the pictures its
// decoder keeps (references, reordering delay), those queued ahead of the
// comparison and an RGB picture or two: for H.264, measured, about 16
// bytes per pixel of a clip's frame at 2160p and 20 at 1080p (more
// pictures queued). Workers stay idle rather than take the segments in
// progress beyond SegmentsMemory together: a 2160p pair is read one
// segment at a time (which on two cores was faster as well), a 1080p pair
// by up to four workers.
constexpr std::int64_t SegmentBytesPerPixel = 20;
constexpr std::int64_t SegmentsMemory = std::int64_t{400} << 20;

// At most `workers`, as many as SegmentsMemory allows for the clips' frame
// sizes, which their headers state: known before any pass over the clips.
int WithinMemory(const ComparisonOptions& options, int workers)
{
    if (workers < 2)
        return 1;
    std::int64_t pixels = 0;
    for (const std::string& file : ClipFiles(options)) {
        try {
            const media::PictureSize size = media::StatedPictureSize(file);
            pixels += std::int64_t{size.width} * size.height;
        } catch (const media::MediaError&) {
            return 1; // the whole run says what is wrong with it
        }
    }
    const std::int64_t perSegment = std::max<std::int64_t>(1, pixels * SegmentBytesPerPixel);
    return static_cast<int>(std::clamp<std::int64_t>(SegmentsMemory / perSegment, 1, workers));
}

} // namespace

std::int64_t DecodedFrom(const media::StartPoints& points, std::int64_t first)
{
    const media::StartPoints::Key* key = points.KeyFor(first);
    return key ? FrameOfTimestamp(points, key->pts) : 0;
}

std::vector<ForetoldPair> ForetoldPairs(const ComparisonPlan& prepared, const media::StartPoints& source, const media::StartPoints& encoding,
                                        std::size_t k)
{
    const BatchResult& plan = prepared.described;
    const auto sourceLength = static_cast<std::int64_t>(source.timestamps.size());
    const auto length = static_cast<std::int64_t>(encoding.timestamps.size());
    std::vector<ForetoldPair> pairs;
    std::optional<std::int64_t> last;
    for (std::int64_t i = 0; !plan.count || i < *plan.count; ++i) {
        const std::int64_t f = plan.start + plan.step * i;
        if (f >= sourceLength)
            break;
        const std::int64_t g = f + prepared.OffsetAt(k, f);
        if ((!plan.count && g < 0) || (plan.distAuto && last && g <= *last))
            continue;
        if (g < 0 || g >= length) {
            if (!plan.count)
                break; // the encoding has ended: it pairs no more
            continue;
        }
        pairs.push_back(ForetoldPair{f, g});
        last = g;
    }
    return pairs;
}

SegmentJob EncodingsOf(const SegmentJob& job, std::size_t from, std::size_t to)
{
    SegmentJob part = job;
    const auto slice = [&](auto& list) {
        if (list.size() >= to)
            list.assign(list.begin() + static_cast<std::ptrdiff_t>(from), list.begin() + static_cast<std::ptrdiff_t>(to));
    };
    slice(part.encodings);
    slice(part.thumbnailsFrom);
    slice(part.thumbnailsTo);
    slice(part.pairedBefore);
    slice(part.lastEncodedBefore);
    return part;
}

std::vector<std::int64_t> SegmentCuts(const media::StartPoints& source, const std::vector<StartPointsOf>& encodings,
                                      const std::vector<std::int64_t>& offsets, std::int64_t shortest)
{
    std::vector<std::int64_t> cuts{0};
    if (!source.usable || std::any_of(encodings.begin(), encodings.end(), [](const StartPointsOf& e) { return !e || !e->usable; }))
        return cuts;
    const auto frames = static_cast<std::int64_t>(source.timestamps.size());
    // Where any clip's decode can begin, as source frames.
    std::vector<std::int64_t> candidates;
    for (const media::StartPoints::Key& key : source.keys)
        candidates.push_back(FrameOfTimestamp(source, key.pts));
    for (std::size_t k = 0; k < encodings.size(); ++k)
        for (const media::StartPoints::Key& key : encodings[k]->keys)
            candidates.push_back(FrameOfTimestamp(*encodings[k], key.pts) - offsets[k]);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // The frames the clips decode before the cut, which the segment before
    // decodes too.
    const auto waste = [&](std::int64_t cut) {
        std::int64_t frames = cut - DecodedFrom(source, cut);
        for (std::size_t k = 0; k < encodings.size(); ++k) {
            const std::int64_t g = cut + offsets[k];
            if (g > 0 && g < static_cast<std::int64_t>(encodings[k]->timestamps.size()))
                frames += g - DecodedFrom(*encodings[k], g);
        }
        return frames;
    };
    const auto clips = static_cast<std::int64_t>(encodings.size() + 1);
    for (const std::int64_t cut : candidates) {
        const std::int64_t length = cut - cuts.back();
        if (cut <= 0 || length < shortest || frames - cut < shortest)
            continue;
        // At most an eighth more decoding than the segment's own.
        if (8 * waste(cut) <= length * clips)
            cuts.push_back(cut);
    }
    return cuts;
}

std::optional<std::vector<StartPointsOf>> ScanClips(const ComparisonOptions& options, const Executor& executor)
{
    const std::vector<std::string> files = ClipFiles(options);
    std::vector<StartPointsOf> points(files.size());
    executor.ForEach(files.size(), [&](std::size_t c) {
        try {
            points[c] = std::make_shared<const media::StartPoints>(media::FindStartPoints(files[c]));
        } catch (const media::MediaError&) {
            // the whole run says what is wrong with it
        }
    });
    if (std::any_of(points.begin(), points.end(), [](const StartPointsOf& p) { return !p || !p->usable; }))
        return std::nullopt;
    return points;
}

std::vector<SegmentJob> SplitComparison(const ComparisonPlan& prepared, const std::vector<StartPointsOf>& points,
                                        std::int64_t parts)
{
    const std::vector<StartPointsOf> encodings(points.begin() + 1, points.end());
    std::vector<std::int64_t> offsets;
    for (std::size_t k = 0; k < encodings.size(); ++k)
        offsets.push_back(prepared.OffsetAt(k, 0));
    const auto frames = static_cast<std::int64_t>(points.front()->timestamps.size());
    const std::int64_t shortest = std::max(MinimumSegment, parts > 0 ? frames / parts : frames / 256);
    std::vector<SegmentJob> jobs = PlanSegments(prepared, SegmentCuts(*points.front(), encodings, offsets, shortest), points.front(), encodings);
    if (jobs.size() < 2)
        return {};
    return jobs;
}

SegmentJob WholeJob(std::size_t encodings)
{
    SegmentJob job;
    job.encodings.resize(encodings);
    job.thumbnailsFrom.assign(encodings, 0);
    job.thumbnailsTo.assign(encodings, std::numeric_limits<std::int64_t>::max());
    job.pairedBefore.assign(encodings, false);
    job.lastEncodedBefore.assign(encodings, std::nullopt);
    return job;
}

int SegmentWorkers(const ComparisonOptions& options, const Executor& executor)
{
    // A worker reads each clip on a thread of its own, so one worker already
    // keeps about as many cores busy as there are clips, and more workers
    // than the cores can take only add the segments' cost (decoders started
    // again, their memory).
    const int workers = options.threads > 0 ? executor.Threads()
                                            : std::max(1, executor.Threads() / static_cast<int>(options.encodings.size() + 1));
    return WithinMemory(options, workers);
}

} // namespace kalvimo::batch
