#include "segments.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kalvimo::batch {
namespace {

std::int64_t FrameOfTimestamp(const media::StartPoints& points, std::int64_t pts)
{
    return std::lower_bound(points.timestamps.begin(), points.timestamps.end(), pts) - points.timestamps.begin();
}

} // namespace

std::int64_t DecodedFrom(const media::StartPoints& points, std::int64_t first)
{
    const media::StartPoints::Key* key = points.KeyFor(first);
    return key ? FrameOfTimestamp(points, key->pts) : 0;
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

void RunOnWorkers(std::size_t count, int workers, const std::function<void(std::size_t)>& job, const std::function<void(std::size_t)>& done)
{
    std::mutex mutex;
    std::condition_variable ended;
    std::deque<std::size_t> finished;
    std::size_t next = 0;
    const auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard lock(mutex);
                if (next == count)
                    return;
                i = next++;
            }
            job(i);
            {
                std::lock_guard lock(mutex);
                finished.push_back(i);
            }
            ended.notify_one();
        }
    };
    std::vector<std::thread> threads;
    const auto n = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(workers, 1)));
    for (std::size_t t = 0; t < n; ++t)
        threads.emplace_back(work);
    for (std::size_t reported = 0; reported < count; ++reported) {
        std::size_t i;
        {
            std::unique_lock lock(mutex);
            ended.wait(lock, [&] { return !finished.empty(); });
            i = finished.front();
            finished.pop_front();
        }
        done(i);
    }
    for (std::thread& t : threads)
        t.join();
}

void KeepLargest(std::vector<WorstPair>& pairs, const MeasureLayout& layout, int worst)
{
    const std::size_t generalized = layout.Offset(*FindMeasure(GeneralizedMeasure));
    std::stable_sort(pairs.begin(), pairs.end(),
                     [&](const WorstPair& a, const WorstPair& b) { return a.pair.values[generalized] > b.pair.values[generalized]; });
    if (pairs.size() > 2 * static_cast<std::size_t>(worst))
        pairs.resize(2 * static_cast<std::size_t>(worst));
}

} // namespace kalvimo::batch
