// The join stage: the segments' outcomes, each a stretch of the source's
// frames, put together into what one reading of every clip from its start
// gives; a whole run is one segment, joined the same way.
#include "stages.h"

#include "comparison.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_map>

namespace kalvimo::batch {
namespace {

// ClipReader::ReadThumbnails(limit) on a reader that stood at state: the
// frames it would try, up to the first past the clip's end (length, -1
// while unknown).
ReaderState ReadTo(ReaderState state, std::int64_t limit, const FrameWindows& windows, std::int64_t length)
{
    // An ended reader asks for nothing more, so its lastAsked stays at the frame that showed the
    // end.
    if (state.ended)
        return state;
    for (auto f = windows.NextAtOrAfter(state.lastAsked + 1); f && *f <= limit; f = windows.NextAtOrAfter(*f + 1)) {
        state.lastAsked = *f;
        // The frame that shows the end counts as asked. With length 100, wanted frames 98 to 103
        // and limit 102, the loop takes 98, 99 and 100, then stops with lastAsked 100 and ended
        // set. An unknown length never ends the reader here.
        if (length >= 0 && *f >= length) {
            state.ended = true;
            break;
        }
    }
    return state;
}

// What a whole run's TraceOffsets finds, from the segments' thumbnails: the
// frames a reader from the start would have read by then, each clip's
// state, and the offsets each encoding's pictures suggest.
void TraceJoined(const ComparisonPlan& plan, BatchResult& result, std::vector<ReaderState>& states,
                 const std::vector<std::unordered_map<std::int64_t, Thumbnail>>& thumbnails, const std::vector<std::int64_t>& lengths)
{
    const OffsetRange searched = result.searched;
    std::int64_t lastEncoded = -1;
    for (std::size_t k = 0; k < result.encodings.size(); ++k) {
        // Encodings go first, while states[0] still tells how far the pairing read the source.
        // With the source at 50, offsets -10 to 10 and a searchRun of 5, each may read to 50 + 10
        // + 5 - 1 = 64. The source then follows to 64 + 10 = 74, as the partner of frame f is f
        // plus the offset.
        states[k + 1] = ReadTo(states[k + 1], states[0].lastAsked + searched.highest + plan.searchRun - 1, plan.encodingWindows,
                               lengths[k + 1]);
        lastEncoded = std::max(lastEncoded, states[k + 1].lastAsked);
    }
    states[0] = ReadTo(states[0], lastEncoded - searched.lowest, plan.sourceWindows, lengths[0]);
    std::vector<std::int64_t> frames;
    // Segments may have made thumbnails further on than one reader would have got, so those past
    // lastAsked are left out here and in lookup.
    for (const auto& [frame, thumbnail] : thumbnails[0])
        if (frame <= states[0].lastAsked)
            frames.push_back(frame);
    // The map yields its frames in no set order.
    std::sort(frames.begin(), frames.end());
    const auto lookup = [&](std::size_t clip) -> ThumbnailLookup {
        // The clip number is captured by value because the inner function outlives the call that
        // made it. The rest is held by reference, so a lookup is good only while TraceJoined runs.
        return [&, clip](std::int64_t frame) -> const Thumbnail* {
            if (frame > states[clip].lastAsked)
                return nullptr;
            const auto it = thumbnails[clip].find(frame);
            return it == thumbnails[clip].end() ? nullptr : &it->second;
        };
    };
    for (std::size_t k = 0; k < result.encodings.size(); ++k) {
        EncodingResult& e = result.encodings[k];
        e.offsets = TraceOffset(lookup(0), lookup(k + 1), frames, searched);
        const auto& stretches = e.offsets;
        if (stretches.size() > 1)
            result.warnings.push_back(warning::OffsetChanges{e.file, stretches});
        else if (stretches.size() == 1 && stretches[0].match.clear && stretches[0].offset != result.dist)
            result.warnings.push_back(warning::BetterOffset{e.file, result.dist, stretches[0]});
    }
}

} // namespace

// Compares clip by clip as far as both lists go, so an empty list passes. Whole runs leave theirs
// empty, as does a segment that failed while pairing.
bool HandsOver(const std::vector<media::StretchEnds>& before, const std::vector<media::StretchEnds>& after)
{
    for (std::size_t c = 0; c < std::min(before.size(), after.size()); ++c)
        if (!media::HandsOverTo(before[c], after[c]))
            return false;
    return true;
}

// Joins outcomes that cover the same source frames but different encodings, in the order of the
// pieces. There must be at least one piece; a single one comes back unchanged, even if it holds an
// error.
SegmentOutcome JoinEncodingPieces(std::vector<SegmentOutcome> pieces)
{
    const auto disagree = [] {
        throw BatchError(ExitUnreadableClip, "the shares' pairs are not those of one comparison over the whole (the encodings shared out "
                                             "did not pair the same source frames); compare the clips without --part");
    };
    SegmentOutcome joined = std::move(pieces.front());
    if (pieces.size() == 1)
        return joined;
    // Every encoding pairs the same source frames, so each piece read the
    // source as far as a run with all of them does.
    const auto framesOf = [](const EncodingResult& e) {
        std::vector<std::int64_t> frames;
        for (const PairResult& p : e.pairs)
            frames.push_back(p.sourceFrame);
        return frames;
    };
    const auto failed = [](const SegmentOutcome& o) { return o.error || o.numberingLost; };
    if (failed(joined) || joined.result.encodings.empty())
        disagree();
    const std::vector<std::int64_t> frames = framesOf(joined.result.encodings.front());
    // The lists must match exactly: an encoding that ran out of frames earlier than the others has
    // fewer pairs and counts as a disagreement.
    const auto sameFrames = [&](const SegmentOutcome& o) {
        return std::all_of(o.result.encodings.begin(), o.result.encodings.end(), [&](const EncodingResult& e) { return framesOf(e) == frames; });
    };
    if (!sameFrames(joined))
        disagree();
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        SegmentOutcome& piece = pieces[i];
        const BatchResult &a = joined.result, &b = piece.result;
        // Source lengths conflict only when both are known, since one piece may have met the end
        // and another not.
        if (failed(piece) || !sameFrames(piece) || piece.stopped != joined.stopped || piece.sampledDone != joined.sampledDone
            || piece.source.lastAsked != joined.source.lastAsked || piece.source.ended != joined.source.ended || piece.lengths.empty()
            || (piece.lengths.front() >= 0 && joined.lengths.front() >= 0 && piece.lengths.front() != joined.lengths.front())
            || piece.decoded.empty() || b.sourceWidth != a.sourceWidth
            || b.sourceHeight != a.sourceHeight || b.sourceStream != a.sourceStream || piece.damage.empty() != joined.damage.empty()
            || piece.ends.empty() != joined.ends.empty())
            disagree();
        // Taken before the piece's encodings are appended, to renumber its warnings: with 2
        // encodings joined so far, a warning for the piece's encoding 0 becomes one for encoding
        // 2.
        const std::size_t before = joined.result.encodings.size();
        // Each piece decoded the source: the work done, as a split run sums
        // its segments' decodes. How far a read-ahead decodes past the last
        // frame asked varies from run to run, and with it whether a piece
        // met the source's end (its length then known).
        joined.decoded.front() += piece.decoded.front();
        // The larger value is the known one: -1 and 240 give 240. Two known lengths are equal by
        // the check above.
        joined.lengths.front() = std::max(joined.lengths.front(), piece.lengths.front());
        // The source's own entries are the first piece's; the encodings'
        // follow in order.
        const auto append = [](auto& to, auto& from, std::size_t skip) {
            // Limiting skip to the size keeps an empty damage or ends list from being stepped past
            // its end.
            to.insert(to.end(), std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(std::min(skip, from.size()))),
                      std::make_move_iterator(from.end()));
        };
        append(joined.result.warnings, piece.result.warnings, 0);
        for (auto& [k, w] : piece.pairWarnings)
            joined.pairWarnings.emplace_back(k + before, std::move(w));
        append(joined.damage, piece.damage, 1);
        append(joined.ends, piece.ends, 1);
        append(joined.encodings, piece.encodings, 0);
        append(joined.inactive, piece.inactive, 0);
        append(joined.thumbnails, piece.thumbnails, 1);
        append(joined.lengths, piece.lengths, 1);
        append(joined.decoded, piece.decoded, 1);
        append(joined.result.encodings, piece.result.encodings, 0);
    }
    return joined;
}

// Expects jobs and outcomes in step, in source order and not empty. The outcomes are used up:
// their thumbnails and pairs are moved out, even when SegmentsDisagree is thrown halfway.
BatchResult JoinSegments(const ComparisonPlan& plan, const std::vector<SegmentJob>& jobs, std::vector<SegmentOutcome>& outcomes)
{
    // Checked in all segments before any error is rethrown, so a disagreement takes precedence
    // over a clip's error.
    for (const SegmentOutcome& o : outcomes)
        if (o.numberingLost)
            throw SegmentsDisagree{};
    for (std::size_t s = 1; s < outcomes.size(); ++s)
        if (!HandsOver(outcomes[s - 1].ends, outcomes[s].ends))
            throw SegmentsDisagree{};
    // A run from the start goes no further than where its pairing stops.
    std::size_t reached = outcomes.size() - 1;
    // An error behind the stop is dropped, since one run would not have got there: with a stop in
    // segment 1 and an error in segment 2, reached is 1 and nothing is thrown.
    for (std::size_t s = 0; s < outcomes.size(); ++s) {
        if (outcomes[s].error)
            std::rethrow_exception(outcomes[s].error);
        if (outcomes[s].stopped) {
            reached = s;
            break;
        }
    }
    BatchResult result = plan.described;
    const BatchResult& head = outcomes.front().result;
    result.sourceWidth = head.sourceWidth;
    result.sourceHeight = head.sourceHeight;
    result.sourceStream = head.sourceStream;
    // Every segment opens the same clips, so the opening warnings are taken once. Those from
    // pairing come separately, in pairWarnings.
    result.warnings = head.warnings;
    const std::size_t count = head.encodings.size();
    std::vector<bool> ended(count, false);
    for (std::size_t k = 0; k < count; ++k) {
        EncodingResult e;
        e.file = head.encodings[k].file;
        e.stream = head.encodings[k].stream;
        e.offsets = head.encodings[k].offsets;
        e.offsetFound = head.encodings[k].offsetFound;
        result.encodings.push_back(std::move(e));
    }
    const std::size_t clips = count + 1;
    std::vector<ReaderState> states(clips);
    std::vector<std::unordered_map<std::int64_t, Thumbnail>> thumbnails(clips);
    std::vector<std::int64_t> lengths(clips, -1);
    for (std::size_t s = 0; s < outcomes.size(); ++s) {
        SegmentOutcome& o = outcomes[s];
        for (std::size_t c = 0; c < clips; ++c) {
            // merge keeps the thumbnail already there when two segments made one for the same
            // frame.
            thumbnails[c].merge(o.thumbnails[c]);
            if (o.lengths[c] >= 0)
                lengths[c] = o.lengths[c];
            if (c == 0)
                result.sourceFramesDecoded += o.decoded[c];
            else
                result.encodings[c - 1].framesDecoded += o.decoded[c];
        }
        // Thumbnails, lengths and decode counts are taken from all segments, but pairs, their
        // warnings and reader states only up to the stop.
        if (s > reached)
            continue;
        // Each segment checks an encoding's planes anew at its own first pair and may warn again.
        // Only the segment with the encoding's first pairs is heard, so this must come before the
        // pairs are added below.
        for (const auto& [k, w] : o.pairWarnings)
            if (result.encodings[k].pairs.empty())
                result.warnings.push_back(w);
        for (std::size_t k = 0; k < count; ++k) {
            EncodingResult& joined = result.encodings[k];
            EncodingResult& piece = o.result.encodings[k];
            const auto& foretold = jobs[s].lastEncodedBefore[k];
            // A segment with automatic offsets skips partners at or before the encoded frame it
            // was told came last. If it was told 499 and the pairs joined so far end at 501, it
            // paired from a wrong premise.
            const bool lastAsForetold = joined.pairs.empty() ? !foretold : foretold && *foretold == joined.pairs.back().encodedFrame;
            // An encoding that ended in an earlier segment can have no pairs later on.
            if (jobs[s].pairedBefore[k] != !joined.pairs.empty() || (result.distAuto && !lastAsForetold) || (ended[k] && !piece.pairs.empty()))
                throw SegmentsDisagree{};
            joined.pairs.insert(joined.pairs.end(), std::make_move_iterator(piece.pairs.begin()), std::make_move_iterator(piece.pairs.end()));
            ended[k] = ended[k] || o.inactive[k];
        }
        // Takes the whole state of the reader that got further, so ended stays with its own
        // lastAsked. A segment that asked a clip for nothing changes nothing.
        const auto later = [](const ReaderState& a, const ReaderState& b) { return b.lastAsked >= a.lastAsked && b.lastAsked >= 0 ? b : a; };
        states[0] = later(states[0], o.source);
        for (std::size_t k = 0; k < count; ++k)
            states[k + 1] = later(states[k + 1], o.encodings[k]);
    }
    // Must come before known, which reads the states this moves on.
    if (!result.distAuto)
        TraceJoined(plan, result, states, thumbnails, lengths);
    for (const SegmentOutcome& o : outcomes)
        for (const std::vector<Warning>& clip : o.damage)
            result.warnings.insert(result.warnings.end(), clip.begin(), clip.end());
    // With a pair count given, a length is told only if a reader from the start would have met the
    // end: for length 240, lastAsked 239 gives -1 and 240 gives 240. Without a count the clips are
    // read to their ends.
    const auto known = [&](std::size_t c) { return lengths[c] >= 0 && (!result.count || states[c].lastAsked >= lengths[c]) ? lengths[c] : -1; };
    result.sourceFrameCount = known(0);
    for (std::size_t k = 0; k < count; ++k)
        result.encodings[k].frameCount = known(k + 1);
    Conclude(result, plan.options);
    return result;
}

} // namespace kalvimo::batch
