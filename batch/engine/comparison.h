// kalvimo-compare's comparison: encodings of one source compared with it,
// over whole frames of any size, with the window's measures, rounding and
// number format. Every encoding that is ranked is measured over the same
// source frames.
#pragma once

#include "comparison_options.h"
#include "errors.h"
#include "result.h"
#include "segments.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace kalvimo::batch {

// How far a comparison has come, in sampled source frames: each is paired
// with every encoding (that has its partner).
struct ComparisonProgress {
    // Gone through so far. It starts again from 0 when a run in segments
    // falls back to one reading from the start.
    std::int64_t done = 0;
    // Those the run goes through, where --count or the clips' lengths (their
    // packets, read before the pairs) tell it: never fewer than done, unless
    // a clip decodes to more frames than its packets.
    std::optional<std::int64_t> total;
};
// Called on one thread at a time, not always the caller's.
using ProgressReport = std::function<void(const ComparisonProgress&)>;

// Decodes the source once and every encoding alongside it (twice with
// --dist auto), on the threads executor gives. progress, when given, is
// told how far the pairs have come, as often as every sampled frame; for
// its total a run on one worker reads the clips' packets first, unless
// --count tells it. Throws BatchError.
BatchResult Compare(const ComparisonOptions& options, const Executor& executor, const ProgressReport& progress = {});

// The comparison split into its segments, and the outcomes of some of them:
// what a share of a comparison run on its own holds.
struct ShareOutcome {
    std::vector<std::vector<OffsetStretch>> found; // --dist auto: each encoding's offsets
    std::vector<SegmentJob> jobs;                  // every segment's; stretches left out
    std::vector<std::size_t> indices;              // the segments compared, in order
    std::vector<SegmentOutcome> outcomes;          // theirs
    bool whole = false;                            // the comparison is one segment, read from the clips' starts
};

// Compares share `share` (from 0) of `shares`: whole segments, the same for
// every share, as equal in source frames as the cuts allow; a comparison
// that cannot be split (clips that cannot be read in stretches, a damaged
// clip) is one segment, which the first share compares. Throws BatchError
// for what a comparison of the whole throws before any pair (an unreadable
// clip). progress as Compare's, over the share's segments.
ShareOutcome CompareShare(const ComparisonOptions& options, int share, int shares, const Executor& executor, const ProgressReport& progress = {});

// The shares' segments joined into what one run over the whole gives;
// outcomes[i] is segment i's. Throws BatchError as such a run does.
BatchResult JoinShares(const ComparisonOptions& options, const std::vector<std::vector<OffsetStretch>>& found, const std::vector<SegmentJob>& jobs,
                       std::vector<SegmentOutcome>& outcomes);

} // namespace kalvimo::batch
