// The conclude stage: what the pairs of every encoding add up to, once all
// are in; then what each encoding costs, and the sets' curves.
#include "stages.h"

#include "errors.h"
#include "path_text.h"
#include "rate_curves.h"
#include "video_bits.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace kalvimo::batch {
namespace {

// The encoding's file size and the bits of its video stream (a pass of the
// demuxer alone), with the rates that follow from them.
// Read once for the whole comparison, by demuxing alone (a share's merge
// reads the encodings again for it, so they must be where the shares saw
// them); the frames compared are the source's size.
void MeasureCost(EncodingResult& e, int width, int height)
{
    media::VideoBits bits;
    try {
        bits = media::ReadVideoBits(e.file);
    } catch (const media::MediaError& error) {
        throw BatchError(ExitUnreadableClip, PathText(error.what()));
    }
    e.fileBytes = bits.fileBytes;
    e.videoBytes = bits.videoBytes;
    if (bits.duration <= 0)
        return;
    e.durationSeconds = bits.duration;
    e.bitrateKbps = static_cast<double>(bits.videoBytes) * 8 / bits.duration / 1000;
    // Without a stated frame rate, one picture a packet.
    const double framesPerSecond = bits.frameRate > 0 ? bits.frameRate : static_cast<double>(bits.packets) / bits.duration;
    const double pixels = static_cast<double>(width) * height;
    if (framesPerSecond > 0 && pixels > 0)
        e.bitsPerPixel = e.bitrateKbps * 1000 / (pixels * framesPerSecond);
}

// Keeps in every ranked encoding the pairs of the source frames that all
// of them have, totals those and picks its worst pairs among them. An
// encoding with no pair is not ranked.
void CompareLikeWithLike(BatchResult& result, int worst)
{
    std::vector<std::int64_t> common;
    bool first = true;
    for (const EncodingResult& e : result.encodings) {
        if (e.pairs.empty())
            continue;
        std::vector<std::int64_t> frames;
        for (const PairResult& p : e.pairs)
            frames.push_back(p.sourceFrame);
        if (first) {
            common = std::move(frames);
            first = false;
        } else {
            std::vector<std::int64_t> both;
            std::set_intersection(common.begin(), common.end(), frames.begin(), frames.end(), std::back_inserter(both));
            common = std::move(both);
        }
    }
    for (EncodingResult& e : result.encodings) {
        if (e.pairs.empty())
            continue;
        std::vector<PairResult> kept;
        for (const PairResult& p : e.pairs)
            if (std::binary_search(common.begin(), common.end(), p.sourceFrame))
                kept.push_back(p);
        e.pairs = std::move(kept);
        e.ranked = !e.pairs.empty();
        const MeasureLayout& layout = result.layout;
        e.statistics.assign(layout.StatisticSlots(), std::numeric_limits<double>::quiet_NaN());
        e.measured.assign(layout.On().size(), false);
        for (std::size_t k = 0; k < layout.On().size(); ++k) {
            const Measure& m = *layout.On()[k];
            // A measure's first slot is NaN exactly where the pair lacks it.
            std::vector<const double*> slots;
            for (const PairResult& p : e.pairs)
                if (!std::isnan(p.values[layout.Offset(m)]))
                    slots.push_back(p.values.data() + layout.Offset(m));
            e.measured[k] = !slots.empty();
            if (slots.empty())
                continue;
            // A pool over some of the pairs is no pool of the encoding.
            if (slots.size() < e.pairs.size()) {
                result.warnings.push_back(warning::NotPooled{e.file, m.title});
                continue;
            }
            const std::vector<double> pooled = m.pool(slots);
            std::copy(pooled.begin(), pooled.end(), e.statistics.begin() + static_cast<std::ptrdiff_t>(layout.StatisticOffset(m)));
        }
    }
    // Picked once every value is in (some measures give a pair's values
    // only after later pairs), from the pairs that are ranked: the same
    // however the comparison was split.
    for (EncodingResult& e : result.encodings)
        e.worst = WorstPairs(result, e, worst);
}

} // namespace

void Conclude(BatchResult& result, const ComparisonOptions& options)
{
    CompareLikeWithLike(result, options.worstKept);

    // What the ranking covers, and why it may be less than asked.
    std::int64_t compared = 0;
    for (const EncodingResult& e : result.encodings)
        compared = std::max<std::int64_t>(compared, static_cast<std::int64_t>(e.pairs.size()));
    if (result.count)
        result.skipped = *result.count - compared;
    for (const EncodingResult& e : result.encodings) {
        if (!e.ranked)
            result.warnings.push_back(warning::NoPairs{e.file, result.count.has_value()});
        else if (e.frameCount >= 0 && result.sourceFrameCount >= 0 && e.frameCount != result.sourceFrameCount)
            result.warnings.push_back(warning::LengthDiffers{e.file, e.frameCount, result.sourceFrameCount, e.pairs.front().sourceFrame,
                                                             e.pairs.back().sourceFrame, static_cast<std::int64_t>(e.pairs.size())});
    }
    for (EncodingResult& e : result.encodings) {
        for (const EncodingSet& set : options.sets)
            if (std::find(set.files.begin(), set.files.end(), e.file) != set.files.end())
                e.set = set.name;
        MeasureCost(e, result.sourceWidth, result.sourceHeight);
    }
    for (const EncodingSet& set : options.sets)
        result.sets.push_back(set.name);
    result.bdMethod = options.bdMethod;
    result.bdQualities = options.bdQualities;
    CompareSets(result);
}

} // namespace kalvimo::batch
