// PSNR of a frame pair as the VMAF library's integer psnr feature computes
// it, with the options the codec groups' test conditions give it, and the
// aggregate PSNR (APSNR) of a sequence from its pairs' summed errors: the
// values the library's `vmaf` command prints as psnr_y, psnr_cb, psnr_cr
// and apsnr_y, apsnr_cb, apsnr_cr. Plain C++: the caller hands in the
// planes, laid out as the library lays them out (chroma (width / 2) x
// (height / 2) rounded down for 4:2:0).
#pragma once

#include "picture_view.h"

#include <cstdint>

namespace kalvimo {

struct LibraryPsnrOptions {
    // The peak of a deeper picture is 255 << (depth - 8), an 8-bit white
    // scaled up, rather than (1 << depth) - 1.
    bool reducedPeak = false;
    // The smallest summed squared error a plane's PSNR is taken for, which
    // caps the PSNR of an identical plane; 0: the cap is 6 depth + 12 dB.
    double minSse = 0;
};

// The peak the library's PSNR of a picture of depth bits divides by.
std::uint32_t LibraryPsnrPeak(int depth, const LibraryPsnrOptions& options);

// The cap on a plane's PSNR: planeIndex 0 for Y; lumaWidth and lumaHeight
// the picture's, chroma taken as their halves rounded down unless chroma
// is as large as luma (4:4:4), and the height as is for 4:2:2.
double LibraryPsnrCap(int planeIndex, int lumaWidth, int lumaHeight, bool chromaHalfWide, bool chromaHalfHigh, int depth,
                      const LibraryPsnrOptions& options);

struct LibraryPsnrPlane {
    std::uint64_t sse = 0;     // summed squared differences
    std::uint64_t samples = 0; // the plane's sample count
    double psnr = 0;           // dB, capped
};

struct LibraryPsnrResult {
    LibraryPsnrPlane plane[3];
};

// The pair's PSNR per plane (both pictures of one size and depth, 8 to 16 bits).
LibraryPsnrResult ComputeLibraryPsnr(const YuvView& reference, const YuvView& distorted, const LibraryPsnrOptions& options);

// APSNR of a plane over a sequence: the PSNR of its summed squared errors
// over its summed sample counts, capped as the library caps it.
double LibraryApsnr(std::uint64_t sse, std::uint64_t samples, std::uint32_t peak);

} // namespace kalvimo
