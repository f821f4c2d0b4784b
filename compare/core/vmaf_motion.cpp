// Motion's blur and picture difference (the library's integer "motion"
// extractor). The blur is separable: a vertical pass to 16-bit words
// (rounded shift by the depth), then a horizontal pass (rounded shift by 16).
// Its borders mirror without repeating the edge sample at the top and left
// (-1 -> 1) but repeating it at the bottom and right (n -> n - 1), as the
// library does.
#include "vmaf_features.h"

#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kalvimo::vmaf_detail {
namespace {

constexpr std::uint32_t Taps[5] = {3571, 16004, 26386, 16004, 3571};

int Mirror(int i, int n)
{
    if (i < 0)
        return -i;
    if (i >= n)
        return 2 * n - i - 1;
    return i;
}

template <typename Sample>
void VerticalPass(const Luma& in, std::vector<std::uint16_t>& out)
{
    const int w = in.width, h = in.height;
    const std::uint32_t round = 1u << (in.depth - 1);
    for (int y = 0; y < h; ++y) {
        const Sample* rows[5];
        for (int k = 0; k < 5; ++k)
            rows[k] = reinterpret_cast<const Sample*>(in.data + Mirror(y - 2 + k, h) * in.stride);
        std::uint16_t* dst = out.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            // 32-bit sums as the library keeps them (they cannot overflow: the taps sum to 2^16)
            std::uint32_t sum = 0;
            for (int k = 0; k < 5; ++k)
                sum += Taps[k] * rows[k][x];
            dst[x] = static_cast<std::uint16_t>((sum + round) >> in.depth);
        }
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i Load8(const std::uint8_t* p) { return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
__attribute__((target("avx2"))) inline __m256i Load8(const std::uint16_t* p) { return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
__attribute__((target("avx2"))) inline __m256i Load8(const std::uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The 5-tap sum at 8 lanes from p[-2] .. p[2] along a step, mirrored taps
// sharing a multiplication (every sum fits 32 bits: the taps sum to 2^16).
template <typename T>
__attribute__((target("avx2"))) inline __m256i FiveTaps(const T* const* rows)
{
    __m256i a = _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(Taps[2])), Load8(rows[2]));
    a = _mm256_add_epi32(a, _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(Taps[0])), _mm256_add_epi32(Load8(rows[0]), Load8(rows[4]))));
    return _mm256_add_epi32(a, _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(Taps[1])), _mm256_add_epi32(Load8(rows[1]), Load8(rows[3]))));
}

// The blur row by row: the vertical pass into a line with two mirrored
// entries at each end, then the horizontal pass from it.
template <typename Sample>
__attribute__((target("avx2"))) void BlurAvx2(const Luma& in, std::uint16_t* out)
{
    const int w = in.width, h = in.height;
    const std::uint32_t round = 1u << (in.depth - 1);
    const __m256i vRound = _mm256_set1_epi32(static_cast<int>(round));
    const __m128i vShift = _mm_cvtsi32_si128(in.depth);
    const __m256i hRound = _mm256_set1_epi32(32768);
    std::vector<std::uint32_t> store(static_cast<std::size_t>(w) + 4);
    std::uint32_t* line = store.data() + 2;
    for (int y = 0; y < h; ++y) {
        const Sample* rows[5];
        for (int k = 0; k < 5; ++k)
            rows[k] = reinterpret_cast<const Sample*>(in.data + Mirror(y - 2 + k, h) * in.stride);
        int x = 0;
        for (; x + 8 <= w; x += 8) {
            const Sample* at[5] = {rows[0] + x, rows[1] + x, rows[2] + x, rows[3] + x, rows[4] + x};
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x), _mm256_srl_epi32(_mm256_add_epi32(FiveTaps(at), vRound), vShift));
        }
        for (; x < w; ++x) {
            std::uint32_t sum = 0;
            for (int k = 0; k < 5; ++k)
                sum += Taps[k] * rows[k][x];
            line[x] = static_cast<std::uint16_t>((sum + round) >> in.depth);
        }
        line[-1] = line[1];
        line[-2] = line[2];
        line[w] = line[w - 1];
        line[w + 1] = line[w - 2];
        std::uint16_t* dst = out + static_cast<std::size_t>(y) * w;
        x = 0;
        for (; x + 8 <= w; x += 8) {
            const std::uint32_t* at[5] = {line + x - 2, line + x - 1, line + x, line + x + 1, line + x + 2};
            const __m256i v = _mm256_srli_epi32(_mm256_add_epi32(FiveTaps(at), hRound), 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
        }
        for (; x < w; ++x) {
            std::uint32_t sum = 0;
            for (int k = 0; k < 5; ++k)
                sum += Taps[k] * line[x - 2 + k];
            dst[x] = static_cast<std::uint16_t>((sum + 32768) >> 16);
        }
    }
}
#endif

} // namespace

void MotionBlur(const Luma& reference, std::vector<std::uint16_t>& blurred)
{
    const int w = reference.width, h = reference.height;
#if defined(__x86_64__)
    if (VmafUsesAvx2()) {
        blurred.resize(static_cast<std::size_t>(w) * h);
        if (reference.depth == 8)
            BlurAvx2<std::uint8_t>(reference, blurred.data());
        else
            BlurAvx2<std::uint16_t>(reference, blurred.data());
        return;
    }
#endif
    std::vector<std::uint16_t> vertical(static_cast<std::size_t>(w) * h);
    if (reference.depth == 8)
        VerticalPass<std::uint8_t>(reference, vertical);
    else
        VerticalPass<std::uint16_t>(reference, vertical);

    blurred.resize(vertical.size());
    for (int y = 0; y < h; ++y) {
        const std::uint16_t* src = vertical.data() + static_cast<std::size_t>(y) * w;
        std::uint16_t* dst = blurred.data() + static_cast<std::size_t>(y) * w;
        auto tap = [&](int x) {
            std::uint32_t sum = 0;
            for (int k = 0; k < 5; ++k)
                sum += Taps[k] * src[Mirror(x - 2 + k, w)];
            return static_cast<std::uint16_t>((sum + 32768) >> 16);
        };
        dst[0] = tap(0);
        dst[1] = tap(1);
        for (int x = 2; x < w - 2; ++x) {
            std::uint32_t sum = 0;
            for (int k = 0; k < 5; ++k)
                sum += Taps[k] * src[x - 2 + k];
            dst[x] = static_cast<std::uint16_t>((sum + 32768) >> 16);
        }
        dst[w - 2] = tap(w - 2);
        dst[w - 1] = tap(w - 1);
    }
}

double MotionDifference(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b, int width, int height)
{
    std::uint64_t sad = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint16_t* pa = a.data() + static_cast<std::size_t>(y) * width;
        const std::uint16_t* pb = b.data() + static_cast<std::size_t>(y) * width;
        std::uint32_t row = 0; // a row's sum in 32 bits, as the library sums it
        for (int x = 0; x < width; ++x)
            row += static_cast<std::uint32_t>(std::abs(pa[x] - pb[x]));
        sad += row;
    }
    // float, divided in float by the sample count (as the library rounds it)
    const float perPixel = static_cast<float>(static_cast<double>(sad) / 256.0);
    return perPixel / static_cast<float>(static_cast<unsigned>(width) * static_cast<unsigned>(height));
}

} // namespace kalvimo::vmaf_detail
