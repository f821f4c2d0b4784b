// The comparison's stages after its plan, each in a file of its own:
//   pair      one segment's source frames with their partners (pair.cpp)
//   join      the segments' outcomes in source order, as one reading of
//             every clip from its start gives them (join.cpp)
//   conclude  the pairs every ranked encoding has, their statistics, the
//             warnings on what was compared, the costs and the sets'
//             deltas (conclude.cpp)
// A whole run is one segment over the whole timeline, on the same route.
#pragma once

#include "plan.h"
#include "segments.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kalvimo::batch {

// Pairs job's source frames with their partners; never throws (a failure
// is the outcome's). Its clips are decoded ahead on threads of their own
// when the executor's budget allows. progress, when given, is told the
// sampled source frames gone through so far, on the calling thread.
SegmentOutcome PairSegment(const ComparisonPlan& plan, const SegmentJob& job, const Executor& executor,
                           const std::function<void(std::int64_t)>& progress = {});

// The pictures each clip opens job's stretches with (StretchEnds::opening),
// decoded from their key frames; throws media::NumberingLost where a clip
// cannot vouch for them, media::MediaError where it cannot be read.
std::vector<media::StretchEnds> OpeningsOf(const ComparisonOptions& options, const SegmentJob& job);

// Joined segments that are not what one reading from the start makes (a
// foretelling that failed): the comparison then runs so.
struct SegmentsDisagree {};

// Whether every clip's decode going on from `before` makes the pictures
// `after`, the next segment, began with (damage a decoder does not report
// can make a decode from a key frame differ from one from the start).
// Segments whose ends were not kept hand over as far as is known.
bool HandsOver(const std::vector<media::StretchEnds>& before, const std::vector<media::StretchEnds>& after);

// The segments' outcomes (outcomes[i] of jobs[i]), in source order, joined
// into what one reading of every clip from its start gives, then concluded.
// Throws the first error a run from the start meets, SegmentsDisagree.
BatchResult JoinSegments(const ComparisonPlan& plan, const std::vector<SegmentJob>& jobs, std::vector<SegmentOutcome>& outcomes);

// The ranking's pairs, and what it covers, once every encoding's pairs are
// in result; then what each encoding costs, and the sets' curves.
void Conclude(BatchResult& result, const ComparisonOptions& options);

} // namespace kalvimo::batch
