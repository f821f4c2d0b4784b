// A comparison's plan: what the options ask, settled once before any pair
// is read (the sampled frames, the measures' layout, the offset search's
// windows and, with --dist auto, each encoding's offsets). Immutable once
// made; every segment reads the same plan by reference.
#pragma once

#include "clip_reader.h"
#include "comparison_options.h"
#include "executor.h"
#include "result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kalvimo::batch {

// How far either side of the offset given (or of 0 with --dist auto) the
// offset search looks, in frames.
inline constexpr std::int64_t SearchRadius = 30;
// Consecutive source frames the search looks at from each sampled one.
inline constexpr std::int64_t SearchRun = 5;

struct ComparisonPlan {
    ComparisonOptions options;
    // The result as known before any pair: the clips, the sampling and the
    // measures turned on.
    BatchResult described;
    bool planes = false;          // a measure on the decoded planes is on
    bool neighbours = false;      // a measure reads the source frames next to the pairs'
    std::int64_t searchRun = 1;   // source frames the offset search looks at from each sampled one
    FrameWindows sourceWindows, encodingWindows; // the frames whose thumbnails the offset search reads
    std::vector<std::vector<OffsetStretch>> found; // --dist auto: each encoding's offsets (else empty stretches)

    // Whether source frame f is one of the sampled frames.
    bool Sampled(std::int64_t f) const;
    // The offset of encoding k's partner of source frame f: --dist, or the
    // offset of f's stretch with --dist auto.
    std::int64_t OffsetAt(std::size_t k, std::int64_t f) const;
};

// The offset of the stretch that source frame f lies in.
std::int64_t OffsetIn(const std::vector<OffsetStretch>& stretches, std::int64_t f);

// The plan of the comparison options ask; with --dist auto, it reads the
// thumbnails of every clip (each on a worker of executor's) to find each
// encoding's offsets. Throws BatchError for a clip it cannot read.
ComparisonPlan PlanComparison(const ComparisonOptions& options, const Executor& executor);

// The plan with offsets found before (a part's, for merge).
ComparisonPlan PlanWithOffsets(const ComparisonOptions& options, const std::vector<std::vector<OffsetStretch>>& found);

} // namespace kalvimo::batch
