// The pictures of the report's worst pairs: frames scaled down to a size a
// page shows, and a map of where they differ, amplified.
#pragma once

#include "result.h"
#include "frame_measures.h"

namespace kalvimo::batch {

// The picture scaled down (by the mean of each box of pixels) to fit a
// square of side pixels, aspect kept (a portrait frame as well as a
// landscape one); never scaled up.
Rgb24Image Scaled(const FrameView& picture, int side);

// b scaled as above, and a map of where a and b differ: grey, each pixel
// the largest difference of its red, green and blue times four (so that
// small ones show), then scaled down as above, taking the largest value of
// each box so that a difference in one pixel stays visible. One pass over
// b's bands, so that each is converted once when b is converted band by
// band.
struct ScaledWithDifference {
    Rgb24Image scaled, difference;
};
ScaledWithDifference ScaledAndDifference(const FrameView& a, const PictureRows& b, int side);

} // namespace kalvimo::batch
