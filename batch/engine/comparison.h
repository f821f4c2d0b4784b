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
#include <string>
#include <vector>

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
    // The encodings each sampled frame is paired with, where fewer than the
    // options name (a share of them, --part).
    std::optional<std::size_t> encodings;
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
    enum class WholeBecause {
        NotInStretches, // the clips cannot be read from their key frames (or a stretch could not vouch for its frames)
        NotAsForetold,  // the share's encodings paired otherwise than their lengths foretold
    } wholeBecause = WholeBecause::NotInStretches;
    // The encodings compared, [encodingsFrom, encodingsTo) of the options':
    // every one, unless the encodings were shared out in groups (each
    // group's segments then shared among its shares).
    std::size_t encodingsFrom = 0, encodingsTo = 0;
    int groups = 1;
    std::string notByEncodings; // where the segments left shares empty: why the encodings were not shared out (empty when they were)
};

// Compares share `share` (from 0) of `shares`: whole segments, the same for
// every share, as equal in source frames as the cuts allow. Where the
// segments are too few for the shares, the encodings are shared out too,
// in groups each with shares of its own of the segments, when that is
// exact: every encoding pairs the same source frames (so that no share's
// pairs depend on the encodings another compares), foretold from the
// clips' lengths and checked by each share on what it paired. A comparison
// that cannot be split (clips that cannot be read in stretches, a damaged
// clip) is one segment, which the first share compares (or every share
// that found its own pieces of it not as foretold). Throws BatchError for
// what a comparison of the whole throws before any pair (an unreadable
// clip). progress as Compare's, over the share's segments.
ShareOutcome CompareShare(const ComparisonOptions& options, int share, int shares, const Executor& executor, const ProgressReport& progress = {});

// A segment's outcome from pieces that each compared a run of its
// encodings (in the encodings' order; together all of them): what the
// segment compared with every encoding gives. Throws BatchError where the
// pieces cannot be one comparison's (their encodings paired other source
// frames).
SegmentOutcome JoinEncodingPieces(std::vector<SegmentOutcome> pieces);

// The shares' segments joined into what one run over the whole gives;
// outcomes[i] is segment i's. Throws BatchError as such a run does.
BatchResult JoinShares(const ComparisonOptions& options, const std::vector<std::vector<OffsetStretch>>& found, const std::vector<SegmentJob>& jobs,
                       std::vector<SegmentOutcome>& outcomes);

} // namespace kalvimo::batch
