// A YUV picture's samples brought to a greater depth as libswscale brings
// them when it converts between planar YUV formats of one chroma layout and
// one range (its unscaled copy: yuv420p to yuv420p10le, yuv420p10le to
// yuv420p12le), so that a pair of two depths is measured as FFmpeg's filters
// measure it after a format filter makes the shallower clip deeper.
#pragma once

#include "picture_view.h"

#include <cstdint>
#include <vector>

namespace kalvimo {

// plane's samples (depth 8 to 15) at depth bits (above the plane's, at most
// 16) into out, rows packed: width 16-bit words a row. Each sample is
// shifted left by the depths' difference; with replicateTopBits the bits
// that leaves empty take the sample's top bits, (v << s) | (v >> (2 from -
// to)), as libswscale widens the Y samples of a full-range picture so that
// its largest value stays the largest. (It only shifts chroma, and Y of
// limited range, where nominal black and white then stay in place.)
void WidenPlane(const PlaneView& plane, int depth, bool replicateTopBits, std::uint16_t* out);

// Pictures widened one after another into samples kept from one to the
// next: after the first, widening a picture of the same size allocates
// nothing. Not for sharing between threads.
class WidenedPicture {
public:
    // picture at depth bits: its planes shallower than that widened as
    // WidenPlane widens them (fullRange: the picture states full range, and
    // its Y samples take their top bits again), the others as they are. The
    // view stays valid until the next call, and as long as picture's
    // samples.
    const YuvView& From(const YuvView& picture, int depth, bool fullRange);
    // The picture From made last.
    const YuvView& View() const { return m_view; }

private:
    std::vector<std::uint16_t> m_samples[3];
    YuvView m_view;
};

} // namespace kalvimo
