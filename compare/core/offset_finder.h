// Finding how far clip 2's frames are shifted against clip 1's: small luma
// thumbnails of both clips compared at every candidate offset. Plain C++: the
// caller decodes and hands in pictures.
//
// Decoding the frames is the cost; the matching is cheap (a 768-byte dot
// product per frame pair and offset), so it compares every candidate offset
// at full thumbnail resolution rather than coarse to fine, and the callers
// save time by choosing few frames to decode.
#pragma once

#include "frame_measures.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace kalvimo {

// A picture reduced to block means of its luma (76 R + 150 G + 29 B) / 255
// on a fixed grid, whatever its size, with what the correlation needs.
struct Thumbnail {
    static constexpr int Columns = 32, Rows = 24;
    std::array<std::uint8_t, Columns * Rows> luma{};
    double mean = 0;
    double norm = 0; // of luma - mean; 0 for a picture too flat to match (a fade, a blank frame)
};

Thumbnail MakeThumbnail(const FrameView& picture);
// The same of a picture given band by band (it reads a row in a few).
Thumbnail MakeThumbnail(const PictureRows& picture);

// 1 - the normalised correlation of the two thumbnails: 0 for identical
// pictures, about 1 for unrelated ones, up to 2; negative when either is too
// flat to say.
double ThumbnailDistance(const Thumbnail& a, const Thumbnail& b);

// A clip's thumbnail of a frame, or nullptr when the clip has no such frame
// or it was not read.
using ThumbnailLookup = std::function<const Thumbnail*(std::int64_t frame)>;

// Candidate offsets of clip 2 against clip 1: clip 1's frame f is paired with
// clip 2's frame f + offset, lowest <= offset <= highest.
struct OffsetRange {
    std::int64_t lowest = -30, highest = 30;
};

struct OffsetMatch {
    // The best offset stands clearly out: well ahead of the runner-up and far
    // below the typical distance. False for unrelated clips, still pictures
    // and frames too few or too flat to tell.
    bool clear = false;
    std::int64_t offset = 0; // the best offset, meaningful when clear
    // How far the best is ahead of the runner-up: (runner-up - best) /
    // runner-up of the mean distances, 0 (tied) to 1 (a perfect match
    // against nothing alike).
    double confidence = 0;
    // The mean distance at each offset of the range (negative: no pair).
    std::vector<double> distances;
};

// Compares clip 1's frames with clip 2's frames at each offset of range.
OffsetMatch FindOffset(const ThumbnailLookup& clip1, const ThumbnailLookup& clip2, const std::vector<std::int64_t>& frames,
                       OffsetRange range);

// A run of clip 1's frames paired at one offset.
struct OffsetStretch {
    std::int64_t firstFrame; // clip 1's frame where the stretch begins
    std::int64_t offset;
    OffsetMatch match; // of the stretch's own frames
};

// The offset along a clip, where frames were dropped or repeated: the
// offset of each window of 12 of frames (sorted, clip 1's), a new stretch
// wherever two windows with clear matches disagree, beginning at the frame
// that splits the pairs between the two offsets best. Windows without a clear
// match (still scenes, flat pictures) belong to the stretch around them.
// One stretch at least; with no clear window at all, one stretch whose match
// is not clear.
std::vector<OffsetStretch> TraceOffset(const ThumbnailLookup& clip1, const ThumbnailLookup& clip2, const std::vector<std::int64_t>& frames,
                                       OffsetRange range);

} // namespace kalvimo
