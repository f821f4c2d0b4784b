// The per-frame difference measures and the four-decimal cut that every shown
// value passes through. Plain C++: no toolkit, no decoder.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "picture_view.h"

// Every intermediate product, quotient, sum and square root of the measures is
// formed in the x87 80-bit extended format and rounded to double only where a
// value is stored; those rounding points decide the last printed digit. A
// compiler whose long double is not that format would silently give other
// digits, so refuse to build instead.
#ifdef __FAST_MATH__
#error "the measures must not be compiled with -ffast-math"
#endif
static_assert(LDBL_MANT_DIG == 64, "the measures need long double to be the x87 80-bit extended format");

namespace kalvimo {

// Size of the pictures the window compares, in pixels. The measures themselves
// take any size.
inline constexpr int FrameWidth = 352;
inline constexpr int FrameHeight = 288;

// Decimal constants of 16 significant digits, deliberately not computed at run
// time: 1000 / sqrt(3 * 255^2) and 1000 / 255 evaluated in doubles end one and
// two units in the last place lower, which shows in the fourth decimal.
inline constexpr double RgbScale = 2.264118702704415;    // colour distance -> 0..1000
inline constexpr double BrightScale = 3.921568627450981; // luminance difference -> 0..1000
inline constexpr double BrightWeight = 3.0;              // weight of luminance against colour

// The six measures of one frame pair. Difference values run from 0 (identical)
// to 1000 (every white pixel facing a black one) with at most four decimals,
// cut toward zero; coincPercent is 0..100 with at most three decimals.
struct FrameResult {
    double coincPercent = 0;
    double rgbDiff = 0;
    double rgbExtrem = 0;
    double brightDiff = 0;
    double brightExtrem = 0;
    double generalValue = 0;
};

// A picture of 32-bit pixels (FrameView) given band by band: Rows(top,
// bottom) views rows top to bottom - 1 of it (the view's first row is row
// top), valid until the next call. A picture held whole gives views into itself; another may make
// each band when it is asked for (a conversion to RGB), so that it is never
// held whole.
struct PictureRows {
    int width = 0;
    int height = 0;
    std::function<FrameView(int top, int bottom)> rows;

    FrameView Rows(int top, int bottom) const { return rows(top, bottom); }
};

// Rows top to bottom - 1 of picture, as a picture of their own.
FrameView Band(const FrameView& picture, int top, int bottom);
// The bands of a picture held whole.
PictureRows WholeRows(const FrameView& picture);

// Compares two pictures of the same size pixel by pixel; the size of img1
// serves for both. Needs width and height of at least 1.
FrameResult CompareFrame(const FrameView& img1, const FrameView& img2);
// The same, img2 taken band by band: the same values to the last digit.
FrameResult CompareFrame(const FrameView& img1, const PictureRows& img2);

// Cuts x (0..1000 in every use) toward zero to four decimals. The product
// x * 10000 keeps its extended precision, so a double lying just below a
// four-decimal number loses its last unit: 0.3 gives 0.2999.
double Truncate4(double x);

namespace detail {

// What the pixel pass gathers; the measures are derived from it once.
// distanceSum is the running sum of the stored colour distances, each addition
// formed in extended precision and stored as a double, in row-major pixel
// order.
struct PixelStats {
    std::uint64_t identical = 0;
    double distanceSum = 0;
    double maxDistance = 0;
    std::uint64_t lumaSum = 0;
    std::uint32_t maxLumaDiff = 0;
};

// With above, the pass goes on from what a pass over the rows above these
// gathered (their running sum included), so that a picture passed band by
// band gives the stats of one pass over it whole, bit for bit.
PixelStats PixelPass(const FrameView& img1, const FrameView& img2, const PixelStats& above = {});
// The pass written the plain way, pixel by pixel in the order given above,
// every root taken anew and every sum an x87 addition: the reference that the
// fast passes equal bit for bit.
PixelStats PixelPassPlain(const FrameView& img1, const FrameView& img2, const PixelStats& above = {});
// The pass for every x86-64, and the one for processors with AVX2 (only to
// be called where cpu::Uses(cpu::Level::Avx2)); PixelPass picks one.
PixelStats PixelPassSse2(const FrameView& img1, const FrameView& img2, const PixelStats& above = {});
PixelStats PixelPassAvx2(const FrameView& img1, const FrameView& img2, const PixelStats& above = {});

// Adds distances (each 0..441.7) to sum as stored extended sums, in order,
// the way the pixel passes do (SSE2 or, where the processor has it and
// useAvx2 is set, AVX2). For tests.
double SumDistances(double sum, const double* distances, std::size_t count, bool useAvx2);

// The colour distance of a squared distance D in 0..195075: sqrt(D) taken in
// extended precision and stored as a double.
double StoredDistance(std::uint32_t squaredDistance);

FrameResult MeasuresFromStats(const PixelStats& stats, std::uint64_t pixelCount);

// Largest possible squared RGB distance, 3 * 255^2.
inline constexpr std::uint32_t MaxSquaredDistance = 195075;

// The sum a + b rounded first to the 64-bit significand of the extended
// format and then to double, exactly as an x87 addition whose result is
// stored; computed with SSE doubles so that it stays in registers. Valid for
// finite a, b >= 0 whose sum is 0 or at least 2^-900.
inline double ExtendedThenDoubleSum(double a, double b);

} // namespace detail
} // namespace kalvimo

#include "frame_measures_inl.h"
