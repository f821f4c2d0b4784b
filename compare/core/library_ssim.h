// SSIM and MS-SSIM of a pair of luma planes as the VMAF library (libvmaf
// 3.2.0) computes its "float_ssim" and "float_ms_ssim" features, so that
// every value agrees with its `vmaf` command: the samples as floats in
// 8-bit units, an 11 x 11 Gaussian window (separable, over the positions
// where it fits whole), float filters summed in doubles, the means of the
// per-position terms summed in raster order. The library has no SIMD code
// for these; ours gives its plain code's numbers at every instruction level.
#pragma once

#include "executor.h"
#include "picture_view.h"

namespace kalvimo {

struct LibrarySsimOptions {
    // The decimation before measuring: each side divided by scale (1: the
    // picture as it is, up to 10). 0: the library's own choice from the
    // picture, LibrarySsimAutomaticScale().
    int scale = 0;
    bool db = false;     // -10 log10(1 - SSIM) in place of SSIM
    bool clipDb = false; // dB at most LibrarySsimDbCeiling() (identical pictures: that ceiling, not infinity)
};

// The scale the library chooses by itself: the shorter side over 256,
// rounded, at least 1 (1 up to 383 lines, 4 for 1080p).
int LibrarySsimAutomaticScale(int width, int height);

// The highest dB the library reports when it clips: for a picture of
// width x height samples at depth bits, 10 log10(peak^2 / (0.5 / samples))
// rounded up (114 for 352 x 288 at 10 bits).
double LibrarySsimDbCeiling(int width, int height, int depth);

// The smallest side the window needs, after any decimation.
inline constexpr int LibrarySsimMinimumSide = 11;

// The smallest side MS-SSIM takes: its fifth scale (the side halved four
// times, rounding down) must still hold the window. The library refuses
// smaller pictures with an error ("scale below 1x1") and measures nothing.
inline constexpr int LibraryMsSsimMinimumSide = 176;

// SSIM of two luma planes of the same size and depth (8 to 16 bits; the
// library converts 10, 12 and 16 bits by dividing by 4, 16 and 256, and
// other depths the same way here). Throws std::invalid_argument for planes
// that differ in size or depth, a depth outside 8..16, a scale outside
// 0..10, or a picture whose decimated sides fall below
// LibrarySsimMinimumSide. The rows are split among executor's threads.
double ComputeLibrarySsim(const PlaneView& reference, const PlaneView& distorted, const LibrarySsimOptions& options,
                          const Executor& executor = Executor::OneThread());

// MS-SSIM (five scales, Wang's exponents) of two luma planes, as
// ComputeLibrarySsim; db and clipDb as in LibrarySsimOptions. Throws
// std::invalid_argument besides for a side below LibraryMsSsimMinimumSide.
double ComputeLibraryMsSsim(const PlaneView& reference, const PlaneView& distorted, bool db, bool clipDb,
                            const Executor& executor = Executor::OneThread());

} // namespace kalvimo
