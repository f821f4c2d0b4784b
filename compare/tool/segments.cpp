/*
 * Picks the frames where a clip may be cut into segments, and runs numbered jobs on threads.
 * SegmentCuts takes the source's key frames as candidates and asks DecodedFrom how far back each
 * encoding's decode would have to begin. RunOnWorkers hands out indices under one mutex, while its
 * calling thread reports them in order of completion.
 */
#include "segments.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kalvimo::batch {
namespace {

// Timestamps must ascend. This finds the first frame at or after pts: with 0, 40 and 80, a pts of
// 50 gives 2.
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
                                      const std::vector<std::int64_t>& offsets)
{
    std::vector<std::int64_t> cuts{0};
    if (!source.usable || std::any_of(encodings.begin(), encodings.end(), [](const StartPointsOf& e) { return !e || !e->usable; }))
        return cuts;
    const auto frames = static_cast<std::int64_t>(source.timestamps.size());
    // The minimum grows with the clip: 102400 frames need at least 400 per segment.
    const std::int64_t shortest = std::max(MinimumSegment, frames / 256);
    std::vector<std::int64_t> starts;
    for (const media::StartPoints::Key& key : source.keys) {
        const std::int64_t frame = FrameOfTimestamp(source, key.pts);
        // A cut where the source's decode begins at the cut itself.
        if (DecodedFrom(source, frame) == frame)
            starts.push_back(frame);
    }
    std::sort(starts.begin(), starts.end());
    for (const std::int64_t cut : starts) {
        const std::int64_t length = cut - cuts.back();
        // length runs from the last accepted cut, so a rejected candidate merges into a longer
        // segment.
        if (cut <= 0 || length < shortest || frames - cut < shortest)
            continue;
        bool cheap = true;
        for (std::size_t k = 0; k < encodings.size(); ++k) {
            const std::int64_t g = cut + offsets[k];
            const auto size = static_cast<std::int64_t>(encodings[k]->timestamps.size());
            // The lead-in may not exceed the preceding segment. After a cut at 200, a cut at 500
            // allows 300 frames: for g = 510, decoding from 250 costs 260 and passes, from 200
            // costs 310 and fails.
            if (g > 0 && g < size)
                cheap = cheap && g - DecodedFrom(*encodings[k], g) <= length;
        }
        if (cheap)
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
            // Runs unlocked and concurrently with other jobs, so job must be thread-safe.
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
            // The predicate also catches jobs that finished before this wait began.
            ended.wait(lock, [&] { return !finished.empty(); });
            i = finished.front();
            finished.pop_front();
        }
        done(i);
    }
    // Workers use the locals above by reference, so they must end before this returns.
    for (std::thread& t : threads)
        t.join();
}

} // namespace kalvimo::batch
