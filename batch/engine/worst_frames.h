// The worst pairs' frames decoded again from the clips, once the comparison
// is done (a merge's too, with the clips where the parts read them), so that
// no picture of theirs is held while the pairs are read. Each frame is
// checked against the fingerprint its pair recorded: what the report and the
// worst pictures show is the picture that was measured.
#pragma once

#include "executor.h"
#include "result.h"

#include <cstddef>
#include <functional>

namespace kalvimo::batch {

// A worst pair's pictures at the frames' full size.
struct PairPictures {
    const Rgb24Image& source;
    const Rgb24Image& encoded;
    const Rgb24Image& difference; // DifferenceOf the two
};

// Called with encoding `encoding`'s worst pair number `place` (from 0 in
// EncodingResult::worst); the pictures are valid during the call.
using ShowPair = std::function<void(std::size_t encoding, std::size_t place, const PairPictures& pictures)>;

// Decodes every encoding's worst pairs' frames again and shows each pair,
// in the order of their source frames (a frame's pairs in the encodings'
// order), each clip read once from its start at most: stretch by stretch
// from the key frames before the frames where its packets allow, from its
// start where they do not or where a stretch decodes another picture than
// the one measured. The source is decoded ahead on a thread of its own when
// the executor's budget allows, the encodings as their frames are asked
// for. Throws BatchError when a clip cannot be
// read, or a frame is not the picture measured even from the clip's start
// (the file changed since).
void ShowWorstPairs(const BatchResult& result, const Executor& executor, const ShowPair& show);

} // namespace kalvimo::batch
