// The coefficients of the VMAF library's SSIM and MS-SSIM (libvmaf 3.2.0),
// copied as written there; licence: library_ssim_tables.LICENSE beside this
// file. Values as floats, the type the library filters with.
#pragma once

namespace kalvimo::library_ssim {

// The SSIM window: a Gaussian of deviation 1.5 over 11 samples, applied
// along rows and then along columns.
inline constexpr int WindowTaps = 11;
inline constexpr float Window[WindowTaps] = {
    0.001028f, 0.007599f, 0.036001f, 0.109361f, 0.213006f, 0.266012f, 0.213006f, 0.109361f, 0.036001f, 0.007599f, 0.001028f
};

// MS-SSIM's low-pass filter before each halving (a 9/7 biorthogonal
// wavelet's), applied as a whole 9 x 9 square, row by row.
inline constexpr int LowPassTaps = 9;
inline constexpr float LowPass[LowPassTaps][LowPassTaps] = {
    {0.000714f, -0.000450f, -0.002090f, 0.007132f, 0.016114f, 0.007132f, -0.002090f, -0.000450f, 0.000714f},
    {-0.000450f, 0.000283f, 0.001316f, -0.004490f, -0.010146f, -0.004490f, 0.001316f, 0.000283f, -0.000450f},
    {-0.002090f, 0.001316f, 0.006115f, -0.020867f, -0.047149f, -0.020867f, 0.006115f, 0.001316f, -0.002090f},
    {0.007132f, -0.004490f, -0.020867f, 0.071207f, 0.160885f, 0.071207f, -0.020867f, -0.004490f, 0.007132f},
    {0.016114f, -0.010146f, -0.047149f, 0.160885f, 0.363505f, 0.160885f, -0.047149f, -0.010146f, 0.016114f},
    {0.007132f, -0.004490f, -0.020867f, 0.071207f, 0.160885f, 0.071207f, -0.020867f, -0.004490f, 0.007132f},
    {-0.002090f, 0.001316f, 0.006115f, -0.020867f, -0.047149f, -0.020867f, 0.006115f, 0.001316f, -0.002090f},
    {-0.000450f, 0.000283f, 0.001316f, -0.004490f, -0.010146f, -0.004490f, 0.001316f, 0.000283f, -0.000450f},
    {0.000714f, -0.000450f, -0.002090f, 0.007132f, 0.016114f, 0.007132f, -0.002090f, -0.000450f, 0.000714f},
};

// MS-SSIM's exponents of luminance, contrast and structure per scale, from
// the full-size picture on.
inline constexpr int Scales = 5;
inline constexpr float LuminanceExponent[Scales] = {0.0000f, 0.0000f, 0.0000f, 0.0000f, 0.1333f};
inline constexpr float ContrastExponent[Scales] = {0.0448f, 0.2856f, 0.3001f, 0.2363f, 0.1333f};
inline constexpr float StructureExponent[Scales] = {0.0448f, 0.2856f, 0.3001f, 0.2363f, 0.1333f};

} // namespace kalvimo::library_ssim
