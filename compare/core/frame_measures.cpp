// The pixel pass, arranged for speed without changing a bit of the result:
//  - colour and luminance differences of four pixels at a time in SSE2 (part
//    of every x86-64), or eight with AVX2 where the processor has it; groups
//    of identical pixels skipped at once;
//  - colour distances looked up in a table of the 195076 possible stored roots;
//  - the running distance sum, the one serial dependency, taken a chunk of
//    pixels at a time: as one integer sum once the sum is large enough (see
//    AddChunk), otherwise one emulated x87 addition at a time (see
//    ExtendedThenDoubleSum).
#include "frame_measures.h"

#include "cpu_level.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kalvimo {
namespace detail {
namespace {

const double* DistanceTable()
{
    static const std::unique_ptr<double[]> table = [] {
        auto t = std::make_unique<double[]>(MaxSquaredDistance + 1);
        for (std::uint32_t d = 0; d <= MaxSquaredDistance; ++d)
            t[d] = static_cast<double>(sqrtl(static_cast<long double>(d)));
        return t;
    }();
    return table.get();
}

// Summing in integers. With the running sum S = M u, u the unit in the last
// place of S's binade (2^52 <= M < 2^53), adding a distance d in the extended
// format keeps d to 1/2048 of u: T = d / u * 2048 rounded to nearest, ties to
// even. Storing then rounds to a whole u, ties to even on M + T / 2048. So
// each addition adds T / 2048 (whole part), plus one where the remainder is
// above 1024; only a remainder of exactly 1024 depends on M. While S stays in
// its binade, a chunk of distances is one integer sum.
//
// T is exact in doubles: d * 2^(63 - E) (E the exponent of S) is exact, and
// adding 2^52 rounds it to a whole number, ties to even, as long as it stays
// below 2^52, that is while d is 2^11 times smaller than S; a chunk with a
// larger distance is summed in doubles instead.
constexpr std::uint64_t LowBits52 = (std::uint64_t{1} << 52) - 1;
constexpr double TwoTo52 = 0x1p52;
constexpr std::uint64_t Half = 1024; // half a u in 1/2048ths

// For each distance its increment into increments, their total, and the
// positions where the remainder is exactly one half into halves (in order);
// returns how many such positions. scale is 2^(63 - E).
using IncrementKernel = int (*)(const double* distances, int count, double scale, std::uint64_t* increments, std::uint64_t& total,
                                int* halves);

int IncrementsScalar(const double* distances, int count, double scale, std::uint64_t* increments, std::uint64_t& total, int* halves)
{
    std::uint64_t sum = 0;
    int found = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t t = std::bit_cast<std::uint64_t>(distances[i] * scale + TwoTo52) & LowBits52;
        const std::uint64_t remainder = t & 2047;
        increments[i] = (t >> 11) + (remainder > Half ? 1 : 0);
        sum += increments[i];
        if (remainder == Half)
            halves[found++] = i;
    }
    total = sum;
    return found;
}

// Adds the distances (none above chunkMax) to sum as stored extended sums:
// in integers wherever the sum is 2^11 times above chunkMax, one emulated x87
// addition at a time before that (the first few thousand pixels of a frame)
// and for the one addition that carries the sum past a power of two.
double AddChunk(double sum, const double* distances, int count, double chunkMax, IncrementKernel kernel, std::uint64_t* increments,
                int* halves)
{
    constexpr std::uint64_t NextBinade = std::uint64_t{1} << 53;
    const int maxExponentField = static_cast<int>(std::bit_cast<std::uint64_t>(chunkMax) >> 52);
    int done = 0;
    while (done < count) {
        const std::uint64_t sumBits = std::bit_cast<std::uint64_t>(sum);
        const int exponentField = static_cast<int>(sumBits >> 52);
        if (!(sum >= 1024.0) || (chunkMax > 0 && exponentField - maxExponentField < 12)) {
            sum = ExtendedThenDoubleSum(sum, distances[done++]);
            continue;
        }
        // 2^(63 - E), built from its exponent field.
        const double scale = std::bit_cast<double>(static_cast<std::uint64_t>(2 * 1023 + 63 - exponentField) << 52);
        std::uint64_t m = (sumBits & LowBits52) | (std::uint64_t{1} << 52);
        const int rest = count - done;
        std::uint64_t total = 0;
        const int halfCount = kernel(distances + done, rest, scale, increments, total, halves);
        int taken = rest;
        // Every partial sum, plus one for a tie, below the next power of two:
        // one sum. Otherwise (about one distance in 2048 is a tie, and the sum
        // passes a power of two a few times a frame) step by step up to the
        // passing, each tie decided by the running sum.
        if (halfCount == 0 && m + total + static_cast<std::uint64_t>(rest) < NextBinade) {
            m += total;
        } else {
            int h = 0;
            for (taken = 0; taken < rest && m + increments[taken] + 1 < NextBinade; ++taken) {
                m += increments[taken];
                if (h < halfCount && halves[h] == taken) {
                    m += m & 1;
                    ++h;
                }
            }
        }
        sum = std::bit_cast<double>((static_cast<std::uint64_t>(exponentField) << 52) | (m & LowBits52));
        done += taken;
        if (done < count)
            sum = ExtendedThenDoubleSum(sum, distances[done++]);
    }
    return sum;
}

// IncrementsScalar two distances at a time, for the SSE2 pass.
int IncrementsSse2(const double* distances, int count, double scale, std::uint64_t* increments, std::uint64_t& total, int* halves)
{
    const __m128d scaleV = _mm_set1_pd(scale), magic = _mm_set1_pd(TwoTo52);
    const __m128i low52 = _mm_set1_epi64x(static_cast<long long>(LowBits52)), low11 = _mm_set1_epi64x(2047);
    const __m128i half = _mm_set1_epi64x(static_cast<long long>(Half)), one = _mm_set1_epi64x(1);
    __m128i sum = _mm_setzero_si128();
    int found = 0, i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128i t = _mm_and_si128(_mm_castpd_si128(_mm_add_pd(_mm_mul_pd(_mm_loadu_pd(distances + i), scaleV), magic)), low52);
        const __m128i remainder = _mm_and_si128(t, low11);
        // The remainders fit in the low 32 bits of each lane.
        const __m128i up = _mm_and_si128(_mm_cmpgt_epi32(remainder, half), one);
        const __m128i increment = _mm_add_epi64(_mm_srli_epi64(t, 11), up);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(increments + i), increment);
        sum = _mm_add_epi64(sum, increment);
        const int tied = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(remainder, half)));
        if (tied & 1)
            halves[found++] = i;
        if (tied & 4)
            halves[found++] = i + 1;
    }
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
    std::uint64_t tailTotal = 0;
    const int tailHalves = IncrementsScalar(distances + i, count - i, scale, increments + i, tailTotal, halves + found);
    for (int h = found; h < found + tailHalves; ++h)
        halves[h] += i;
    total = lanes[0] + lanes[1] + tailTotal;
    return found + tailHalves;
}

// Distances of differing pixels in pixel order, waiting to be summed. Pixels
// of a mixed group that are identical enter as 0, which leaves every sum
// unchanged.
class DistanceChunk {
public:
    static constexpr int Capacity = 512;
    static constexpr int Padding = 1; // room for a zero that makes the count even

    bool Full() const { return m_count > Capacity - 8; }
    void Push(double distance) { m_distances[m_count++] = distance; }

    // Adds the waiting distances to runningSum, as stored extended sums, and
    // empties the chunk. Also raises maxDistance to the largest distance seen.
    // increments sums the chunk in integers where it can.
    double Drain(double runningSum, double& maxDistance, IncrementKernel increments);

private:
    alignas(32) double m_distances[Capacity + Padding];
    alignas(32) std::uint64_t m_increments[Capacity + Padding];
    int m_halves[Capacity + Padding];
    int m_count = 0;
};

double DistanceChunk::Drain(double runningSum, double& maxDistance, IncrementKernel increments)
{
    // An even count for the pairwise maximum: a trailing zero changes nothing.
    if (m_count & 1)
        m_distances[m_count++] = 0;

    __m128d maxima = _mm_setzero_pd();
    for (int i = 0; i < m_count; i += 2)
        maxima = _mm_max_pd(maxima, _mm_load_pd(m_distances + i));
    const double chunkMax = std::max(_mm_cvtsd_f64(maxima), _mm_cvtsd_f64(_mm_unpackhi_pd(maxima, maxima)));
    maxDistance = std::max(maxDistance, chunkMax);

    runningSum = AddChunk(runningSum, m_distances, m_count, chunkMax, increments, m_increments, m_halves);
    m_count = 0;
    return runningSum;
}

inline std::uint32_t LoadPixel(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline int Luma(std::uint32_t c)
{
    return (76 * static_cast<int>((c >> 16) & 0xff) + 150 * static_cast<int>((c >> 8) & 0xff) + 29 * static_cast<int>(c & 0xff)) / 255;
}

inline std::uint32_t SquaredDistance(std::uint32_t c1, std::uint32_t c2)
{
    const int dr = static_cast<int>((c1 >> 16) & 0xff) - static_cast<int>((c2 >> 16) & 0xff);
    const int dg = static_cast<int>((c1 >> 8) & 0xff) - static_cast<int>((c2 >> 8) & 0xff);
    const int db = static_cast<int>(c1 & 0xff) - static_cast<int>(c2 & 0xff);
    return static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
}

// Pairs of 32-bit sums of adjacent lanes: [x0+x1, x2+x3, y0+y1, y2+y3].
inline __m128i AddAdjacent(__m128i x, __m128i y)
{
    const __m128 xs = _mm_castsi128_ps(x), ys = _mm_castsi128_ps(y);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(xs, ys, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(xs, ys, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

// (76 R + 150 G + 29 B) / 255 of four pixels widened to 16-bit lanes (B, G, R, 0).
inline __m128i Luma4(__m128i lo16, __m128i hi16)
{
    const __m128i weights = _mm_setr_epi16(29, 150, 76, 0, 29, 150, 76, 0);
    const __m128i weighted = AddAdjacent(_mm_madd_epi16(lo16, weights), _mm_madd_epi16(hi16, weights));
    // x / 255 == (x + 1 + (x >> 8)) >> 8 for every x up to 255 * 255.
    const __m128i one = _mm_set1_epi32(1);
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(weighted, one), _mm_srli_epi32(weighted, 8)), 8);
}

constexpr int SetBits4[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// What both passes gather outside their vector registers: the stats, from
// those of the rows above, and the distances waiting to be summed.
struct PassTotals : PixelStats {
    explicit PassTotals(const PixelStats& above) : PixelStats(above) {}

    DistanceChunk chunk;

    // A pixel pair outside the vector loops.
    void AddPixel(const double* roots, std::uint32_t c1, std::uint32_t c2)
    {
        if (((c1 ^ c2) & 0x00ffffff) == 0) {
            ++identical;
            return;
        }
        const auto lumaDiff = static_cast<std::uint32_t>(std::abs(Luma(c1) - Luma(c2)));
        lumaSum += lumaDiff;
        maxLumaDiff = std::max(maxLumaDiff, lumaDiff);
        chunk.Push(roots[SquaredDistance(c1, c2)]);
    }
};

} // namespace

double StoredDistance(std::uint32_t squaredDistance)
{
    return DistanceTable()[squaredDistance];
}

PixelStats PixelPassSse2(const FrameView& img1, const FrameView& img2, const PixelStats& above)
{
    const double* roots = DistanceTable();
    const __m128i rgbMask = _mm_set1_epi32(0x00ffffff);
    const __m128i zero = _mm_setzero_si128();

    PassTotals t(above);
    __m128i lumaSums = zero;   // 32-bit lanes, emptied with every chunk
    __m128i lumaMaxima = zero; // 16-bit lanes
    const auto drain = [&] {
        t.distanceSum = t.chunk.Drain(t.distanceSum, t.maxDistance, IncrementsSse2);
        alignas(16) std::uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), lumaSums);
        t.lumaSum += std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
        lumaSums = zero;
    };

    const int width = img1.width;
    for (int y = 0; y < img1.height; ++y) {
        const std::uint8_t* row1 = img1.bits + y * img1.stride;
        const std::uint8_t* row2 = img2.bits + y * img2.stride;
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 4 * x)), rgbMask);
            const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row2 + 4 * x)), rgbMask);
            const int sameLanes = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b)));
            t.identical += SetBits4[sameLanes];
            if (sameLanes == 0xf)
                continue;

            const __m128i aLo = _mm_unpacklo_epi8(a, zero), aHi = _mm_unpackhi_epi8(a, zero);
            const __m128i bLo = _mm_unpacklo_epi8(b, zero), bHi = _mm_unpackhi_epi8(b, zero);
            const __m128i dLo = _mm_sub_epi16(aLo, bLo), dHi = _mm_sub_epi16(aHi, bHi);
            const __m128i squared = AddAdjacent(_mm_madd_epi16(dLo, dLo), _mm_madd_epi16(dHi, dHi));

            const __m128i lumaDiff = _mm_sub_epi32(Luma4(aLo, aHi), Luma4(bLo, bHi));
            const __m128i sign = _mm_srai_epi32(lumaDiff, 31);
            const __m128i absLumaDiff = _mm_sub_epi32(_mm_xor_si128(lumaDiff, sign), sign);
            lumaSums = _mm_add_epi32(lumaSums, absLumaDiff);
            lumaMaxima = _mm_max_epi16(lumaMaxima, _mm_packs_epi32(absLumaDiff, absLumaDiff));

            alignas(16) std::uint32_t d[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(d), squared);
            for (std::uint32_t squaredDistance : d)
                t.chunk.Push(roots[squaredDistance]);
            if (t.chunk.Full())
                drain();
        }
        for (; x < width; ++x) {
            t.AddPixel(roots, LoadPixel(row1 + 4 * x), LoadPixel(row2 + 4 * x));
            if (t.chunk.Full())
                drain();
        }
    }
    drain();

    alignas(16) std::int16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), lumaMaxima);
    for (std::int16_t lane : lanes)
        t.maxLumaDiff = std::max(t.maxLumaDiff, static_cast<std::uint32_t>(lane));
    return PixelStats(t);
}

// The same pass eight pixels and four sum checks at a time, for processors
// with AVX2; chosen at run time.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
#endif

namespace {

inline __m256i AddAdjacent8(__m256i x, __m256i y)
{
    const __m256 xs = _mm256_castsi256_ps(x), ys = _mm256_castsi256_ps(y);
    const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(xs, ys, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(xs, ys, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm256_add_epi32(even, odd);
}

inline __m256i Luma8(__m256i lo16, __m256i hi16)
{
    const __m256i weights = _mm256_setr_epi16(29, 150, 76, 0, 29, 150, 76, 0, 29, 150, 76, 0, 29, 150, 76, 0);
    const __m256i weighted = AddAdjacent8(_mm256_madd_epi16(lo16, weights), _mm256_madd_epi16(hi16, weights));
    const __m256i one = _mm256_set1_epi32(1);
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(weighted, one), _mm256_srli_epi32(weighted, 8)), 8);
}

// IncrementsScalar four distances at a time.
int IncrementsAvx2(const double* distances, int count, double scale, std::uint64_t* increments, std::uint64_t& total, int* halves)
{
    const __m256d scaleV = _mm256_set1_pd(scale), magic = _mm256_set1_pd(TwoTo52);
    const __m256i low52 = _mm256_set1_epi64x(static_cast<long long>(LowBits52)), low11 = _mm256_set1_epi64x(2047);
    const __m256i half = _mm256_set1_epi64x(static_cast<long long>(Half));
    __m256i sum = _mm256_setzero_si256();
    int found = 0, i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256i t =
            _mm256_and_si256(_mm256_castpd_si256(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(distances + i), scaleV), magic)), low52);
        const __m256i remainder = _mm256_and_si256(t, low11);
        const __m256i increment = _mm256_sub_epi64(_mm256_srli_epi64(t, 11), _mm256_cmpgt_epi64(remainder, half));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(increments + i), increment);
        sum = _mm256_add_epi64(sum, increment);
        for (int tied = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(remainder, half))); tied; tied &= tied - 1)
            halves[found++] = i + __builtin_ctz(static_cast<unsigned>(tied));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
    std::uint64_t tailTotal = 0;
    const int tailHalves = IncrementsScalar(distances + i, count - i, scale, increments + i, tailTotal, halves + found);
    for (int h = found; h < found + tailHalves; ++h)
        halves[h] += i;
    total = lanes[0] + lanes[1] + lanes[2] + lanes[3] + tailTotal;
    return found + tailHalves;
}

} // namespace

PixelStats PixelPassAvx2(const FrameView& img1, const FrameView& img2, const PixelStats& above)
{
    const double* roots = DistanceTable();
    const __m256i rgbMask = _mm256_set1_epi32(0x00ffffff);
    const __m256i zero = _mm256_setzero_si256();

    PassTotals t(above);
    __m256i lumaSums = zero;
    __m256i lumaMaxima = zero;
    const auto drain = [&] {
        t.distanceSum = t.chunk.Drain(t.distanceSum, t.maxDistance, IncrementsAvx2);
        alignas(32) std::uint32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), lumaSums);
        for (std::uint32_t lane : lanes)
            t.lumaSum += lane;
        lumaSums = zero;
    };

    const int width = img1.width;
    for (int y = 0; y < img1.height; ++y) {
        const std::uint8_t* row1 = img1.bits + y * img1.stride;
        const std::uint8_t* row2 = img2.bits + y * img2.stride;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + 4 * x)), rgbMask);
            const __m256i b = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row2 + 4 * x)), rgbMask);
            const int sameLanes = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)));
            t.identical += static_cast<unsigned>(_mm_popcnt_u32(static_cast<unsigned>(sameLanes)));
            if (sameLanes == 0xff)
                continue;

            // Within each 128-bit half, as in the four-pixel pass: pixels keep their order.
            const __m256i aLo = _mm256_unpacklo_epi8(a, zero), aHi = _mm256_unpackhi_epi8(a, zero);
            const __m256i bLo = _mm256_unpacklo_epi8(b, zero), bHi = _mm256_unpackhi_epi8(b, zero);
            const __m256i dLo = _mm256_sub_epi16(aLo, bLo), dHi = _mm256_sub_epi16(aHi, bHi);
            const __m256i squared = AddAdjacent8(_mm256_madd_epi16(dLo, dLo), _mm256_madd_epi16(dHi, dHi));

            const __m256i absLumaDiff = _mm256_abs_epi32(_mm256_sub_epi32(Luma8(aLo, aHi), Luma8(bLo, bHi)));
            lumaSums = _mm256_add_epi32(lumaSums, absLumaDiff);
            lumaMaxima = _mm256_max_epi32(lumaMaxima, absLumaDiff);

            alignas(32) std::uint32_t d[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(d), squared);
            for (std::uint32_t squaredDistance : d)
                t.chunk.Push(roots[squaredDistance]);
            if (t.chunk.Full())
                drain();
        }
        for (; x < width; ++x) {
            t.AddPixel(roots, LoadPixel(row1 + 4 * x), LoadPixel(row2 + 4 * x));
            if (t.chunk.Full())
                drain();
        }
    }
    drain();

    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), lumaMaxima);
    for (std::uint32_t lane : lanes)
        t.maxLumaDiff = std::max(t.maxLumaDiff, lane);
    return PixelStats(t);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

PixelStats PixelPassPlain(const FrameView& img1, const FrameView& img2, const PixelStats& above)
{
    PixelStats stats = above;
    for (int y = 0; y < img1.height; ++y) {
        const auto* row1 = reinterpret_cast<const std::uint32_t*>(img1.bits + y * img1.stride);
        const auto* row2 = reinterpret_cast<const std::uint32_t*>(img2.bits + y * img2.stride);
        for (int x = 0; x < img1.width; ++x) {
            const std::uint32_t c1 = row1[x] & 0xffffffu, c2 = row2[x] & 0xffffffu;
            if (c1 == c2) {
                ++stats.identical;
                continue;
            }
            const int r1 = static_cast<int>(c1 >> 16), g1 = static_cast<int>((c1 >> 8) & 255), b1 = static_cast<int>(c1 & 255);
            const int r2 = static_cast<int>(c2 >> 16), g2 = static_cast<int>((c2 >> 8) & 255), b2 = static_cast<int>(c2 & 255);
            const int luma1 = (76 * r1 + 150 * g1 + 29 * b1) / 255, luma2 = (76 * r2 + 150 * g2 + 29 * b2) / 255;
            const auto d = static_cast<std::uint32_t>((r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2));
            const double distance = static_cast<double>(sqrtl(static_cast<long double>(d)));
            const auto lum = static_cast<std::uint32_t>(std::abs(luma1 - luma2));
            stats.maxDistance = std::max(stats.maxDistance, distance);
            stats.maxLumaDiff = std::max(stats.maxLumaDiff, lum);
            stats.distanceSum = static_cast<double>(static_cast<long double>(stats.distanceSum) + distance);
            stats.lumaSum += lum;
        }
    }
    return stats;
}

double SumDistances(double sum, const double* distances, std::size_t count, bool useAvx2)
{
    const bool avx2 = useAvx2 && cpu::Uses(cpu::Level::Avx2);
    DistanceChunk chunk;
    double maxDistance = 0;
    for (std::size_t i = 0; i < count; ++i) {
        chunk.Push(distances[i]);
        if (chunk.Full())
            sum = chunk.Drain(sum, maxDistance, avx2 ? IncrementsAvx2 : IncrementsSse2);
    }
    return chunk.Drain(sum, maxDistance, avx2 ? IncrementsAvx2 : IncrementsSse2);
}

PixelStats PixelPass(const FrameView& img1, const FrameView& img2, const PixelStats& above)
{
    return cpu::Uses(cpu::Level::Avx2) ? PixelPassAvx2(img1, img2, above) : PixelPassSse2(img1, img2, above);
}

FrameResult MeasuresFromStats(const PixelStats& stats, std::uint64_t pixelCount)
{
    const long double n = static_cast<long double>(pixelCount);
    FrameResult r;

    const double share = static_cast<long double>(stats.identical) / n * 100.0L;
    const auto thousandths = static_cast<std::int64_t>(static_cast<long double>(share) * 1000.0L);
    r.coincPercent = static_cast<double>(static_cast<long double>(thousandths) * 0.001L);

    r.rgbDiff = static_cast<double>(static_cast<long double>(RgbScale) * stats.distanceSum / n);
    r.rgbExtrem = static_cast<double>(static_cast<long double>(RgbScale) * stats.maxDistance);
    // The luminance sum is a whole number below 2^53, exact as a double.
    const double lumaSum = static_cast<double>(stats.lumaSum);
    r.brightDiff = static_cast<double>(static_cast<long double>(BrightScale) * lumaSum / n);
    r.brightExtrem = static_cast<double>(static_cast<long double>(BrightScale) * static_cast<double>(stats.maxLumaDiff));
    // From the stored means, before they are cut.
    r.generalValue = static_cast<double>((static_cast<long double>(BrightWeight) * r.brightDiff + r.rgbDiff)
                                         / (static_cast<long double>(BrightWeight) + 1.0L));

    r.generalValue = Truncate4(r.generalValue);
    r.rgbDiff = Truncate4(r.rgbDiff);
    r.rgbExtrem = Truncate4(r.rgbExtrem);
    r.brightDiff = Truncate4(r.brightDiff);
    r.brightExtrem = Truncate4(r.brightExtrem);
    return r;
}

} // namespace detail

FrameResult CompareFrame(const FrameView& img1, const FrameView& img2)
{
    const auto pixelCount = static_cast<std::uint64_t>(img1.width) * static_cast<std::uint64_t>(img1.height);
    return detail::MeasuresFromStats(detail::PixelPass(img1, img2), pixelCount);
}

FrameView Band(const FrameView& picture, int top, int bottom)
{
    return FrameView{picture.bits + top * picture.stride, picture.stride, picture.width, bottom - top};
}

PictureRows WholeRows(const FrameView& picture)
{
    return PictureRows{picture.width, picture.height, [picture](int top, int bottom) { return Band(picture, top, bottom); }};
}

FrameResult CompareFrame(const FrameView& img1, const PictureRows& img2)
{
    // Bands of 16 rows: at 3840 x 2160 a band of both pictures is half a
    // megabyte, which stays in the cache between its conversion and its pass.
    constexpr int Rows = 16;
    detail::PixelStats stats;
    for (int top = 0; top < img1.height; top += Rows) {
        const int bottom = std::min(img1.height, top + Rows);
        stats = detail::PixelPass(Band(img1, top, bottom), img2.Rows(top, bottom), stats);
    }
    const auto pixelCount = static_cast<std::uint64_t>(img1.width) * static_cast<std::uint64_t>(img1.height);
    return detail::MeasuresFromStats(stats, pixelCount);
}

double Truncate4(double x)
{
    // A 64-bit integer holds the same cut as the 32-bit one for every input of
    // 0..1000 and cannot overflow on anything larger.
    const auto tenThousandths = static_cast<std::int64_t>(static_cast<long double>(x) * 10000.0L);
    return static_cast<double>(static_cast<long double>(tenThousandths) * 0.0001L);
}

} // namespace kalvimo
