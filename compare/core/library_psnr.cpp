/*
 * Turns summed squared errors into decibels, for one frame pair and for a whole sequence.
 * ComputeLibraryPsnr works plane by plane and limits each value with LibraryPsnrCap, which takes
 * its peak from LibraryPsnrPeak. It returns the raw sums beside the decibels, so that they can be
 * added over frames and the totals given to LibraryApsnr; no state is kept between calls.
 */
#include "library_psnr.h"

#include "quality_measures.h"

#include <algorithm>
#include <cmath>

namespace kalvimo {

std::uint32_t LibraryPsnrPeak(int depth, const LibraryPsnrOptions& options)
{
    // At 10 bits this gives 1020 or 1023; at 8 bits both forms give 255. A depth below 8 would
    // make the first shift negative.
    return options.reducedPeak ? 255u << (depth - 8) : (1u << depth) - 1;
}

double LibraryPsnrCap(int planeIndex, int lumaWidth, int lumaHeight, bool chromaHalfWide, bool chromaHalfHigh, int depth,
                      const LibraryPsnrOptions& options)
{
    if (options.minSse == 0.0)
        return 6.0 * depth + 12;
    const std::uint32_t peak = LibraryPsnrPeak(depth, options);
    const unsigned w = static_cast<unsigned>(planeIndex && chromaHalfWide ? lumaWidth / 2 : lumaWidth);
    const unsigned h = static_cast<unsigned>(planeIndex && chromaHalfHigh ? lumaHeight / 2 : lumaHeight);
    // The library divides by an unsigned product and multiplies the peak's
    // square in 32 bits before the division turns it into a double.
    const double mse = options.minSse / (w * h);
    // With minSse 0.5, an 8-bit 1920 x 1080 luma plane gives 114.3, rounded up to 115 dB.
    return std::ceil(10. * std::log10((peak * peak) / mse));
}

LibraryPsnrResult ComputeLibraryPsnr(const YuvView& reference, const YuvView& distorted, const LibraryPsnrOptions& options)
{
    LibraryPsnrResult r;
    const PlaneView& luma = reference.plane[0];
    const int depth = luma.depth;
    // An 8-bit picture is measured against 255 whatever the options say.
    const std::uint32_t peak = depth == 8 ? 255u : LibraryPsnrPeak(depth, options);
    const bool halfWide = reference.plane[1].width < luma.width;
    const bool halfHigh = reference.plane[1].height < luma.height;
    for (int p = 0; p < 3; ++p) {
        const PlaneView& a = reference.plane[p];
        const PlaneView& b = distorted.plane[p];
        LibraryPsnrPlane& out = r.plane[p];
        out.sse = SumOfSquaredDifferences(a, b);
        out.samples = static_cast<std::uint64_t>(a.width) * static_cast<std::uint64_t>(a.height);
        const double mse = static_cast<double>(out.sse) / static_cast<unsigned>(a.width * a.height);
        const double cap = LibraryPsnrCap(p, luma.width, luma.height, halfWide, halfHigh, depth, options);
        // The floor of 1e-16 keeps the division finite for identical planes, whose result is then
        // the cap.
        out.psnr = std::min(10. * std::log10(static_cast<double>(peak * peak) / std::max(mse, 1e-16)), cap);
    }
    return r;
}

double LibraryApsnr(std::uint64_t sse, std::uint64_t samples, std::uint32_t peak)
{
    // A zero sse makes this infinite, so the minimum below returns the cap.
    const double apsnr = 10 * (std::log10(static_cast<double>(peak * peak)) + std::log10(static_cast<double>(samples)) - std::log10(static_cast<double>(sse)));
    // Equals the PSNR of a total squared error of one half, rounded up.
    const double cap = std::ceil(10 * std::log10(static_cast<double>(peak * peak * samples * 2)));
    return std::min(apsnr, cap);
}

} // namespace kalvimo
