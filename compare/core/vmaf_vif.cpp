// VIF at four scales (the library's integer "vif" extractor). Each scale
// filters the pair with its Gaussian (17, 9, 5, 3 taps, summing to 2^16),
// separably, mirroring at every border without repeating the edge sample;
// the next scale is the pair filtered with that scale's taps and decimated
// (even rows and columns, sizes halved rounding down). Scale 0 filters the
// samples as they are, rounding the vertical pass by the depth (squares by
// twice the excess over 8 bits), so every later scale sees 16-bit values at
// any depth. The information ratio's logarithms come from a 2^-11 table.
#include "vmaf_features.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kalvimo::vmaf_detail {
namespace {

constexpr std::uint16_t Filter0[17] = {489, 935, 1640, 2640, 3896, 5274, 6547, 7455, 7784, 7455, 6547, 5274, 3896, 2640, 1640, 935, 489};
constexpr std::uint16_t Filter1[9] = {1244, 3663, 7925, 12590, 14692, 12590, 7925, 3663, 1244};
constexpr std::uint16_t Filter2[5] = {3571, 16004, 26386, 16004, 3571};
constexpr std::uint16_t Filter3[3] = {10904, 43728, 10904};
struct FilterRef {
    const std::uint16_t* taps;
    int width;
};
constexpr FilterRef Filters[4] = {{Filter0, 17}, {Filter1, 9}, {Filter2, 5}, {Filter3, 3}};

constexpr std::int32_t SigmaNsq = 65536 << 1;

// log2(i) * 2048 rounded, for i in 2^15 .. 2^16 - 1, from float log2 as the
// library makes its table; two spare entries after, so that the AVX2 code's
// 32-bit gathers at the last index stay inside.
using Log2Q11 = std::array<std::uint16_t, 65536 + 2>;
const Log2Q11& Log2Table()
{
    static const Log2Q11 table = [] {
        Log2Q11 t{};
        for (unsigned i = 32767; i < 65536; ++i)
            t[i] = static_cast<std::uint16_t>(std::round(std::log2(static_cast<float>(i)) * 2048));
        return t;
    }();
    return table;
}

// log2 * 2048 of a value of at least 2^17 from its 16 leading bits.
std::int32_t Log2Of32(const Log2Q11& table, std::uint32_t v)
{
    const int k = 16 - std::countl_zero(v);
    return table[v >> k] + 2048 * k;
}
std::int32_t Log2Of64(const Log2Q11& table, std::uint64_t v)
{
    const int k = 48 - std::countl_zero(v);
    return table[v >> k] + 2048 * k;
}

int Mirror(int i, int n)
{
    if (i < 0)
        return -i;
    if (i >= n)
        return 2 * (n - 1) - i;
    return i;
}

// A plane at one scale: the input samples at scale 0, 16-bit words after.
struct Plane {
    const std::uint8_t* bytes = nullptr;
    const std::uint16_t* words = nullptr;
    std::ptrdiff_t stride = 0; // in samples
    int width = 0, height = 0;
    std::uint32_t at(int x, int y) const { return bytes ? bytes[y * stride + x] : words[y * stride + x]; }
    template <typename Sample>
    const Sample* row(int y) const
    {
        if constexpr (sizeof(Sample) == 1)
            return bytes + y * stride;
        else
            return words + y * stride;
    }
};

struct Shifts {
    int vertical;         // of the filtered samples
    std::uint32_t vRound;
    int verticalSquares;  // of the filtered squares and products
    std::uint64_t vsRound;
};

Shifts ShiftsFor(int scale, int depth)
{
    if (scale == 0)
        return {depth, 1u << (depth - 1), 2 * (depth - 8), depth == 8 ? 0u : 1ull << (2 * (depth - 8) - 1)};
    return {16, 32768, 16, 32768};
}

// A row's vertically filtered values, each line with `half` mirrored
// entries on either side: the means as 16-bit values, the squares and
// product as 32-bit ones (wrapped as the library's casts wrap them).
struct Lines {
    std::uint32_t *mu1, *mu2, *xx, *yy, *xy;
};

Lines LinesIn(std::vector<std::uint32_t>& store, std::size_t lineSize)
{
    store.resize(5 * lineSize);
    std::uint32_t* p = store.data();
    return {p, p + lineSize, p + 2 * lineSize, p + 3 * lineSize, p + 4 * lineSize};
}

template <typename Sample>
void VerticalPlain(const Sample* const* refRows, const Sample* const* disRows, const FilterRef& f, const Shifts& s, int w, int half, const Lines& out,
                   std::vector<std::uint64_t>& wide)
{
    // the means summed in place in their lines, the squares in 64 bits
    wide.assign(3 * static_cast<std::size_t>(w), 0);
    std::uint32_t* vMu1 = out.mu1 + half;
    std::uint32_t* vMu2 = out.mu2 + half;
    std::fill(vMu1, vMu1 + w, 0u);
    std::fill(vMu2, vMu2 + w, 0u);
    std::uint64_t* vXx = wide.data();
    std::uint64_t* vYy = vXx + w;
    std::uint64_t* vXy = vYy + w;
    // tap by tap over the row, so that the compiler vectorises along it
    for (int k = 0; k < f.width; ++k) {
        const std::uint32_t tap = f.taps[k];
        const Sample* rr = refRows[k];
        const Sample* dr = disRows[k];
        for (int j = 0; j < w; ++j) {
            const std::uint32_t r = rr[j], d = dr[j];
            const std::uint32_t fr = tap * r, fd = tap * d;
            vMu1[j] += fr;
            vMu2[j] += fd;
            vXx[j] += static_cast<std::uint64_t>(fr) * r;
            vYy[j] += static_cast<std::uint64_t>(fd) * d;
            vXy[j] += static_cast<std::uint64_t>(fr) * d;
        }
    }
    for (int j = 0; j < w; ++j) {
        vMu1[j] = static_cast<std::uint16_t>((vMu1[j] + s.vRound) >> s.vertical);
        vMu2[j] = static_cast<std::uint16_t>((vMu2[j] + s.vRound) >> s.vertical);
        out.xx[j + half] = static_cast<std::uint32_t>((vXx[j] + s.vsRound) >> s.verticalSquares);
        out.yy[j + half] = static_cast<std::uint32_t>((vYy[j] + s.vsRound) >> s.verticalSquares);
        out.xy[j + half] = static_cast<std::uint32_t>((vXy[j] + s.vsRound) >> s.verticalSquares);
    }
}

// The variances and covariance at columns [from, to) from the lines.
void HorizontalPlain(const Lines& in, const FilterRef& f, int from, int to, std::int32_t* s1, std::int32_t* s2, std::int32_t* s12)
{
    for (int j = from; j < to; ++j) {
        std::uint32_t aMu1 = 0, aMu2 = 0;
        std::uint64_t aXx = 0, aYy = 0, aXy = 0;
        for (int k = 0; k < f.width; ++k) {
            const int p = j + k;
            aMu1 += f.taps[k] * in.mu1[p];
            aMu2 += f.taps[k] * in.mu2[p];
            aXx += static_cast<std::uint64_t>(f.taps[k]) * in.xx[p];
            aYy += static_cast<std::uint64_t>(f.taps[k]) * in.yy[p];
            aXy += static_cast<std::uint64_t>(f.taps[k]) * in.xy[p];
        }
        const std::uint32_t mu1Sq = static_cast<std::uint32_t>((static_cast<std::uint64_t>(aMu1) * aMu1 + 2147483648u) >> 32);
        const std::uint32_t mu2Sq = static_cast<std::uint32_t>((static_cast<std::uint64_t>(aMu2) * aMu2 + 2147483648u) >> 32);
        const std::uint32_t mu1Mu2 = static_cast<std::uint32_t>((static_cast<std::uint64_t>(aMu1) * aMu2 + 2147483648u) >> 32);
        const std::uint32_t xxFilt = static_cast<std::uint32_t>((aXx + 32768) >> 16);
        const std::uint32_t yyFilt = static_cast<std::uint32_t>((aYy + 32768) >> 16);
        const std::uint32_t xyFilt = static_cast<std::uint32_t>((aXy + 32768) >> 16);
        // differences wrap in 32 bits and are read as signed, as in the library
        s1[j] = static_cast<std::int32_t>(xxFilt - mu1Sq);
        s2[j] = std::max(static_cast<std::int32_t>(yyFilt - mu2Sq), 0);
        s12[j] = static_cast<std::int32_t>(xyFilt - mu1Mu2);
    }
}

#if defined(__x86_64__)
// The AVX2 code. Sums of the 16-bit means times taps (which sum to 2^16) fit
// 32-bit lanes; a sum of 32-bit squares times taps does not, so it is kept
// as two 32-bit sums, of the squares' high and low 16 bits, and the rounded
// shift of the whole is rebuilt from them exactly:
// (H * 2^16 + L + r) >> s = H * 2^(16 - s) + ((L + r) >> s) for s <= 16.
// The filters are symmetric, so mirrored taps share a multiplication.
// 8-bit samples at scale 0 have squares and sums below 2^32 and no shift.

__attribute__((target("avx2"))) inline __m256i Load8(const std::uint8_t* p) { return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
__attribute__((target("avx2"))) inline __m256i Load8(const std::uint16_t* p) { return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
__attribute__((target("avx2"))) inline __m256i Load8(const std::uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// A 48-bit sum kept as high and low 16-bit parts' sums, rounded and shifted
// right by s (<= 16), in 32 bits as the library's cast keeps it.
__attribute__((target("avx2"))) inline __m256i Whole(__m256i hi, __m256i lo, __m256i round, __m128i s, __m128i sixteenMinusS)
{
    return _mm256_add_epi32(_mm256_sll_epi32(hi, sixteenMinusS), _mm256_srl_epi32(_mm256_add_epi32(lo, round), s));
}

// A 32-bit lane's high and low 16 bits added to the sums hi and lo apart,
// so that a tap's multiply of either sum cannot overflow 32 bits.
__attribute__((target("avx2"))) inline void AddHalves(__m256i& hi, __m256i& lo, __m256i v)
{
    hi = _mm256_add_epi32(hi, _mm256_srli_epi32(v, 16));
    lo = _mm256_add_epi32(lo, _mm256_and_si256(v, _mm256_set1_epi32(0xffff)));
}

// A lane's high and low 16 bits apart: the sums AddHalves starts from.
__attribute__((target("avx2"))) inline void SplitHalves(__m256i& hi, __m256i& lo, __m256i v)
{
    hi = _mm256_srli_epi32(v, 16);
    lo = _mm256_and_si256(v, _mm256_set1_epi32(0xffff));
}

template <typename Sample>
__attribute__((target("avx2"))) void VerticalAvx2(const Sample* const* refRows, const Sample* const* disRows, const FilterRef& f, const Shifts& s, int w, int half,
                                                  const Lines& out, std::vector<std::uint64_t>& wide)
{
    const __m256i vRound = _mm256_set1_epi32(static_cast<int>(s.vRound));
    const __m128i vShift = _mm_cvtsi32_si128(s.vertical);
    const __m256i sqRound = _mm256_set1_epi32(static_cast<int>(s.vsRound));
    const __m128i sqShift = _mm_cvtsi32_si128(s.verticalSquares);
    const __m128i hiShift = _mm_cvtsi32_si128(16 - s.verticalSquares);
    const int last = f.width - 1;
    int j = 0;
    for (; j + 8 <= w; j += 8) {
        __m256i mu1 = _mm256_setzero_si256(), mu2 = mu1;
        if constexpr (sizeof(Sample) == 1) {
            __m256i xx = mu1, yy = mu1, xy = mu1;
            for (int k = 0; k <= half; ++k) {
                const __m256i tap = _mm256_set1_epi32(f.taps[k]);
                const __m256i r0 = Load8(refRows[k] + j), d0 = Load8(disRows[k] + j);
                __m256i r = r0, d = d0;
                __m256i rr = _mm256_mullo_epi32(r0, r0), dd = _mm256_mullo_epi32(d0, d0), rd = _mm256_mullo_epi32(r0, d0);
                if (k < half) {
                    const __m256i r1 = Load8(refRows[last - k] + j), d1 = Load8(disRows[last - k] + j);
                    r = _mm256_add_epi32(r, r1);
                    d = _mm256_add_epi32(d, d1);
                    rr = _mm256_add_epi32(rr, _mm256_mullo_epi32(r1, r1));
                    dd = _mm256_add_epi32(dd, _mm256_mullo_epi32(d1, d1));
                    rd = _mm256_add_epi32(rd, _mm256_mullo_epi32(r1, d1));
                }
                mu1 = _mm256_add_epi32(mu1, _mm256_mullo_epi32(tap, r));
                mu2 = _mm256_add_epi32(mu2, _mm256_mullo_epi32(tap, d));
                xx = _mm256_add_epi32(xx, _mm256_mullo_epi32(tap, rr));
                yy = _mm256_add_epi32(yy, _mm256_mullo_epi32(tap, dd));
                xy = _mm256_add_epi32(xy, _mm256_mullo_epi32(tap, rd));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.xx + j + half), xx);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.yy + j + half), yy);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.xy + j + half), xy);
        } else {
            __m256i xxH = mu1, xxL = mu1, yyH = mu1, yyL = mu1, xyH = mu1, xyL = mu1;
            for (int k = 0; k <= half; ++k) {
                const __m256i tap = _mm256_set1_epi32(f.taps[k]);
                const __m256i r0 = Load8(refRows[k] + j), d0 = Load8(disRows[k] + j);
                __m256i r = r0, d = d0;
                const __m256i rr0 = _mm256_mullo_epi32(r0, r0), dd0 = _mm256_mullo_epi32(d0, d0), rd0 = _mm256_mullo_epi32(r0, d0);
                __m256i rrH, rrL, ddH, ddL, rdH, rdL;
                SplitHalves(rrH, rrL, rr0);
                SplitHalves(ddH, ddL, dd0);
                SplitHalves(rdH, rdL, rd0);
                if (k < half) {
                    const __m256i r1 = Load8(refRows[last - k] + j), d1 = Load8(disRows[last - k] + j);
                    r = _mm256_add_epi32(r, r1);
                    d = _mm256_add_epi32(d, d1);
                    const __m256i rr1 = _mm256_mullo_epi32(r1, r1), dd1 = _mm256_mullo_epi32(d1, d1), rd1 = _mm256_mullo_epi32(r1, d1);
                    AddHalves(rrH, rrL, rr1);
                    AddHalves(ddH, ddL, dd1);
                    AddHalves(rdH, rdL, rd1);
                }
                mu1 = _mm256_add_epi32(mu1, _mm256_mullo_epi32(tap, r));
                mu2 = _mm256_add_epi32(mu2, _mm256_mullo_epi32(tap, d));
                xxH = _mm256_add_epi32(xxH, _mm256_mullo_epi32(tap, rrH));
                xxL = _mm256_add_epi32(xxL, _mm256_mullo_epi32(tap, rrL));
                yyH = _mm256_add_epi32(yyH, _mm256_mullo_epi32(tap, ddH));
                yyL = _mm256_add_epi32(yyL, _mm256_mullo_epi32(tap, ddL));
                xyH = _mm256_add_epi32(xyH, _mm256_mullo_epi32(tap, rdH));
                xyL = _mm256_add_epi32(xyL, _mm256_mullo_epi32(tap, rdL));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.xx + j + half), Whole(xxH, xxL, sqRound, sqShift, hiShift));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.yy + j + half), Whole(yyH, yyL, sqRound, sqShift, hiShift));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.xy + j + half), Whole(xyH, xyL, sqRound, sqShift, hiShift));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.mu1 + j + half), _mm256_srl_epi32(_mm256_add_epi32(mu1, vRound), vShift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.mu2 + j + half), _mm256_srl_epi32(_mm256_add_epi32(mu2, vRound), vShift));
    }
    if (j < w) {
        // the last columns, by the plain code
        const Sample* rr[17];
        const Sample* dr[17];
        for (int k = 0; k < f.width; ++k) {
            rr[k] = refRows[k] + j;
            dr[k] = disRows[k] + j;
        }
        const Lines tail{out.mu1 + j, out.mu2 + j, out.xx + j, out.yy + j, out.xy + j};
        VerticalPlain(rr, dr, f, s, w - j, half, tail, wide);
    }
}

// The high 32 bits of a * b + 2^31 in each 32-bit lane.
__attribute__((target("avx2"))) inline __m256i RoundedHighProduct(__m256i a, __m256i b)
{
    const __m256i round = _mm256_set1_epi64x(2147483648ll);
    const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(a, b), round), 32);
    const __m256i odd = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)), round);
    return _mm256_blend_epi32(even, odd, 0xaa);
}

__attribute__((target("avx2"))) void HorizontalAvx2(const Lines& in, const FilterRef& f, int w, std::int32_t* s1, std::int32_t* s2, std::int32_t* s12)
{
    const int half = f.width / 2, last = f.width - 1;
    const __m256i round16 = _mm256_set1_epi32(32768);
    int j = 0;
    for (; j + 8 <= w; j += 8) {
        __m256i mu1 = _mm256_setzero_si256(), mu2 = mu1, xxH = mu1, xxL = mu1, yyH = mu1, yyL = mu1, xyH = mu1, xyL = mu1;
        for (int k = 0; k <= half; ++k) {
            const __m256i tap = _mm256_set1_epi32(f.taps[k]);
            const int p0 = j + k;
            __m256i m1 = Load8(in.mu1 + p0), m2 = Load8(in.mu2 + p0);
            const __m256i x0 = Load8(in.xx + p0), y0 = Load8(in.yy + p0), c0 = Load8(in.xy + p0);
            __m256i xH, xL, yH, yL, cH, cL;
            SplitHalves(xH, xL, x0);
            SplitHalves(yH, yL, y0);
            SplitHalves(cH, cL, c0);
            if (k < half) {
                const int p1 = j + last - k;
                m1 = _mm256_add_epi32(m1, Load8(in.mu1 + p1));
                m2 = _mm256_add_epi32(m2, Load8(in.mu2 + p1));
                const __m256i x1 = Load8(in.xx + p1), y1 = Load8(in.yy + p1), c1 = Load8(in.xy + p1);
                AddHalves(xH, xL, x1);
                AddHalves(yH, yL, y1);
                AddHalves(cH, cL, c1);
            }
            mu1 = _mm256_add_epi32(mu1, _mm256_mullo_epi32(tap, m1));
            mu2 = _mm256_add_epi32(mu2, _mm256_mullo_epi32(tap, m2));
            xxH = _mm256_add_epi32(xxH, _mm256_mullo_epi32(tap, xH));
            xxL = _mm256_add_epi32(xxL, _mm256_mullo_epi32(tap, xL));
            yyH = _mm256_add_epi32(yyH, _mm256_mullo_epi32(tap, yH));
            yyL = _mm256_add_epi32(yyL, _mm256_mullo_epi32(tap, yL));
            xyH = _mm256_add_epi32(xyH, _mm256_mullo_epi32(tap, cH));
            xyL = _mm256_add_epi32(xyL, _mm256_mullo_epi32(tap, cL));
        }
        const __m256i xxFilt = _mm256_add_epi32(xxH, _mm256_srli_epi32(_mm256_add_epi32(xxL, round16), 16));
        const __m256i yyFilt = _mm256_add_epi32(yyH, _mm256_srli_epi32(_mm256_add_epi32(yyL, round16), 16));
        const __m256i xyFilt = _mm256_add_epi32(xyH, _mm256_srli_epi32(_mm256_add_epi32(xyL, round16), 16));
        const __m256i sigma1Sq = _mm256_sub_epi32(xxFilt, RoundedHighProduct(mu1, mu1));
        const __m256i sigma2Sq = _mm256_max_epi32(_mm256_sub_epi32(yyFilt, RoundedHighProduct(mu2, mu2)), _mm256_setzero_si256());
        const __m256i sigma12 = _mm256_sub_epi32(xyFilt, RoundedHighProduct(mu1, mu2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s1 + j), sigma1Sq);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s2 + j), sigma2Sq);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s12 + j), sigma12);
    }
    HorizontalPlain(in, f, j, w, s1, s2, s12);
}
#endif

#if defined(__x86_64__)
// Decimation's vertical pass over the columns it can take 8 at a time
// (sums of samples times taps fit 32 bits); returns the first column left.
template <typename Sample>
__attribute__((target("avx2"))) int DecimateVerticalAvx2(const Sample* const* rows, const FilterRef& f, const Shifts& s, int w, std::uint32_t* line)
{
    const int half = f.width / 2, last = f.width - 1;
    const __m256i round = _mm256_set1_epi32(static_cast<int>(s.vRound));
    const __m128i shift = _mm_cvtsi32_si128(s.vertical);
    int j = 0;
    for (; j + 8 <= w; j += 8) {
        __m256i a = _mm256_mullo_epi32(_mm256_set1_epi32(f.taps[half]), Load8(rows[half] + j));
        for (int k = 0; k < half; ++k)
            a = _mm256_add_epi32(a, _mm256_mullo_epi32(_mm256_set1_epi32(f.taps[k]), _mm256_add_epi32(Load8(rows[k] + j), Load8(rows[last - k] + j))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + j), _mm256_srl_epi32(_mm256_add_epi32(a, round), shift));
    }
    return j;
}

// Entries 0, 2, .., 14 from p.
__attribute__((target("avx2"))) inline __m256i Even8(__m256i evens, const std::uint32_t* p)
{
    const __m256i lo = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), evens);
    const __m256i hi = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8)), evens);
    return _mm256_permute2x128_si256(lo, hi, 0x20);
}

// Its horizontal pass at even columns, 8 outputs at a time while the line
// (w + 2 * half entries) holds every tap; returns the first output left.
__attribute__((target("avx2"))) int DecimateHorizontalAvx2(const std::uint32_t* line, const FilterRef& f, int ow, std::uint16_t* dst)
{
    const int last = f.width - 1, half = f.width / 2;
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i round = _mm256_set1_epi32(32768);
    int oj = 0;
    for (; oj + 8 <= ow; oj += 8) { // reads up to entry 2 * oj + last + 15 < w + last
        __m256i a = _mm256_mullo_epi32(_mm256_set1_epi32(f.taps[half]), Even8(evens, line + 2 * oj + half));
        for (int k = 0; k < half; ++k)
            a = _mm256_add_epi32(a, _mm256_mullo_epi32(_mm256_set1_epi32(f.taps[k]), _mm256_add_epi32(Even8(evens, line + 2 * oj + k), Even8(evens, line + 2 * oj + last - k))));
        const __m256i v = _mm256_srli_epi32(_mm256_add_epi32(a, round), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + oj), _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
    return oj;
}
// The horizontal pass in 16-bit multiply-adds, for filters whose taps are
// all below 2^15 (scales 0..2). Every line's value v (the means, and the
// squares' and product's high and low halves) is stored as v - 2^15, which
// reads as int16; since the taps sum to 2^16, the biased sum is the true one
// less 2^31, which int32 lanes hold without overflow and which adding 2^31
// (mod 2^32) undoes. Even and odd outputs are summed apart (a multiply-add
// pairs adjacent samples with adjacent taps), and their variances are stored
// as even outputs then odd ones: only their sums are used.
constexpr int NarrowLineCount = 8;
constexpr int NarrowSlack = 16; // entries read past a line's end, times a zero tap

__attribute__((target("avx2"))) inline __m128i Biased16(__m256i v)
{
    return _mm_xor_si128(_mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)), _mm_set1_epi16(static_cast<short>(0x8000)));
}

// The lines (n entries each, mirrored ends included) as 16-bit biased lines.
__attribute__((target("avx2"))) void NarrowAvx2(const Lines& in, int n, std::int16_t* const* out)
{
    const std::uint32_t* wide[3] = {in.xx, in.yy, in.xy};
    const __m256i low16 = _mm256_set1_epi32(0xffff);
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[0] + j), Biased16(Load8(in.mu1 + j)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[1] + j), Biased16(Load8(in.mu2 + j)));
        for (int c = 0; c < 3; ++c) {
            const __m256i v = Load8(wide[c] + j);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[2 + 2 * c] + j), Biased16(_mm256_srli_epi32(v, 16)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[3 + 2 * c] + j), Biased16(_mm256_and_si256(v, low16)));
        }
    }
    for (; j < n; ++j) {
        out[0][j] = static_cast<std::int16_t>(in.mu1[j] ^ 0x8000);
        out[1][j] = static_cast<std::int16_t>(in.mu2[j] ^ 0x8000);
        for (int c = 0; c < 3; ++c) {
            out[2 + 2 * c][j] = static_cast<std::int16_t>((wide[c][j] >> 16) ^ 0x8000);
            out[3 + 2 * c][j] = static_cast<std::int16_t>((wide[c][j] & 0xffff) ^ 0x8000);
        }
    }
}

// Outputs [0, returned) 16 at a time; the caller does the rest.
__attribute__((target("avx2"))) int HorizontalNarrowAvx2(std::int16_t* const* in, const FilterRef& f, int w, std::int32_t* s1, std::int32_t* s2, std::int32_t* s12)
{
    const int pairs = (f.width + 1) / 2;
    __m256i tapPairs[9];
    for (int p = 0; p < pairs; ++p) {
        const std::uint32_t first = f.taps[2 * p], second = 2 * p + 1 < f.width ? f.taps[2 * p + 1] : 0;
        tapPairs[p] = _mm256_set1_epi32(static_cast<int>((second << 16) | first));
    }
    const __m256i unbias = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i round16 = _mm256_set1_epi32(32768);
    int j = 0;
    for (; j + 16 <= w; j += 16)
        for (int parity = 0; parity < 2; ++parity) {
            __m256i acc[NarrowLineCount];
            for (int c = 0; c < NarrowLineCount; ++c)
                acc[c] = _mm256_setzero_si256();
            for (int p = 0; p < pairs; ++p)
                for (int c = 0; c < NarrowLineCount; ++c)
                    acc[c] = _mm256_add_epi32(acc[c], _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[c] + j + parity + 2 * p)), tapPairs[p]));
            for (int c = 0; c < NarrowLineCount; ++c)
                acc[c] = _mm256_xor_si256(acc[c], unbias);
            const __m256i xxFilt = _mm256_add_epi32(acc[2], _mm256_srli_epi32(_mm256_add_epi32(acc[3], round16), 16));
            const __m256i yyFilt = _mm256_add_epi32(acc[4], _mm256_srli_epi32(_mm256_add_epi32(acc[5], round16), 16));
            const __m256i xyFilt = _mm256_add_epi32(acc[6], _mm256_srli_epi32(_mm256_add_epi32(acc[7], round16), 16));
            const __m256i sigma1Sq = _mm256_sub_epi32(xxFilt, RoundedHighProduct(acc[0], acc[0]));
            const __m256i sigma2Sq = _mm256_max_epi32(_mm256_sub_epi32(yyFilt, RoundedHighProduct(acc[1], acc[1])), _mm256_setzero_si256());
            const __m256i sigma12 = _mm256_sub_epi32(xyFilt, RoundedHighProduct(acc[0], acc[1]));
            const int at = j + 8 * parity;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(s1 + at), sigma1Sq);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(s2 + at), sigma2Sq);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(s12 + at), sigma12);
        }
    return j;
}
#endif

// The library's sums of a row's information terms.
// numLog[1]: the numerator's terms with the gain limited to 1 (the models
// that do not credit enhancement); the other sums do not depend on the limit.
struct Sums {
    std::int64_t numLog[2] = {0, 0}, denLog = 0, numNonLog = 0, denNonLog = 0;
};

// The enhancement gain limits: the library's default, and NEG's.
constexpr double GainLimits[2] = {100.0, 1.0};

void Accumulate(const std::int32_t* s1, const std::int32_t* s2, const std::int32_t* s12, int w, int limits, Sums& sums)
{
    const auto& log2Table = Log2Table();
    for (int j = 0; j < w; ++j) {
        const std::int32_t sigma1Sq = s1[j], sigma2Sq = s2[j], sigma12 = s12[j];
        if (sigma1Sq >= SigmaNsq) {
            sums.denLog += Log2Of32(log2Table, static_cast<std::uint32_t>(SigmaNsq) + static_cast<std::uint32_t>(sigma1Sq)) - 2048 * 17;
            if (sigma12 > 0 && sigma2Sq > 0) {
                const double eps = 65536 * 1.0e-10;
                double g = sigma12 / (sigma1Sq + eps);
                std::int32_t svSq = static_cast<std::int32_t>(sigma2Sq - g * sigma12);
                svSq = std::max(svSq, 0);
                const std::uint32_t numer1 = static_cast<std::uint32_t>(svSq) + static_cast<std::uint32_t>(SigmaNsq);
                const std::int32_t numer1Log = Log2Of64(log2Table, numer1);
                for (int l = 0; l < limits; ++l) {
                    const double gl = std::min(g, GainLimits[l]);
                    const std::int64_t numer1Tmp = static_cast<std::int64_t>(gl * gl * sigma1Sq) + numer1;
                    sums.numLog[l] += Log2Of64(log2Table, static_cast<std::uint64_t>(numer1Tmp)) - numer1Log;
                }
            }
        } else {
            sums.numNonLog += sigma2Sq;
            ++sums.denNonLog;
        }
    }
}

#if defined(__x86_64__)
// log2(v) * 2048 from the table in each 64-bit lane, for 2^15 <= v < 2^52:
// v's exponent as a double is its leading bit's position.
__attribute__((target("avx2"))) inline __m256i Log2Lanes(const Log2Q11& table, __m256i v)
{
    const __m256i two52 = _mm256_set1_epi64x(0x4330000000000000ll);
    const __m256d d = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, two52)), _mm256_castsi256_pd(two52));
    const __m256i k = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_castpd_si256(d), 52), _mm256_set1_epi64x(1023 + 15));
    const __m128i t = _mm256_i64gather_epi32(reinterpret_cast<const int*>(table.data()), _mm256_srlv_epi64(v, k), 2);
    const __m256i entry = _mm256_and_si256(_mm256_cvtepu32_epi64(t), _mm256_set1_epi64x(0xffff));
    return _mm256_add_epi64(entry, _mm256_slli_epi64(k, 11));
}

// Accumulate's steps four columns at a time, both branches computed and the
// taken one kept; the doubles are rounded in the same order as there, and
// the truncation of a non-negative double below 2^52 is exact by adding 2^52.
__attribute__((target("avx2"))) void AccumulateAvx2(const std::int32_t* s1, const std::int32_t* s2, const std::int32_t* s12, int w, int limits, Sums& sums)
{
    const auto& table = Log2Table();
    const __m256i nsq = _mm256_set1_epi64x(SigmaNsq);
    const __m128i nsq32 = _mm_set1_epi32(SigmaNsq);
    const __m128i nsqMinus1 = _mm_set1_epi32(SigmaNsq - 1);
    const __m128i zero = _mm_setzero_si128();
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i log17 = _mm256_set1_epi64x(2048 * 17);
    const __m256d eps = _mm256_set1_pd(65536 * 1.0e-10);
    const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
    __m256i denLog = _mm256_setzero_si256(), numNonLog = denLog, denNonLog = denLog;
    __m256i numLog[2] = {denLog, denLog};
    int j = 0;
    for (; j + 4 <= w; j += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s2 + j));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s12 + j));
        const __m128i logMask32 = _mm_cmpgt_epi32(a, nsqMinus1);
        const __m128i numMask32 = _mm_and_si128(logMask32, _mm_and_si128(_mm_cmpgt_epi32(c, zero), _mm_cmpgt_epi32(b, zero)));
        const __m256i logMask = _mm256_cvtepi32_epi64(logMask32);
        if (_mm_testz_si128(logMask32, logMask32)) {
            // four flat columns (common in smooth pictures): no logarithm
            numNonLog = _mm256_add_epi64(numNonLog, _mm256_cvtepi32_epi64(b));
            denNonLog = _mm256_add_epi64(denNonLog, one);
            continue;
        }
        const __m256i numMask = _mm256_cvtepi32_epi64(numMask32);

        const __m256i denArg = _mm256_blendv_epi8(nsq, _mm256_cvtepu32_epi64(_mm_add_epi32(a, nsq32)), logMask);
        denLog = _mm256_add_epi64(denLog, _mm256_and_si256(logMask, _mm256_sub_epi64(Log2Lanes(table, denArg), log17)));

        const __m256d s1d = _mm256_cvtepi32_pd(a), s2d = _mm256_cvtepi32_pd(b), s12d = _mm256_cvtepi32_pd(c);
        __m256d g = _mm256_div_pd(s12d, _mm256_add_pd(s1d, eps));
        const __m128i svSq = _mm_max_epi32(_mm256_cvttpd_epi32(_mm256_sub_pd(s2d, _mm256_mul_pd(g, s12d))), zero);
        const __m256i numer1 = _mm256_add_epi64(_mm256_cvtepu32_epi64(svSq), nsq);
        const __m256i numer1Arg = _mm256_blendv_epi8(nsq, numer1, numMask);
        const __m256i numer1Log = Log2Lanes(table, numer1Arg);
        for (int l = 0; l < limits; ++l) {
            const __m256d gl = _mm256_min_pd(g, _mm256_set1_pd(GainLimits[l]));
            const __m256d gain = _mm256_round_pd(_mm256_mul_pd(_mm256_mul_pd(gl, gl), s1d), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            const __m256i gainInt = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(gain, two52)), _mm256_castpd_si256(two52));
            const __m256i numArg = _mm256_blendv_epi8(nsq, _mm256_add_epi64(gainInt, numer1), numMask);
            numLog[l] = _mm256_add_epi64(numLog[l], _mm256_and_si256(numMask, _mm256_sub_epi64(Log2Lanes(table, numArg), numer1Log)));
        }

        numNonLog = _mm256_add_epi64(numNonLog, _mm256_andnot_si256(logMask, _mm256_cvtepi32_epi64(b)));
        denNonLog = _mm256_add_epi64(denNonLog, _mm256_andnot_si256(logMask, one));
    }
    alignas(32) std::int64_t lanes[5][4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), denLog);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), numLog[0]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), numNonLog);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[3]), denNonLog);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[4]), numLog[1]);
    for (int l = 0; l < 4; ++l) {
        sums.denLog += lanes[0][l];
        sums.numLog[0] += lanes[1][l];
        sums.numNonLog += lanes[2][l];
        sums.denNonLog += lanes[3][l];
        sums.numLog[1] += lanes[4][l];
    }
    Accumulate(s1 + j, s2 + j, s12 + j, w - j, limits, sums);
}
#endif

// The sums of one scale's rows [from, to).
template <typename Sample>
void StatisticRows(const Plane& ref, const Plane& dis, int scale, int depth, int from, int to, int limits, VifRowBuffers& work, Sums& sums)
{
    const FilterRef f = Filters[scale];
    const int half = f.width / 2;
    const int w = ref.width, h = ref.height;
    const Shifts s = ShiftsFor(scale, depth);
    const bool avx2 = VmafUsesAvx2();

    const std::size_t lineSize = static_cast<std::size_t>(w + 2 * half);
    const Lines lines = LinesIn(work.lines, lineSize);
    work.sigmas.resize(3 * static_cast<std::size_t>(w));
    std::int32_t* s1 = work.sigmas.data();
    std::int32_t* s2 = s1 + w;
    std::int32_t* s12 = s2 + w;

#if defined(__x86_64__)
    const bool narrow = scale < 3; // scale 3's centre tap is above 2^15
    std::int16_t* narrowLines[NarrowLineCount];
    if (avx2 && narrow) {
        const std::size_t narrowSize = lineSize + NarrowSlack;
        work.narrow.assign(NarrowLineCount * narrowSize, 0);
        for (int c = 0; c < NarrowLineCount; ++c)
            narrowLines[c] = work.narrow.data() + c * narrowSize;
    }
#endif

    const Sample* refRows[17];
    const Sample* disRows[17];
    for (int i = from; i < to; ++i) {
        for (int k = 0; k < f.width; ++k) {
            const int y = Mirror(i - half + k, h);
            refRows[k] = ref.row<Sample>(y);
            disRows[k] = dis.row<Sample>(y);
        }
#if defined(__x86_64__)
        if (avx2)
            VerticalAvx2(refRows, disRows, f, s, w, half, lines, work.wide);
        else
#endif
            VerticalPlain(refRows, disRows, f, s, w, half, lines, work.wide);
        for (int m = 1; m <= half; ++m)
            for (std::uint32_t* line : {lines.mu1, lines.mu2, lines.xx, lines.yy, lines.xy}) {
                line[half - m] = line[half + m];
                line[half + w - 1 + m] = line[half + w - 1 - m];
            }
#if defined(__x86_64__)
        if (avx2 && narrow) {
            NarrowAvx2(lines, static_cast<int>(lineSize), narrowLines);
            const int done = HorizontalNarrowAvx2(narrowLines, f, w, s1, s2, s12);
            HorizontalPlain(lines, f, done, w, s1, s2, s12);
        } else if (avx2)
            HorizontalAvx2(lines, f, w, s1, s2, s12);
        else
#endif
            HorizontalPlain(lines, f, 0, w, s1, s2, s12);
#if defined(__x86_64__)
        if (avx2)
            AccumulateAvx2(s1, s2, s12, w, limits, sums);
        else
#endif
            Accumulate(s1, s2, s12, w, limits, sums);
    }
}

// The statistic of one scale: num and den as the library rounds them to float.
// Scale 0 (three quarters of the work) is split into two halves of rows, the
// first beside the second where the executor allows; its sums are integers,
// the same in any order.
template <typename Sample>
void Statistic(const Plane& ref, const Plane& dis, int scale, int depth, int limits, VifWorkspace& work, const Executor& executor, float numOut[2],
               float& denOut)
{
    const int h = ref.height;
    Sums sums;
    if (scale == 0 && h >= 64) {
        Sums upper;
        executor.Both([&] { StatisticRows<Sample>(ref, dis, scale, depth, 0, h / 2, limits, work.rows[1], upper); },
                      [&] { StatisticRows<Sample>(ref, dis, scale, depth, h / 2, h, limits, work.rows[0], sums); });
        sums.numLog[0] += upper.numLog[0];
        sums.numLog[1] += upper.numLog[1];
        sums.denLog += upper.denLog;
        sums.numNonLog += upper.numNonLog;
        sums.denNonLog += upper.denNonLog;
    } else {
        StatisticRows<Sample>(ref, dis, scale, depth, 0, h, limits, work.rows[0], sums);
    }
    for (int l = 0; l < limits; ++l)
        numOut[l] = static_cast<float>(sums.numLog[l] / 2048.0 + (sums.denNonLog - (sums.numNonLog / 16384.0) / 65025.0));
    denOut = static_cast<float>(sums.denLog / 2048.0 + sums.denNonLog);
}

// The pair filtered with the next scale's taps, at even rows and columns.
template <typename Sample>
void Decimate(const Plane& in, int nextScale, int depth, int currentScale, VifWorkspace& work, std::vector<std::uint16_t>& out)
{
    const FilterRef f = Filters[nextScale];
    const int half = f.width / 2;
    const int w = in.width, h = in.height;
    const Shifts s = ShiftsFor(currentScale, depth);
    const int ow = w / 2, oh = h / 2;
    out.resize(static_cast<std::size_t>(ow) * oh);
    const bool avx2 = VmafUsesAvx2();
    work.rows[0].lines.resize(static_cast<std::size_t>(w + 2 * half));
    std::uint32_t* line = work.rows[0].lines.data();
    const Sample* rows[9];
    for (int oi = 0; oi < oh; ++oi) {
        const int i = 2 * oi;
        for (int k = 0; k < f.width; ++k)
            rows[k] = in.row<Sample>(Mirror(i - half + k, h));
        int j = 0;
#if defined(__x86_64__)
        if (avx2)
            j = DecimateVerticalAvx2(rows, f, s, w, line + half);
#endif
        for (; j < w; ++j) {
            std::uint32_t a = 0;
            for (int k = 0; k < f.width; ++k)
                a += f.taps[k] * static_cast<std::uint32_t>(rows[k][j]);
            line[j + half] = static_cast<std::uint16_t>((a + s.vRound) >> s.vertical);
        }
        for (int m = 1; m <= half; ++m) {
            line[half - m] = line[half + m];
            line[half + w - 1 + m] = line[half + w - 1 - m];
        }
        std::uint16_t* dst = out.data() + static_cast<std::size_t>(oi) * ow;
        int oj = 0;
#if defined(__x86_64__)
        if (avx2)
            oj = DecimateHorizontalAvx2(line, f, ow, dst);
#endif
        for (; oj < ow; ++oj) {
            std::uint32_t a = 0;
            for (int k = 0; k < f.width; ++k)
                a += f.taps[k] * line[2 * oj + k];
            dst[oj] = static_cast<std::uint16_t>((a + 32768) >> 16);
        }
    }
}

} // namespace

VifScores ComputeVif(const Luma& reference, const Luma& distorted, bool gainLimited, VifWorkspace& work, const Executor& executor)
{
    const int depth = reference.depth;
    Plane ref, dis;
    ref.width = dis.width = reference.width;
    ref.height = dis.height = reference.height;
    if (depth == 8) {
        ref.bytes = reference.data;
        dis.bytes = distorted.data;
        ref.stride = reference.stride;
        dis.stride = distorted.stride;
    } else {
        ref.words = reinterpret_cast<const std::uint16_t*>(reference.data);
        dis.words = reinterpret_cast<const std::uint16_t*>(distorted.data);
        ref.stride = reference.stride / 2;
        dis.stride = distorted.stride / 2;
    }

    VifScores scores{};
    std::vector<std::uint16_t>& refScaled = work.refScaled;
    std::vector<std::uint16_t>& disScaled = work.disScaled;
    std::vector<std::uint16_t>& refNext = work.refNext;
    std::vector<std::uint16_t>& disNext = work.disNext;
    for (int scale = 0; scale < 4; ++scale) {
        float num[2] = {0, 0}, den = 0;
        const int limits = gainLimited ? 2 : 1;
        const bool bytes = ref.bytes != nullptr;
        if (bytes)
            Statistic<std::uint8_t>(ref, dis, scale, depth, limits, work, executor, num, den);
        else
            Statistic<std::uint16_t>(ref, dis, scale, depth, limits, work, executor, num, den);
        scores.scale[scale] = num[0] / den;
        scores.limited[scale] = num[1] / den;
        if (scale == 3)
            break;
        if (bytes) {
            Decimate<std::uint8_t>(ref, scale + 1, depth, scale, work, refNext);
            Decimate<std::uint8_t>(dis, scale + 1, depth, scale, work, disNext);
        } else {
            Decimate<std::uint16_t>(ref, scale + 1, depth, scale, work, refNext);
            Decimate<std::uint16_t>(dis, scale + 1, depth, scale, work, disNext);
        }
        refScaled.swap(refNext);
        disScaled.swap(disNext);
        const int w = ref.width / 2, h = ref.height / 2;
        ref = Plane{nullptr, refScaled.data(), w, w, h};
        dis = Plane{nullptr, disScaled.data(), w, w, h};
    }
    return scores;
}

} // namespace kalvimo::vmaf_detail
