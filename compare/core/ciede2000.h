// CIEDE2000 colour difference of a picture pair, as the VMAF library
// (libvmaf 3.2.0, its "ciede" feature) computes it, so that every value
// agrees with the library's `vmaf` command: each pixel's Y, Cb, Cr (chroma
// repeated up to the luma's size) taken to CIELAB through BT.709 RGB with
// the sRGB transfer and a D65 white, the CIEDE2000 difference (weights
// kL 0.65, kC 1, kH 4) averaged over the picture, and reported as
// 45 - 20 log10(mean difference): higher is closer, +infinity for identical
// pictures.
#pragma once

#include "executor.h"
#include "picture_view.h"

#include <cstdint>
#include <vector>

namespace kalvimo {

// One pair's value. Both pictures must have the same luma size; each plane's
// samples are read at its own depth (8..16 bits). Chroma planes are
// 4:4:4 (the luma's size), 4:2:2 (half the width, rounded down, full
// height) or 4:2:0 (half the width and height, rounded down), taken from the
// views' sizes (LibraryLayout gives a decoder's pictures so). Where the library's repetition of chroma reads past a
// chroma plane's samples (an odd width or height in 4:2:0, and 4:2:2 in
// general) this reads what the library's own picture buffer holds there,
// so the value is the library's. Rows are measured in bands on executor's
// threads; the value does not depend on their number.
double ComputeCiede2000(const YuvView& reference, const YuvView& distorted, const Executor& executor = Executor::OneThread());

// A reference picture converted to CIELAB once, for measuring several
// distorted pictures against it: Compare(d) equals ComputeCiede2000(reference,
// d) to the bit, and spares the reference's half of the conversions. Holds
// 18 bytes per pixel (the samples as the library repeats them, and their
// CIELAB values); the view need not outlive it.
class Ciede2000Reference {
public:
    explicit Ciede2000Reference(const YuvView& reference, const Executor& executor = Executor::OneThread());

    // Throws std::invalid_argument where ComputeCiede2000 would.
    double Compare(const YuvView& distorted, const Executor& executor = Executor::OneThread()) const;

private:
    struct Size {
        int width = 0, height = 0;
    };
    int m_width, m_height, m_depth;
    Size m_chroma[3];
    std::vector<std::uint16_t> m_samples[3]; // Y, Cb, Cr per pixel
    std::vector<float> m_lab; // L, a, b per pixel
};

} // namespace kalvimo
