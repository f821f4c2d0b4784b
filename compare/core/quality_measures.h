// PSNR and SSIM of a frame pair on its decoded Y, U and V planes, computed
// as FFmpeg's psnr and ssim filters compute them, so that the numbers agree
// with theirs. Plain C++: the caller hands in the planes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture_view.h"

namespace kalvimo {

struct PsnrResult {
    double mse[3] = {};   // per plane: the mean squared difference
    double mseAverage = 0; // of all samples: the planes weighted by their sample counts
    int max[3] = {};       // the largest sample value of each plane, (1 << depth) - 1
    int maxAverage = 0;    // the planes' largest values weighted as above, rounded
    double psnr[3] = {};   // dB; +infinity for identical planes
    double psnrAverage = 0;
};

// PSNR of the pair: 10 log10(max^2 / mse), per plane and over all samples.
PsnrResult ComputePsnr(const YuvView& a, const YuvView& b);

// The exact sum of the squared differences of two planes of one size and
// depth (what PSNR's mean squared error divides), with the processor's
// vector code.
std::uint64_t SumOfSquaredDifferences(const PlaneView& a, const PlaneView& b);

// 10 log10(max^2 / mse), +infinity for mse 0; used for a run's averages,
// which are the PSNR of the mean of the frames' mse (as FFmpeg reports them).
double PsnrOf(double mse, int max);

struct SsimResult {
    double ssim[3] = {}; // per plane
    double all = 0;      // the planes weighted by their sample counts
};

// The side of SSIM's windows: a plane narrower or lower has none, and no SSIM.
inline constexpr int SsimWindowSide = 8;

// SSIM of the pair: 8 x 8 windows of 4 x 4 block sums, stepped by 4 (the
// last width % 4 columns and height % 4 rows of each plane are left out),
// with FFmpeg's constants and its float arithmetic at every depth; NaN for
// a plane smaller than the window.
SsimResult ComputeSsim(const YuvView& a, const YuvView& b);

} // namespace kalvimo
