// What every part of the frame source speaks in: its error, the pictures it
// hands out, what a clip states about its colours, and the progress of an
// opening. Nothing of FFmpeg, so that the public headers and their users
// need none of it.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "picture_view.h"

namespace kalvimo::media {

// Decoded pictures are the measuring core's views (picture_view.h): RGB
// pictures as FrameView, their pixels 0xAARRGGBB with alpha 255, and a
// picture's samples as YuvView, whatever layout the file stores them in.

// A failure to open or decode a file, with a message a user can act on.
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a clip states about its colours, nothing guessed: the matrix and
// range its samples are in, as FFmpeg's AVColorSpace and AVColorRange values
// (unspecified when not stated). RGB pictures have neither.
struct StatedColours {
    int matrix = 2; // AVCOL_SPC_UNSPECIFIED
    int range = 0;  // AVCOL_RANGE_UNSPECIFIED
    bool rgb = false;
};

// The stated parts in words ("BT.709, limited range", "RGB", "nothing
// stated"). (These two live with the colour conversion, which knows the
// matrices.)
std::string DescribeColours(const StatedColours& colours);

// True when both state a matrix and the matrices differ, or both state a
// range and the ranges differ: the same samples then mean other colours.
bool ColoursConflict(const StatedColours& a, const StatedColours& b);

// Called from the opening pass with the share done (0..1); returning false
// cancels the open, which then throws OpenCancelled. May be called from
// whichever thread runs Open.
using OpenProgress = std::function<bool(double fraction)>;

class OpenCancelled : public MediaError {
public:
    OpenCancelled() : MediaError("Opening was cancelled") {}
};

} // namespace kalvimo::media
