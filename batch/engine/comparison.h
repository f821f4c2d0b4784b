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

namespace kalvimo::batch {

// Decodes the source once and every encoding alongside it (twice with
// --dist auto), on the threads executor gives. progress, when given, is
// told the number of source frames done. Throws BatchError.
BatchResult Compare(const ComparisonOptions& options, const Executor& executor, const std::function<void(std::int64_t)>& progress = {});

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
// clip).
ShareOutcome CompareShare(const ComparisonOptions& options, int share, int shares, const Executor& executor);

// The shares' segments joined into what one run over the whole gives;
// outcomes[i] is segment i's. Throws BatchError as such a run does.
BatchResult JoinShares(const ComparisonOptions& options, const std::vector<std::vector<OffsetStretch>>& found, const std::vector<SegmentJob>& jobs,
                       std::vector<SegmentOutcome>& outcomes);

} // namespace kalvimo::batch
