// Motion's blur and picture difference (the library's integer "motion"
// extractor). The blur is separable: a vertical pass to 16-bit words
// (rounded shift by the depth), then a horizontal pass (rounded shift by 16).
// Its borders mirror without repeating the edge sample at the top and left
// (-1 -> 1) but repeating it at the bottom and right (n -> n - 1), as the
// library does.
#include "vmaf_features.h"

#include <cstdlib>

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

} // namespace

void MotionBlur(const Luma& reference, std::vector<std::uint16_t>& blurred)
{
    const int w = reference.width, h = reference.height;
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
