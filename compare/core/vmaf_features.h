// The elementary features of VMAF's vmaf_v0.6.1 model, in the fixed-point
// arithmetic of the VMAF library's integer feature extractors (libvmaf
// 3.2.0, its plain C code), whose every rounding, shift and border rule they keep so that the
// values agree with the library's to the last bit. Internal to vmaf.cpp and
// its tests; the caller checks sizes (both sides at least VmafMinimumSide).
#pragma once

#include "cpu_level.h"
#include "executor.h"
#include "quality_measures.h"

#include <cstdint>
#include <vector>

namespace kalvimo::vmaf_detail {

// Samples of one luma plane, 8-bit (bytes) or deeper (16-bit words).
struct Luma {
    const std::uint8_t* data;
    std::ptrdiff_t stride; // bytes
    int width, height, depth;
    int at(int x, int y) const
    {
        const std::uint8_t* row = data + y * stride;
        return depth == 8 ? row[x] : reinterpret_cast<const std::uint16_t*>(row)[x];
    }
};

// One wavelet level's four bands (approximation, horizontal, vertical,
// diagonal detail), row after row.
template <typename T>
struct Bands {
    int width = 0, height = 0;
    std::vector<T> a, h, v, d;
    void resize(int w, int hh)
    {
        width = w;
        height = hh;
        const std::size_t n = static_cast<std::size_t>(w) * hh;
        a.resize(n);
        h.resize(n);
        v.resize(n);
        d.resize(n);
    }
};

// Whether the features run their AVX2 code (cpu_level.h; the tests cap the
// level to compare the plain code's values with it). Both give the same
// values to the last bit.
inline bool VmafUsesAvx2() { return cpu::Uses(cpu::Level::Avx2); }

// ADM's working planes, kept from pair to pair so that a pair allocates
// nothing; no value carries over.
struct AdmWorkspace {
    Bands<std::int16_t> ref0, dis0, restored0, additive0, csf0, masking0;
    // Levels 2..4, each in planes of its own size: a plane reused at another
    // size would be cleared again for every pair.
    Bands<std::int32_t> ref[3], dis[3], restored[3], additive[3], csf[3], masking[3];
    std::vector<std::int32_t> refA, disA;
};

// ADM (adm2): the ratio of the restored detail's masked energy to the
// reference's over four wavelet scales; 1 for identical pictures. plain:
// with the default enhancement gain limit (100); limited: with NEG's (1).
// Only those asked for are computed; the others stay 0.
struct Adm2Scores {
    double plain = 0, limited = 0;
};
Adm2Scores ComputeAdm2(const Luma& reference, const Luma& distorted, bool plain, bool gainLimited, AdmWorkspace& work);

// VIF at scales 0..3 (each halving the size, rounding down), as the
// library's float num / den ratio; limited: with NEG's enhancement gain
// limit of 1 (computed when asked for, else 0).
struct VifScores {
    double scale[4];
    double limited[4];
};
struct VifRowBuffers {
    std::vector<std::uint32_t> lines;  // a row's filtered lines, with mirrored ends
    std::vector<std::uint64_t> wide;   // the plain code's 64-bit vertical sums
    std::vector<std::int32_t> sigmas;  // a row's variances and covariance
    std::vector<std::int16_t> narrow;  // the AVX2 code's 16-bit lines
};
struct VifWorkspace {
    std::vector<std::uint16_t> refScaled, disScaled, refNext, disNext;
    VifRowBuffers rows[2]; // scale 0's two halves are measured on two threads
};
VifScores ComputeVif(const Luma& reference, const Luma& distorted, bool gainLimited, VifWorkspace& work, const Executor& executor);

// Motion's sum of absolute values of the low-passed difference of two
// reference pictures of the same size and depth (integer, so any split of
// the rows into bands gives the same sum).
std::uint64_t MotionSad(const Luma& previous, const Luma& current, const Executor& executor);

// A motion sum as the library's per-sample score, in 8-bit units (double).
double MotionScore(std::uint64_t sad, int width, int height);

} // namespace kalvimo::vmaf_detail
