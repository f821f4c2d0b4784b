// CAMBI, the banding (contouring) index of a decoded picture, computed as the
// VMAF library (libvmaf 3.2.0) computes its "cambi" feature with the options
// the AOM and Netflix test conditions run it with: no reference (only the
// distorted luma is read), window 65 at 4K scaled to the picture, the top
// 60 % of each scale's values pooled, visibility threshold 0.019 under a
// BT.1886 display, contrasts up to 4 levels at 10 bits, five scales. 0 is no
// visible banding; larger is worse (the library clips at 1000). Each frame
// stands alone: nothing is carried from one to the next.
#pragma once

#include "executor.h"
#include "picture_view.h"

#include <cstdint>
#include <memory>

namespace kalvimo {

// The encode the picture came from, when it was smaller or shallower than
// the picture measured (the library's enc_width, enc_height, enc_bitdepth).
struct CambiOptions {
    // 0: the picture's own. A size larger than the picture in either side
    // counts as the picture's; both sides must be given for either to count.
    int encodeWidth = 0, encodeHeight = 0;
    // 0: the picture's depth. Below 10 bits the picture is smoothed by a
    // 2 x 2 mean first (dither of a shallow encode is not banding).
    int encodeDepth = 0;
};

// The library refuses a picture (and an encode size) with both sides below
// this.
inline constexpr int CambiMinimumSide = 216;

// Whether the library measures a picture of width x height with options:
// not one with both sides below CambiMinimumSide (nor such an encode),
// options out of its ranges, or a picture so large (about 4K DCI and above:
// width + height of 6093 or more) that its window outgrows the library's
// table. CambiMeter refuses what this refuses.
bool CambiMeasures(int width, int height, const CambiOptions& options = {});

class CambiMeter {
public:
    // width, height, depth: the pictures Score() will be given (depth 8..16).
    // Throws std::invalid_argument where the library refuses: both sides
    // below CambiMinimumSide, options out of the library's ranges, or a
    // window too large for its table (pictures well beyond 4K). The work of
    // a picture is spread over executor's threads, which must outlive the
    // meter.
    CambiMeter(int width, int height, int depth, const CambiOptions& options = {}, const Executor& executor = Executor::OneThread());
    ~CambiMeter();
    CambiMeter(const CambiMeter&) = delete;
    CambiMeter& operator=(const CambiMeter&) = delete;

    // The CAMBI of one picture's luma (the meter's size and depth, else
    // std::invalid_argument; a sample above the depth's range too, as the
    // library refuses it), 0..1000.
    double Score(const PlaneView& distortedLuma);

    // The window side (pixels, odd) the meter uses at every scale.
    int WindowSize() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace kalvimo
