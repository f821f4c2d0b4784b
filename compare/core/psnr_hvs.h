// PSNR-HVS of a picture pair, per plane and combined, computed as the VMAF
// library 3.2.0's psnr_hvs feature computes it, so that every value agrees
// with its `vmaf` command: 8 x 8 blocks every 7 samples in both directions,
// each block's integer DCT errors weighted by the contrast sensitivity
// tables and lessened by the blocks' masking, summed over the plane in
// single precision, in dB of the plane's largest sample value.
#pragma once

#include "executor.h"
#include "picture_view.h"

namespace kalvimo {

// In dB; infinite for identical planes. A plane narrower or lower than 8
// samples has no block: its value is NaN, as the library's is (it prints
// null).
struct PsnrHvsResult {
    double y = 0, cb = 0, cr = 0;
    double combined = 0; // of the planes' mean errors weighted 0.8 Y, 0.1 Cb, 0.1 Cr
};

// Whether the measure takes picture: three planes (no greyscale) at one
// depth from 8 to 12 bits. Chroma may have any size the layout gives it
// (the Cb and Cr tables are those of 4:2:0 whatever it is).
bool CanMeasurePsnrHvs(const YuvView& picture);

// The pair's values. Both pictures must be measurable with the same plane
// sizes and depth (std::invalid_argument otherwise). The blocks are shared
// among executor's threads; the sums keep the library's order, so the
// values do not depend on the threads or the processor's instruction set.
PsnrHvsResult ComputePsnrHvs(const YuvView& reference, const YuvView& distorted, const Executor& executor = Executor::OneThread());

} // namespace kalvimo
