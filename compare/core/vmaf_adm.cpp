// ADM (adm2) as the library's integer "adm" extractor computes it: four
// levels of a Daubechies-2 wavelet in fixed point (16-bit bands at the first
// level, 32-bit after), the distorted detail split into the part that
// restores the reference's (decoupling, with its enhancement limit of 100)
// and the additive rest, both weighted by the level's contrast sensitivity;
// the restored detail's energy above the rest's masking threshold, over the
// reference's own energy, away from a border of a tenth of each side.
//
// The values are the library's plain C code's. Its x86 SIMD code (AVX2 and
// AVX-512, which it runs by default) gives other values at some widths: the
// vectorised horizontal pass of the wavelet levels 2..4 reads each output
// column's four taps straight along the line, and when the vector loop
// reaches the last output column (for AVX-512 when ((w + 1) / 2 - 1) is a
// multiple of 8, w the level's input width, e.g. 178 for a 355-wide
// picture), its last tap reads past the low-pass line into the high-pass
// line's first sample instead of mirroring back to the edge; its AVX2 code
// does likewise with other multiples, and both differ from each other and
// from the C code further at small sizes (for identical pictures of 72 x 50
// or 97 x 41 they give ADM below 1). Widths whose levels never meet that
// condition (all of 352, 1280 and 1920) give the same values either way.
#include "vmaf_features.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kalvimo::vmaf_detail {
namespace {

constexpr std::int32_t Lo[4] = {15826, 27411, 7345, -4240};
constexpr std::int32_t Hi[4] = {-4240, -7345, 27411, -15826};
constexpr std::int32_t LoSum = 46342;

constexpr double Pi = 3.14159265358979323846264338327;
constexpr double BorderFactor = 0.1;
constexpr double ViewDistance = 3.0;
constexpr int DisplayHeight = 1080;

// 2^30 / i at 32768 + i and its negative at 32768 - i, for i in 1..32768.
const std::vector<std::int32_t>& DivisionTable()
{
    static const std::vector<std::int32_t> table = [] {
        std::vector<std::int32_t> t(65537, 0);
        for (int i = 1; i <= 32768; ++i) {
            const std::int32_t r = 1073741824 / i;
            t[static_cast<std::size_t>(32768 + i)] = r;
            t[static_cast<std::size_t>(32768 - i)] = -r;
        }
        return t;
    }();
    return table;
}

// Watson et al.'s quantisation step of a level (lambda 0..3) and orientation
// (theta 1 vertical, 2 diagonal) for luma, in the float and double steps of
// the library.
float QuantStep(int lambda, int theta)
{
    static constexpr float a = 0.495f, k = 0.466f, f0 = 0.401f;
    static constexpr float g[4] = {1.501f, 1.0f, 0.534f, 1.0f};
    static constexpr float amplitude[4][4] = {
        {0.62171f, 0.67234f, 0.72709f, 0.67234f},
        {0.34537f, 0.41317f, 0.49428f, 0.41317f},
        {0.18004f, 0.22727f, 0.28688f, 0.22727f},
        {0.091401f, 0.11792f, 0.15214f, 0.11792f},
    };
    const float r = static_cast<float>(ViewDistance * DisplayHeight * Pi / 180.0);
    const float temp = static_cast<float>(std::log10(std::pow(2.0, lambda + 1) * f0 * g[theta] / r));
    const float kt = k * temp * temp;
    return static_cast<float>(2.0 * a * std::pow(10.0, static_cast<double>(kt)) / amplitude[lambda][theta]);
}

// 1 / step for the horizontal, vertical and diagonal bands of a level.
void Reciprocals(int lambda, float out[3])
{
    const float f1 = QuantStep(lambda, 1), f2 = QuantStep(lambda, 2);
    out[0] = 1.0f / f1;
    out[1] = 1.0f / f1;
    out[2] = 1.0f / f2;
}

// Source rows (or columns) of the four taps of output i: 1, 0, 1, 2 at the
// start, mirrored repeating the edge sample at the end.
void TapIndices(int n, std::vector<std::array<int, 4>>& out)
{
    const int half = (n + 1) / 2;
    out.resize(static_cast<std::size_t>(half));
    for (int i = 0; i < half; ++i) {
        std::array<int, 4> t = {2 * i - 1, 2 * i, 2 * i + 1, 2 * i + 2};
        if (i == 0)
            t = {1, 0, 1, 2};
        for (int& v : t)
            if (v >= n)
                v = 2 * n - v - 1;
        out[static_cast<std::size_t>(i)] = t;
    }
}

// The region a level's steps cover: the measured area [left, right) x
// [top, bottom), and for the decoupling and weighting, one sample more on
// each side for the masking filter (and the library's extra one on the
// right and bottom).
struct Region {
    int left, top, right, bottom;
};
Region MeasuredRegion(int w, int h)
{
    const int left = static_cast<int>(w * BorderFactor - 0.5);
    const int top = static_cast<int>(h * BorderFactor - 0.5);
    return {left, top, w - left, h - top};
}
Region WideRegion(int w, int h)
{
    int left = static_cast<int>(w * BorderFactor - 0.5 - 1);
    int top = static_cast<int>(h * BorderFactor - 0.5 - 1);
    int right = w - left + 2;
    int bottom = h - top + 2;
    return {std::max(left, 0), std::max(top, 0), std::min(right, w), std::min(bottom, h)};
}

std::int32_t Wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v))); }

#if defined(__x86_64__)
// The first level's vertical pass 8 columns at a time: 32-bit lanes wrap as
// the library's int32 sums do. Returns the first column left.
template <typename Sample>
__attribute__((target("avx2"))) int FirstVerticalAvx2(const Sample* const* r, int w, int depth, std::int16_t* lo, std::int16_t* hi)
{
    const __m256i round = _mm256_set1_epi32(1 << (depth - 1));
    const __m256i loOffset = _mm256_set1_epi32(LoSum * (1 << (depth - 1)));
    const __m128i shift = _mm_cvtsi32_si128(depth);
    const __m256i low16 = _mm256_set1_epi32(0xffff);
    int j = 0;
    for (; j + 8 <= w; j += 8) {
        __m256i l = _mm256_setzero_si256(), g = l;
        for (int k = 0; k < 4; ++k) {
            __m256i x;
            if constexpr (sizeof(Sample) == 1)
                x = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r[k] + j)));
            else
                x = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r[k] + j)));
            l = _mm256_add_epi32(l, _mm256_mullo_epi32(_mm256_set1_epi32(Lo[k]), x));
            g = _mm256_add_epi32(g, _mm256_mullo_epi32(_mm256_set1_epi32(Hi[k]), x));
        }
        l = _mm256_and_si256(_mm256_sra_epi32(_mm256_add_epi32(_mm256_sub_epi32(l, loOffset), round), shift), low16);
        g = _mm256_and_si256(_mm256_sra_epi32(_mm256_add_epi32(g, round), shift), low16);
        // the low 16 bits of each lane, as the library's cast to int16 keeps them
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lo + j), _mm_packus_epi32(_mm256_castsi256_si128(l), _mm256_extracti128_si256(l, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hi + j), _mm_packus_epi32(_mm256_castsi256_si128(g), _mm256_extracti128_si256(g, 1)));
    }
    return j;
}

// The first level's horizontal pass over one line for outputs j in
// [from, ..) 8 at a time while taps 2j - 1 .. 2j + 2 stay inside the line
// (w samples), unmirrored: adjacent samples and taps pair up in 16-bit
// multiply-adds, whose int32 sums cannot overflow. Returns the first output left.
__attribute__((target("avx2"))) int FirstHorizontalAvx2(const std::int16_t* line, int w, int from, std::int16_t* low, std::int16_t* high)
{
    auto pair = [](std::int32_t first, std::int32_t second) { return static_cast<int>((static_cast<std::uint32_t>(second) << 16) | (static_cast<std::uint32_t>(first) & 0xffff)); };
    const __m256i lo01 = _mm256_set1_epi32(pair(Lo[0], Lo[1])), lo23 = _mm256_set1_epi32(pair(Lo[2], Lo[3]));
    const __m256i hi01 = _mm256_set1_epi32(pair(Hi[0], Hi[1])), hi23 = _mm256_set1_epi32(pair(Hi[2], Hi[3]));
    const __m256i round = _mm256_set1_epi32(32768);
    int j = from;
    for (; 2 * j + 16 <= w - 1; j += 8) {
        const __m256i x01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 2 * j - 1));
        const __m256i x23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 2 * j + 1));
        const __m256i l = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(x01, lo01), _mm256_madd_epi16(x23, lo23)), round), 16);
        const __m256i g = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(x01, hi01), _mm256_madd_epi16(x23, hi23)), round), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(low + j), _mm_packs_epi32(_mm256_castsi256_si128(l), _mm256_extracti128_si256(l, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(high + j), _mm_packs_epi32(_mm256_castsi256_si128(g), _mm256_extracti128_si256(g, 1)));
    }
    return j;
}
#endif

// Level 1 of the transform from the picture's samples, into 16-bit bands.
template <typename Sample>
void FirstLevel(const Luma& in, Bands<std::int16_t>& out, bool avx2)
{
    const int w = in.width, h = in.height;
    std::vector<std::array<int, 4>> rows, cols;
    TapIndices(h, rows);
    TapIndices(w, cols);
    const int ow = (w + 1) / 2, oh = (h + 1) / 2;
    out.resize(ow, oh);
    const int shift = in.depth;
    const std::int32_t round = 1 << (in.depth - 1);
    // low-pass line, high-pass line, then what the library's buffer holds after them
    std::vector<std::int16_t> line(static_cast<std::size_t>(2 * w + 16), 0);
    std::int16_t* lo = line.data();
    std::int16_t* hi = line.data() + w;
    for (int i = 0; i < oh; ++i) {
        const Sample* r[4];
        for (int k = 0; k < 4; ++k)
            r[k] = reinterpret_cast<const Sample*>(in.data + rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] * in.stride);
        int first = 0;
#if defined(__x86_64__)
        if (avx2)
            first = FirstVerticalAvx2(r, w, in.depth, lo, hi);
#endif
        for (int j = first; j < w; ++j) {
            std::int64_t l = 0, g = 0;
            for (int k = 0; k < 4; ++k) {
                l += static_cast<std::int64_t>(Lo[k]) * r[k][j];
                g += static_cast<std::int64_t>(Hi[k]) * r[k][j];
            }
            // int32 sums as the library keeps them (wrapping only past 12 bits)
            const std::int32_t l32 = Wrap32(Wrap32(l) - static_cast<std::int64_t>(LoSum) * round);
            lo[j] = static_cast<std::int16_t>(Wrap32(static_cast<std::int64_t>(l32) + round) >> shift);
            hi[j] = static_cast<std::int16_t>(Wrap32(Wrap32(g) + static_cast<std::int64_t>(round)) >> shift);
        }
        std::int16_t* a = out.a.data() + static_cast<std::size_t>(i) * ow;
        std::int16_t* hh = out.h.data() + static_cast<std::size_t>(i) * ow;
        std::int16_t* v = out.v.data() + static_cast<std::size_t>(i) * ow;
        std::int16_t* d = out.d.data() + static_cast<std::size_t>(i) * ow;
        int vectorFrom = ow, vectorTo = ow;
#if defined(__x86_64__)
        if (avx2 && ow > 1) {
            vectorFrom = 1;
            vectorTo = FirstHorizontalAvx2(lo, w, 1, a, v);
            FirstHorizontalAvx2(hi, w, 1, hh, d);
        }
#endif
        for (int j = 0; j < ow; ++j) {
            if (j == vectorFrom)
                j = vectorTo;
            if (j == ow)
                break;
            const std::array<int, 4> c = cols[static_cast<std::size_t>(j)];
            std::int32_t la = 0, lv = 0, ha = 0, hv = 0;
            for (int k = 0; k < 4; ++k) {
                const std::int32_t sl = lo[c[static_cast<std::size_t>(k)]];
                const std::int32_t sh = lo[w + c[static_cast<std::size_t>(k)]];
                la += Lo[k] * sl;
                lv += Hi[k] * sl;
                ha += Lo[k] * sh;
                hv += Hi[k] * sh;
            }
            a[j] = static_cast<std::int16_t>((la + 32768) >> 16);
            v[j] = static_cast<std::int16_t>((lv + 32768) >> 16);
            hh[j] = static_cast<std::int16_t>((ha + 32768) >> 16);
            d[j] = static_cast<std::int16_t>((hv + 32768) >> 16);
        }
    }
}

#if defined(__x86_64__)
// The low 32 bits of each 64-bit lane (value >> shift, shift at most 32, so
// that a logical shift keeps the same bits as the arithmetic one), as four
// int32: the scalar code's cast of its int64 sum.
__attribute__((target("avx2"))) __m128i Low32(__m256i sum, __m256i round, __m128i shift)
{
    const __m256i v = _mm256_srl_epi64(_mm256_add_epi64(sum, round), shift);
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// A later level's vertical pass 4 columns at a time in 64-bit lanes, as the
// scalar code sums. Returns the first column left.
__attribute__((target("avx2"))) int NextVerticalAvx2(const std::int32_t* const* r, int w, std::int64_t round, int shift, std::int32_t* lo,
                                                     std::int32_t* hi)
{
    const __m256i rounding = _mm256_set1_epi64x(round);
    const __m128i by = _mm_cvtsi32_si128(shift);
    int j = 0;
    for (; j + 4 <= w; j += 4) {
        __m256i l = _mm256_setzero_si256(), g = l;
        for (int k = 0; k < 4; ++k) {
            const __m256i x = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r[k] + j)));
            l = _mm256_add_epi64(l, _mm256_mul_epi32(x, _mm256_set1_epi64x(Lo[k])));
            g = _mm256_add_epi64(g, _mm256_mul_epi32(x, _mm256_set1_epi64x(Hi[k])));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lo + j), Low32(l, rounding, by));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hi + j), Low32(g, rounding, by));
    }
    return j;
}

// A later level's horizontal pass for outputs j in [1, ..) 4 at a time while
// taps 2j - 1 .. 2j + 2 stay inside the line (w samples) and the loads of 8
// samples from each tap do too. The multiply of 64-bit lanes reads the low
// 32 bits of each, so a load from tap k's first sample gives tap k of four
// consecutive outputs. Returns the first output left.
__attribute__((target("avx2"))) int NextHorizontalAvx2(const std::int32_t* lo, const std::int32_t* hi, int w, std::int64_t round, int shift,
                                                       std::int32_t* a, std::int32_t* v, std::int32_t* h, std::int32_t* d)
{
    const __m256i rounding = _mm256_set1_epi64x(round);
    const __m128i by = _mm_cvtsi32_si128(shift);
    int j = 1;
    for (; 2 * j + 9 < w; j += 4) {
        __m256i la = _mm256_setzero_si256(), lv = la, ha = la, hv = la;
        for (int k = 0; k < 4; ++k) {
            const __m256i sl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo + 2 * j - 1 + k));
            const __m256i sh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi + 2 * j - 1 + k));
            const __m256i cl = _mm256_set1_epi64x(Lo[k]), ch = _mm256_set1_epi64x(Hi[k]);
            la = _mm256_add_epi64(la, _mm256_mul_epi32(sl, cl));
            lv = _mm256_add_epi64(lv, _mm256_mul_epi32(sl, ch));
            ha = _mm256_add_epi64(ha, _mm256_mul_epi32(sh, cl));
            hv = _mm256_add_epi64(hv, _mm256_mul_epi32(sh, ch));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + j), Low32(la, rounding, by));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + j), Low32(lv, rounding, by));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h + j), Low32(ha, rounding, by));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j), Low32(hv, rounding, by));
    }
    return j;
}
#endif

// Levels 2..4 from the previous level's approximation band, into 32-bit bands.
void NextLevel(const std::vector<std::int32_t>& in, int w, int h, int scale, Bands<std::int32_t>& out, bool avx2)
{
    static constexpr std::int64_t vRound[3] = {0, 32768, 32768};
    static constexpr int vShift[3] = {0, 16, 16};
    static constexpr std::int64_t hRound[3] = {16384, 32768, 16384};
    static constexpr int hShift[3] = {15, 16, 15};
    const int s = scale - 1;
    std::vector<std::array<int, 4>> rows, cols;
    TapIndices(h, rows);
    TapIndices(w, cols);
    const int ow = (w + 1) / 2, oh = (h + 1) / 2;
    out.resize(ow, oh);
    std::vector<std::int32_t> lo(static_cast<std::size_t>(w)), hi(static_cast<std::size_t>(w));
    for (int i = 0; i < oh; ++i) {
        const std::int32_t* r[4];
        for (int k = 0; k < 4; ++k)
            r[k] = in.data() + static_cast<std::size_t>(rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)]) * w;
        int first = 0;
#if defined(__x86_64__)
        if (avx2)
            first = NextVerticalAvx2(r, w, vRound[s], vShift[s], lo.data(), hi.data());
#endif
        for (int j = first; j < w; ++j) {
            std::int64_t l = 0, g = 0;
            for (int k = 0; k < 4; ++k) {
                l += static_cast<std::int64_t>(Lo[k]) * r[k][j];
                g += static_cast<std::int64_t>(Hi[k]) * r[k][j];
            }
            lo[static_cast<std::size_t>(j)] = static_cast<std::int32_t>((l + vRound[s]) >> vShift[s]);
            hi[static_cast<std::size_t>(j)] = static_cast<std::int32_t>((g + vRound[s]) >> vShift[s]);
        }
        const std::size_t base = static_cast<std::size_t>(i) * ow;
        // Outputs [1, vectorTo) come from the AVX2 code; the rest from here.
        int vectorTo = 1;
#if defined(__x86_64__)
        if (avx2)
            vectorTo = NextHorizontalAvx2(lo.data(), hi.data(), w, hRound[s], hShift[s], &out.a[base], &out.v[base], &out.h[base], &out.d[base]);
#endif
        for (int j = 0; j < ow; ++j) {
            if (j == 1 && vectorTo > 1)
                j = vectorTo;
            if (j >= ow)
                break;
            const auto& c = cols[static_cast<std::size_t>(j)];
            std::int64_t la = 0, lv = 0, ha = 0, hv = 0;
            for (int k = 0; k < 4; ++k) {
                const std::int64_t sl = lo[static_cast<std::size_t>(c[static_cast<std::size_t>(k)])];
                const std::int64_t sh = hi[static_cast<std::size_t>(c[static_cast<std::size_t>(k)])];
                la += Lo[k] * sl;
                lv += Hi[k] * sl;
                ha += Lo[k] * sh;
                hv += Hi[k] * sh;
            }
            out.a[base + j] = static_cast<std::int32_t>((la + hRound[s]) >> hShift[s]);
            out.v[base + j] = static_cast<std::int32_t>((lv + hRound[s]) >> hShift[s]);
            out.h[base + j] = static_cast<std::int32_t>((ha + hRound[s]) >> hShift[s]);
            out.d[base + j] = static_cast<std::int32_t>((hv + hRound[s]) >> hShift[s]);
        }
    }
}

// Whether the distorted detail (th, tv) points within 1 degree of the
// reference's (oh, ov), tested in the library's float and double steps.
bool WithinOneDegree(std::int64_t oh, std::int64_t ov, std::int64_t th, std::int64_t tv)
{
    static const float cosSq = static_cast<float>(std::cos(1.0 * Pi / 180.0) * std::cos(1.0 * Pi / 180.0));
    const std::int64_t dot = oh * th + ov * tv;
    const std::int64_t oMag = oh * oh + ov * ov;
    const std::int64_t tMag = th * th + tv * tv;
    const double dp = static_cast<float>(dot) / 4096.0;
    return dp >= 0.0f && dp * dp >= cosSq * (static_cast<float>(oMag) / 4096.0) * (static_cast<float>(tMag) / 4096.0);
}

// The restored part of a band sample: the distorted sample's projection,
// k * o with k = t / o in 0..1 (Q15), and with the angle close, up to
// gainLimit times that (100 by default, 1 for NEG) but no further than t.
template <typename T>
T Restored(std::int64_t k, T o, T t, bool close, double gainLimit)
{
    T rst = static_cast<T>((k * o + 16384) >> 15);
    const float rf = (static_cast<float>(k) / 32768) * (static_cast<float>(o) / 64);
    if (close && rf > 0.)
        rst = static_cast<T>(std::min(rst * gainLimit, static_cast<double>(t)));
    if (close && rf < 0.)
        rst = static_cast<T>(std::max(rst * gainLimit, static_cast<double>(t)));
    return rst;
}

std::int64_t Ratio16(const std::int32_t* division, std::int16_t o, std::int16_t t)
{
    if (o == 0)
        return 32768;
    const std::int64_t k = (static_cast<std::int64_t>(division[o + 32768]) * t + 16384) >> 15;
    return std::clamp<std::int64_t>(static_cast<std::int32_t>(k), 0, 32768);
}

std::int64_t Ratio32(const std::int32_t* division, std::int32_t o, std::int32_t t)
{
    if (o == 0)
        return 32768;
    const std::uint32_t mag = static_cast<std::uint32_t>(std::abs(o));
    int shift = 0;
    std::uint32_t msb = mag;
    if (mag >= 32768) {
        shift = 17 - std::countl_zero(mag);
        msb = (mag + (1u << (shift - 1))) >> shift;
    }
    const std::int64_t sign = o < 0 ? -1 : 1;
    const std::int64_t k = ((static_cast<std::int64_t>(division[msb + 32768]) * t) * sign + (std::int64_t{1} << (14 + shift))) >> (15 + shift);
    return std::clamp<std::int64_t>(k, 0, 32768);
}

// Splits the distorted bands into restored (r) and additive (a) parts over the wide region.
template <typename T>
void Decouple(const Bands<T>& ref, const Bands<T>& dis, double gainLimit, Bands<T>& r, Bands<T>& add)
{
    const int w = ref.width, h = ref.height;
    r.resize(w, h);
    add.resize(w, h);
    const Region g = WideRegion(w, h);
    const std::int32_t* division = DivisionTable().data();
    for (int i = g.top; i < g.bottom; ++i)
        for (int j = g.left; j < g.right; ++j) {
            const std::size_t p = static_cast<std::size_t>(i) * w + j;
            const T oh = ref.h[p], ov = ref.v[p], od = ref.d[p];
            const T th = dis.h[p], tv = dis.v[p], td = dis.d[p];
            const bool close = WithinOneDegree(oh, ov, th, tv);
            std::int64_t kh, kv, kd;
            if constexpr (sizeof(T) == 2) {
                kh = Ratio16(division, oh, th);
                kv = Ratio16(division, ov, tv);
                kd = Ratio16(division, od, td);
            } else {
                kh = Ratio32(division, oh, th);
                kv = Ratio32(division, ov, tv);
                kd = Ratio32(division, od, td);
            }
            r.h[p] = Restored<T>(kh, oh, th, close, gainLimit);
            r.v[p] = Restored<T>(kv, ov, tv, close, gainLimit);
            r.d[p] = Restored<T>(kd, od, td, close, gainLimit);
            add.h[p] = static_cast<T>(th - r.h[p]);
            add.v[p] = static_cast<T>(tv - r.v[p]);
            add.d[p] = static_cast<T>(td - r.d[p]);
        }
}

// The library's float sum of three cube roots plus the region's term.
float CubeRootSum(const double energy[3], const Region& m)
{
    const float areaTerm = std::pow(static_cast<float>((m.bottom - m.top) * (m.right - m.left)) / 32.0f, 1.0f / 3.0f);
    float sum = 0;
    for (int t = 0; t < 3; ++t) {
        const float term = std::pow(static_cast<float>(energy[t]), 1.0f / 3.0f) + areaTerm;
        sum = t == 0 ? term : sum + term;
    }
    return sum;
}

// The reference's energy at level 1 (the denominator).
float Denominator0(const Bands<std::int16_t>& ref)
{
    const int w = ref.width, h = ref.height;
    const Region m = MeasuredRegion(w, h);
    float rf[3];
    Reciprocals(0, rf);
    int shift = static_cast<int>(std::ceil(std::log2((m.bottom - m.top) * (m.right - m.left)) - 20));
    shift = std::max(shift, 0);
    const std::uint64_t round = shift > 0 ? (std::uint64_t{1} << (shift - 1)) : 0;
    std::uint64_t acc[3] = {};
    const std::vector<std::int16_t>* bands[3] = {&ref.h, &ref.v, &ref.d};
    for (int i = m.top; i < m.bottom; ++i) {
        std::uint64_t inner[3] = {};
        for (int j = m.left; j < m.right; ++j)
            for (int t = 0; t < 3; ++t) {
                const std::uint64_t x = static_cast<std::uint16_t>(std::abs((*bands[t])[static_cast<std::size_t>(i) * w + j]));
                inner[t] += x * x * x;
            }
        for (int t = 0; t < 3; ++t)
            acc[t] += (inner[t] + round) >> shift;
    }
    const double scaleDown = std::pow(2, 18 - shift);
    double energy[3];
    for (int t = 0; t < 3; ++t)
        energy[t] = static_cast<double>(acc[t] / scaleDown) * std::pow(static_cast<double>(rf[t]), 3);
    return CubeRootSum(energy, m);
}

float DenominatorN(const Bands<std::int32_t>& ref, int scale)
{
    const int w = ref.width, h = ref.height;
    const Region m = MeasuredRegion(w, h);
    float rf[3];
    Reciprocals(scale, rf);
    static constexpr int sqShift[3] = {31, 30, 31};
    static constexpr std::uint32_t toFloat[3] = {32, 27, 23};
    const int s = scale - 1;
    const std::uint64_t sqRound = std::uint64_t{1} << sqShift[s]; // the library adds 1, not one half
    const std::uint32_t cubShift = static_cast<std::uint32_t>(std::ceil(std::log2(m.right - m.left)));
    const std::uint64_t cubRound = static_cast<std::uint32_t>(std::pow(2, cubShift - 1));
    const std::uint32_t accShift = static_cast<std::uint32_t>(std::ceil(std::log2(m.bottom - m.top)));
    const std::uint64_t accRound = static_cast<std::uint32_t>(std::pow(2, accShift - 1));
    std::uint64_t acc[3] = {};
    const std::vector<std::int32_t>* bands[3] = {&ref.h, &ref.v, &ref.d};
    for (int i = m.top; i < m.bottom; ++i) {
        std::uint64_t inner[3] = {};
        for (int j = m.left; j < m.right; ++j)
            for (int t = 0; t < 3; ++t) {
                const std::uint64_t x = static_cast<std::uint32_t>(std::abs((*bands[t])[static_cast<std::size_t>(i) * w + j]));
                inner[t] += ((((x * x) + sqRound) >> sqShift[s]) * x + cubRound) >> cubShift;
            }
        for (int t = 0; t < 3; ++t)
            acc[t] += (inner[t] + accRound) >> accShift;
    }
    const double scaleDown = std::pow(2, static_cast<std::uint32_t>(toFloat[s] - accShift - cubShift));
    double energy[3];
    for (int t = 0; t < 3; ++t)
        energy[t] = static_cast<double>(acc[t] / scaleDown) * std::pow(static_cast<double>(rf[t]), 3);
    return CubeRootSum(energy, m);
}

// Contrast-sensitivity weighting of the additive part (csf) and its 1/30
// share for the masking filter (flt), over the wide region.
void Weight0(const Bands<std::int16_t>& add, Bands<std::int16_t>& csf, Bands<std::int16_t>& flt)
{
    const int w = add.width, h = add.height;
    csf.resize(w, h);
    flt.resize(w, h);
    static constexpr std::int32_t factor[3] = {36453, 36453, 49417}; // 1 / step * 2^21, 2^21, 2^23
    static constexpr int shift[3] = {15, 15, 17};
    static constexpr std::int32_t round[3] = {16384, 16384, 65535};
    const Region g = WideRegion(w, h);
    const std::vector<std::int16_t>* src[3] = {&add.h, &add.v, &add.d};
    std::vector<std::int16_t>* dst[3] = {&csf.h, &csf.v, &csf.d};
    std::vector<std::int16_t>* f[3] = {&flt.h, &flt.v, &flt.d};
    for (int t = 0; t < 3; ++t)
        for (int i = g.top; i < g.bottom; ++i)
            for (int j = g.left; j < g.right; ++j) {
                const std::size_t p = static_cast<std::size_t>(i) * w + j;
                const std::int32_t v = factor[t] * (*src[t])[p];
                const std::int16_t c = static_cast<std::int16_t>((v + round[t]) >> shift[t]);
                (*dst[t])[p] = c;
                (*f[t])[p] = static_cast<std::int16_t>((4369 * std::abs(static_cast<std::int32_t>(c)) + 2048) >> 12);
            }
}

// The library rounds these with 2^31 added as a signed 32-bit number, i.e. -2^31.
constexpr std::int64_t MinusHalf32 = -2147483648LL;

void WeightN(const Bands<std::int32_t>& add, int scale, Bands<std::int32_t>& csf, Bands<std::int32_t>& flt)
{
    const int w = add.width, h = add.height;
    csf.resize(w, h);
    flt.resize(w, h);
    float rf[3];
    Reciprocals(scale, rf);
    const double p32 = std::pow(2, 32);
    const std::uint32_t factor[3] = {static_cast<std::uint32_t>(rf[0] * p32), static_cast<std::uint32_t>(rf[1] * p32), static_cast<std::uint32_t>(rf[2] * p32)};
    const Region g = WideRegion(w, h);
    const std::vector<std::int32_t>* src[3] = {&add.h, &add.v, &add.d};
    std::vector<std::int32_t>* dst[3] = {&csf.h, &csf.v, &csf.d};
    std::vector<std::int32_t>* f[3] = {&flt.h, &flt.v, &flt.d};
    for (int t = 0; t < 3; ++t)
        for (int i = g.top; i < g.bottom; ++i)
            for (int j = g.left; j < g.right; ++j) {
                const std::size_t p = static_cast<std::size_t>(i) * w + j;
                const std::int32_t c = static_cast<std::int32_t>((factor[t] * static_cast<std::int64_t>((*src[t])[p]) + (1 << 27)) >> 28);
                (*dst[t])[p] = c;
                (*f[t])[p] = static_cast<std::int32_t>((std::int64_t{143165577} * std::abs(c) + MinusHalf32) >> 32);
            }
}

// Neighbour indices of the masking filter: 1 before 0, n - 1 after n - 1.
int Before(int i) { return i == 0 ? 1 : i - 1; }
int After(int i, int n) { return i == n - 1 ? n - 1 : i + 1; }

// The masking thresholds of row i at columns [from, to): at (i, j), the
// 3 x 3 neighbourhood's 1/30 shares in all three orientations, the centre
// counted at 1/15 of its weighted value. Summed per column over the three
// rows and orientations, each column's sum serving three thresholds; the
// int32 sums wrap alike in any order.
template <typename T, typename Centre>
void ThresholdRow(const Bands<T>& csf, const Bands<T>& flt, int i, int from, int to, Centre centre, std::vector<std::uint32_t>& columns, std::vector<std::int32_t>& out)
{
    const int w = csf.width, h = csf.height;
    const std::size_t r[3] = {static_cast<std::size_t>(Before(i)) * w, static_cast<std::size_t>(i) * w, static_cast<std::size_t>(After(i, h)) * w};
    const T* c[3] = {csf.h.data(), csf.v.data(), csf.d.data()};
    const T* f[3] = {flt.h.data(), flt.v.data(), flt.d.data()};
    columns.resize(static_cast<std::size_t>(w));
    out.resize(static_cast<std::size_t>(w));
    const int lo = std::max(from - 1, 0), hi = std::min(to, w - 1);
    for (int x = lo; x <= hi; ++x) {
        std::uint32_t sum = 0;
        for (int t = 0; t < 3; ++t)
            for (int a = 0; a < 3; ++a)
                sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(f[t][r[a] + x]));
        columns[static_cast<std::size_t>(x)] = sum;
    }
    for (int j = from; j < to; ++j) {
        std::uint32_t total = columns[static_cast<std::size_t>(Before(j))] + columns[static_cast<std::size_t>(j)] + columns[static_cast<std::size_t>(After(j, w))];
        for (int t = 0; t < 3; ++t)
            total += static_cast<std::uint32_t>(static_cast<std::int32_t>(centre(c[t][r[1] + j]))) - static_cast<std::uint32_t>(static_cast<std::int32_t>(f[t][r[1] + j]));
        out[static_cast<std::size_t>(j)] = static_cast<std::int32_t>(total);
    }
}

#if defined(__x86_64__)
// 64-bit lanes shifted right arithmetically, as the scalar code's int64 >>.
__attribute__((target("avx2"))) __m256i ShiftRight64(__m256i v, __m128i by)
{
    const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), v);
    return _mm256_xor_si256(_mm256_srl_epi64(_mm256_xor_si256(v, negative), by), negative);
}

// Level 1's numerator terms of one orientation over columns [from, ..) of a
// row, 8 at a time, added to inner: each column's 32-bit steps in 32-bit
// lanes, its squares and cubes in 64-bit lanes (even and odd columns apart),
// with the scalar code's wraps and truncations. Returns the first column left.
__attribute__((target("avx2"))) int Numerator0RowAvx2(const std::int16_t* src, const std::int32_t* thresholds, int from, int to, std::int32_t factor,
                                                      int subShift, int sqShift, std::int64_t sqRound, int cubShift, std::int64_t cubRound,
                                                      std::int64_t& inner)
{
    const __m256i f = _mm256_set1_epi32(factor);
    const __m128i sub = _mm_cvtsi32_si128(subShift), sq = _mm_cvtsi32_si128(sqShift), cub = _mm_cvtsi32_si128(cubShift);
    const __m256i sqR = _mm256_set1_epi64x(sqRound), cubR = _mm256_set1_epi64x(cubRound);
    __m256i sum = _mm256_setzero_si256();
    int j = from;
    for (; j + 8 <= to; j += 8) {
        const __m256i x0 = _mm256_mullo_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j))), f);
        const __m256i t = _mm256_sll_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(thresholds + j)), sub);
        const __m256i x = _mm256_max_epi32(_mm256_sub_epi32(_mm256_abs_epi32(x0), t), _mm256_setzero_si256());
        const __m256i halves[2] = {x, _mm256_srli_epi64(x, 32)};
        for (const __m256i& h : halves) {
            // x >= 0: the unsigned square is the signed one; its low 32 bits
            // after the shift are the truncated int32 square.
            const __m256i xSq = _mm256_srl_epi64(_mm256_add_epi64(_mm256_mul_epu32(h, h), sqR), sq);
            sum = _mm256_add_epi64(sum, ShiftRight64(_mm256_add_epi64(_mm256_mul_epi32(xSq, h), cubR), cub));
        }
    }
    alignas(32) std::int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
    inner += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    return j;
}
#endif

// The restored detail's energy above the masking threshold at level 1 (the numerator).
float Numerator0(const Bands<std::int16_t>& r, const Bands<std::int16_t>& csf, const Bands<std::int16_t>& flt, bool avx2)
{
    const int w = r.width, h = r.height;
    const Region m = MeasuredRegion(w, h);
    static constexpr std::int32_t factor[3] = {36453, 36453, 49417};
    static constexpr int subShift[3] = {10, 10, 12};
    static constexpr int sqShift[3] = {29, 29, 30};
    static constexpr std::int64_t sqRound[3] = {268435456, 268435456, 536870912};
    const std::uint32_t cubShift[3] = {static_cast<std::uint32_t>(std::ceil(std::log2(w) - 4)), static_cast<std::uint32_t>(std::ceil(std::log2(w) - 4)),
                                       static_cast<std::uint32_t>(std::ceil(std::log2(w) - 3))};
    std::int64_t cubRound[3];
    for (int t = 0; t < 3; ++t)
        cubRound[t] = static_cast<std::uint32_t>(std::pow(2, cubShift[t] - 1));
    const std::uint32_t rowShift = static_cast<std::uint32_t>(std::ceil(std::log2(h)));
    const std::int64_t rowRound = static_cast<std::uint32_t>(std::pow(2, rowShift - 1));
    auto centre = [](std::int16_t v) { return static_cast<std::int16_t>((8738 * std::abs(static_cast<std::int32_t>(v)) + 2048) >> 12); };
    const std::vector<std::int16_t>* src[3] = {&r.h, &r.v, &r.d};
    std::int64_t acc[3] = {};
    std::vector<std::uint32_t> columns;
    std::vector<std::int32_t> thresholds;
    for (int i = std::max(m.top, 0); i < std::min(m.bottom, h); ++i) {
        std::int64_t inner[3] = {};
        const int from = std::max(m.left, 0), to = std::min(m.right, w);
        ThresholdRow(csf, flt, i, from, to, centre, columns, thresholds);
        // Columns [from, vectorTo) come from the AVX2 code (integer sums, the
        // same in any order); the rest from here.
        int vectorTo = from;
#if defined(__x86_64__)
        if (avx2)
            for (int t = 0; t < 3; ++t)
                vectorTo = Numerator0RowAvx2((*src[t]).data() + static_cast<std::size_t>(i) * w, thresholds.data(), from, to, factor[t], subShift[t],
                                             sqShift[t], sqRound[t], static_cast<int>(cubShift[t]), cubRound[t], inner[t]);
#endif
        for (int j = vectorTo; j < to; ++j) {
            const std::int32_t thr = thresholds[static_cast<std::size_t>(j)];
            for (int t = 0; t < 3; ++t) {
                const std::int32_t x0 = factor[t] * (*src[t])[static_cast<std::size_t>(i) * w + j];
                std::int32_t x = Wrap32(static_cast<std::int64_t>(std::abs(x0)) - Wrap32(static_cast<std::int64_t>(static_cast<std::uint32_t>(thr) << subShift[t])));
                x = std::max(x, 0);
                const std::int32_t xSq = static_cast<std::int32_t>((static_cast<std::int64_t>(x) * x + sqRound[t]) >> sqShift[t]);
                inner[t] += (static_cast<std::int64_t>(xSq) * x + cubRound[t]) >> cubShift[t];
            }
        }
        for (int t = 0; t < 3; ++t)
            acc[t] += (inner[t] + rowRound) >> rowShift;
    }
    double energy[3];
    static constexpr std::uint32_t pending[3] = {52, 52, 57};
    for (int t = 0; t < 3; ++t)
        energy[t] = static_cast<float>(acc[t] / std::pow(2, static_cast<std::uint32_t>(pending[t] - cubShift[t] - rowShift)));
    return CubeRootSum(energy, m);
}

float NumeratorN(const Bands<std::int32_t>& r, int scale, const Bands<std::int32_t>& csf, const Bands<std::int32_t>& flt)
{
    const int w = r.width, h = r.height;
    const Region m = MeasuredRegion(w, h);
    float rf[3];
    Reciprocals(scale, rf);
    const double p32 = std::pow(2, 32);
    const std::uint32_t factor[3] = {static_cast<std::uint32_t>(rf[0] * p32), static_cast<std::uint32_t>(rf[1] * p32), static_cast<std::uint32_t>(rf[2] * p32)};
    const std::uint32_t cubShift = static_cast<std::uint32_t>(std::ceil(std::log2(w)));
    const std::int64_t cubRound = static_cast<std::uint32_t>(std::pow(2, cubShift - 1));
    const std::uint32_t rowShift = static_cast<std::uint32_t>(std::ceil(std::log2(h)));
    const std::int64_t rowRound = static_cast<std::uint32_t>(std::pow(2, rowShift - 1));
    static constexpr std::uint32_t pending[3] = {45, 39, 36};
    const float finalShift = static_cast<float>(std::pow(2, static_cast<std::uint32_t>(pending[scale - 1] - cubShift - rowShift)));
    auto centre = [](std::int32_t v) { return static_cast<std::int32_t>((std::int64_t{286331153} * std::abs(v) + MinusHalf32) >> 32); };
    const std::vector<std::int32_t>* src[3] = {&r.h, &r.v, &r.d};
    std::int64_t acc[3] = {};
    std::vector<std::uint32_t> columns;
    std::vector<std::int32_t> thresholds;
    for (int i = std::max(m.top, 0); i < std::min(m.bottom, h); ++i) {
        std::int64_t inner[3] = {};
        ThresholdRow(csf, flt, i, std::max(m.left, 0), std::min(m.right, w), centre, columns, thresholds);
        for (int j = std::max(m.left, 0); j < std::min(m.right, w); ++j) {
            const std::int32_t thr = thresholds[static_cast<std::size_t>(j)];
            for (int t = 0; t < 3; ++t) {
                const std::int32_t x0 = static_cast<std::int32_t>((static_cast<std::int64_t>((*src[t])[static_cast<std::size_t>(i) * w + j]) * factor[t] + (1 << 27)) >> 28);
                std::int32_t x = Wrap32(static_cast<std::int64_t>(std::abs(x0)) - thr);
                x = std::max(x, 0);
                const std::int32_t xSq = static_cast<std::int32_t>((static_cast<std::int64_t>(x) * x + 536870912) >> 30);
                inner[t] += (static_cast<std::int64_t>(xSq) * x + cubRound) >> cubShift;
            }
        }
        for (int t = 0; t < 3; ++t)
            acc[t] += (inner[t] + rowRound) >> rowShift;
    }
    double energy[3];
    for (int t = 0; t < 3; ++t)
        energy[t] = static_cast<float>(static_cast<float>(acc[t]) / finalShift);
    return CubeRootSum(energy, m);
}

} // namespace

Adm2Scores ComputeAdm2(const Luma& reference, const Luma& distorted, bool plain, bool gainLimited, AdmWorkspace& work)
{
    // The gain limits asked for: the default's, NEG's. The wavelet levels
    // and the denominator are the same for both; decoupling and what
    // follows from it are done once per limit.
    double limits[2];
    int limitCount = 0;
    if (plain)
        limits[limitCount++] = 100.0;
    if (gainLimited)
        limits[limitCount++] = 1.0;
    auto& ref0 = work.ref0;
    auto& dis0 = work.dis0;
    auto& r0 = work.restored0;
    auto& a0 = work.additive0;
    auto& csf0 = work.csf0;
    auto& flt0 = work.masking0;
    const bool avx2 = VmafUsesAvx2();
    if (reference.depth == 8) {
        FirstLevel<std::uint8_t>(reference, ref0, avx2);
        FirstLevel<std::uint8_t>(distorted, dis0, avx2);
    } else {
        FirstLevel<std::uint16_t>(reference, ref0, avx2);
        FirstLevel<std::uint16_t>(distorted, dis0, avx2);
    }
    double num[2] = {0, 0};
    double den = Denominator0(ref0);
    for (int l = 0; l < limitCount; ++l) {
        Decouple(ref0, dis0, limits[l], r0, a0);
        Weight0(a0, csf0, flt0);
        num[l] = Numerator0(r0, csf0, flt0, avx2);
    }

    std::vector<std::int32_t>& refA = work.refA;
    std::vector<std::int32_t>& disA = work.disA;
    refA.assign(ref0.a.begin(), ref0.a.end());
    disA.assign(dis0.a.begin(), dis0.a.end());
    int w = ref0.width, h = ref0.height;
    const std::vector<std::int32_t>* refIn = &refA;
    const std::vector<std::int32_t>* disIn = &disA;
    for (int scale = 1; scale < 4; ++scale) {
        auto& ref = work.ref[scale - 1];
        auto& dis = work.dis[scale - 1];
        auto& r = work.restored[scale - 1];
        auto& a = work.additive[scale - 1];
        auto& csf = work.csf[scale - 1];
        auto& flt = work.masking[scale - 1];
        NextLevel(*refIn, w, h, scale, ref, avx2);
        NextLevel(*disIn, w, h, scale, dis, avx2);
        w = ref.width;
        h = ref.height;
        den += DenominatorN(ref, scale);
        for (int l = 0; l < limitCount; ++l) {
            Decouple(ref, dis, limits[l], r, a);
            WeightN(a, scale, csf, flt);
            num[l] += NumeratorN(r, scale, csf, flt);
        }
        refIn = &ref.a;
        disIn = &dis.a;
    }

    const double floor = 1e-10 * (reference.width * reference.height) / (1920.0 * 1080.0);
    den = den < floor ? 0 : den;
    double ratio[2];
    for (int l = 0; l < limitCount; ++l) {
        const double n = num[l] < floor ? 0 : num[l];
        ratio[l] = den == 0.0 ? 1.0 : n / den;
    }
    Adm2Scores scores;
    int l = 0;
    if (plain)
        scores.plain = ratio[l++];
    if (gainLimited)
        scores.limited = ratio[l];
    return scores;
}

} // namespace kalvimo::vmaf_detail
