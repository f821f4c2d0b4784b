// The pictures of the worst pairs: frames at their full size in 8-bit RGB,
// a map of where two frames differ, and pictures scaled down for a preview.
#pragma once

#include "result.h"
#include "frame_measures.h"

namespace kalvimo::batch {

// How much brighter the difference map is than the difference it shows.
inline constexpr int DifferenceGain = 4;

// The picture's red, green and blue bytes.
Rgb24Image Rgb24Of(const FrameView& picture);

// Where a and b (of one size) differ: grey, each pixel the largest
// difference of its red, green and blue times DifferenceGain, at most 255
// (so that small ones show: grey level v is a difference of v / 4, white
// one of 64 or more).
Rgb24Image DifferenceOf(const FrameView& a, const FrameView& b);

// How a picture is scaled down.
enum class Shrink {
    Mean,    // each pixel the mean of its box
    Largest, // each channel the largest of its box: a difference in one pixel stays visible
};

// The picture scaled down to fit a square of side pixels, aspect kept (a
// portrait frame as well as a landscape one); never scaled up.
Rgb24Image Scaled(const Rgb24Image& picture, int side, Shrink shrink = Shrink::Mean);

} // namespace kalvimo::batch
