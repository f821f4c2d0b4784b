// A comparison split along the source's timeline into segments, each read
// by a worker of its own from a key frame of every clip, so that all cores
// decode, convert and measure at once; the segments' pairs, joined in source
// order, are those one reading from the start makes.
#pragma once

#include "frame_stream.h"
#include "plan.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <exception>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kalvimo::batch {

using StartPointsOf = std::shared_ptr<const media::StartPoints>;

// A segment of the comparison: the sampled source frames in [first, end)
// with their partners, each clip read in a stretch of its own (a segment
// that is the whole comparison, as for a damaged clip, has none: its clips
// are read from their starts by one decode each).
struct SegmentJob {
    std::int64_t first = 0, end = std::numeric_limits<std::int64_t>::max();
    bool final = true; // the last segment: it reads the clips to their ends
    media::StreamStretch source;
    std::vector<media::StreamStretch> encodings;
    // Each encoding's frames whose thumbnails the segment keeps: [from, to).
    // These tile the encoding's frames over the segments, as [first, end)
    // tiles the source's.
    std::vector<std::int64_t> thumbnailsFrom, thumbnailsTo;
    // What the pairs of the segments before tell: whether an encoding had a
    // pair, and (--dist auto) the frame of its last one. Foretold from the
    // clips' lengths, and checked when the segments are joined.
    std::vector<bool> pairedBefore;
    std::vector<std::optional<std::int64_t>> lastEncodedBefore;
};

// Where a clip's reader stood after a segment's pairs.
struct ReaderState {
    std::int64_t lastAsked = -1;
    bool ended = false;
};

// What a segment found, to be joined with the others' in source order.
struct SegmentOutcome {
    std::exception_ptr error;   // a BatchError
    bool numberingLost = false; // a clip's stretch cannot vouch for its frames
    bool stopped = false;       // the pairing stopped before the segment's end, as a run from the start would there
    std::int64_t sampledDone = 0;
    BatchResult result; // the source's and encodings' description and pairs; warnings from opening the clips
    std::vector<std::pair<std::size_t, Warning>> pairWarnings; // by encoding, from its first pair in the segment
    ReaderState source;
    std::vector<ReaderState> encodings;
    std::vector<bool> inactive; // an encoding ended (a whole-clip run pairs it no more)
    std::vector<std::unordered_map<std::int64_t, Thumbnail>> thumbnails; // the source's, then each encoding's
    std::vector<std::int64_t> lengths;                                    // the same, where the read met the clip's end, else -1
    std::vector<std::int64_t> decoded;                                    // the same
    // A segment without stretches: what each clip's decoding met, the
    // source's first (else empty).
    std::vector<std::vector<Warning>> damage;
    std::vector<media::StretchEnds> ends; // a segment of stretches: its clips' ends, the source's first
};


// The source frames where segments begin, 0 first, the last segment running
// to the source's end: frames where every clip's decode can begin at or a
// little before (offsets[k]: encoding k's frame paired with source frame 0),
// so that the frames all clips decode before a cut, which the segment before
// decodes too, are at most an eighth of the segment's; segments at least
// `shortest` frames long at least. A single 0 when a clip cannot be read in
// stretches.
std::vector<std::int64_t> SegmentCuts(const media::StartPoints& source, const std::vector<StartPointsOf>& encodings,
                                      const std::vector<std::int64_t>& offsets, std::int64_t shortest);
// Frames a segment has at least: each costs every clip a decoder's start.
inline constexpr std::int64_t MinimumSegment = 8;

// The frame of a clip that a stretch read from frame first decodes first:
// the key frame it starts at (0 from the file's start).
std::int64_t DecodedFrom(const media::StartPoints& points, std::int64_t first);

// Every clip's start points, the source's first (read at once, on the
// executor's workers); nothing when a clip cannot be read in stretches.
std::optional<std::vector<StartPointsOf>> ScanClips(const ComparisonOptions& options, const Executor& executor);

// The segments of the comparison over every clip's start points (the
// source's first), each `parts`-th of the source or longer (0: as short as
// worth it); none when it cannot be split.
std::vector<SegmentJob> SplitComparison(const ComparisonPlan& plan, const std::vector<StartPointsOf>& points, std::int64_t parts);

// A pair a run from the start makes, foretold from the clips' lengths.
struct ForetoldPair {
    std::int64_t sourceFrame = 0, encodedFrame = 0;
    friend bool operator==(const ForetoldPair&, const ForetoldPair&) = default;
};
// Encoding k's pairs in source order, as a run from the start makes them
// where every frame the clips' packets promise exists.
std::vector<ForetoldPair> ForetoldPairs(const ComparisonPlan& plan, const media::StartPoints& source, const media::StartPoints& encoding,
                                        std::size_t k);

// job for encodings [from, to) alone: what a share that compares only
// those reads of the segment.
SegmentJob EncodingsOf(const SegmentJob& job, std::size_t from, std::size_t to);

// The whole comparison as one segment, each clip read from its start.
SegmentJob WholeJob(std::size_t encodings);

// The segments compared at once: --threads, else as many as leave no core
// idle (a segment reads each clip on a thread of its own), and fewer where
// their pictures would take too much memory together.
int SegmentWorkers(const ComparisonOptions& options, const Executor& executor);

} // namespace kalvimo::batch
