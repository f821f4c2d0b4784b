// Motion (the library's integer "motion" extractor since 3.2.0): the
// difference of two consecutive reference pictures, low-passed by a
// separable 5-tap filter, its absolute values summed. The vertical pass
// rounds by the depth, the horizontal one by 16 bits; both mirror their
// borders without repeating the edge sample (-1 -> 1, n -> n - 2). Blurring
// the difference, not differencing two blurs, rounds differently from the
// library's earlier versions, so the order is part of the value.
#include "vmaf_features.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace kalvimo::vmaf_detail {
namespace {

constexpr std::int32_t Taps[5] = {3571, 16004, 26386, 16004, 3571};

int Mirror(int i, int n)
{
    if (i < 0)
        return -i;
    if (i >= n)
        return 2 * n - i - 2;
    return i;
}

// One row's vertical pass over the difference previous - current, into
// line[0..w). Acc: int32 while the sums fit (the taps sum to 2^16, so up to
// 15-bit samples), int64 for 16-bit ones, as the library's 64-bit sums.
template <typename Sample, typename Acc>
[[gnu::always_inline]] inline void VerticalRowBody(const Sample* const* previous, const Sample* const* current, int width, int depth,
                                                   std::int32_t* line)
{
    const Acc round = Acc{1} << (depth - 1);
    for (int x = 0; x < width; ++x) {
        Acc sum = 0;
        for (int k = 0; k < 5; ++k)
            sum += static_cast<Acc>(Taps[k]) * (static_cast<std::int32_t>(previous[k][x]) - static_cast<std::int32_t>(current[k][x]));
        line[x] = static_cast<std::int32_t>((sum + round) >> depth); // arithmetic shift, as the library's
    }
}

// The row's horizontal pass and the sum of its absolute values, in 32 bits
// as the library sums a row. line holds two mirrored entries before index 0
// and after index width - 1.
[[gnu::always_inline]] inline std::uint32_t HorizontalRowSadBody(const std::int32_t* line, int width)
{
    std::uint32_t sad = 0;
    for (int x = 0; x < width; ++x) {
        const std::int64_t sum = static_cast<std::int64_t>(Taps[0]) * line[x - 2] + static_cast<std::int64_t>(Taps[1]) * line[x - 1] +
                                 static_cast<std::int64_t>(Taps[2]) * line[x] + static_cast<std::int64_t>(Taps[3]) * line[x + 1] +
                                 static_cast<std::int64_t>(Taps[4]) * line[x + 2];
        const std::int32_t v = static_cast<std::int32_t>((sum + 32768) >> 16);
        sad += static_cast<std::uint32_t>(v < 0 ? -v : v);
    }
    return sad;
}

KALVIMO_FOR_EACH_LEVEL(VerticalRow8, (VerticalRowBody<std::uint8_t, std::int32_t>))
KALVIMO_FOR_EACH_LEVEL(VerticalRow16, (VerticalRowBody<std::uint16_t, std::int32_t>))
KALVIMO_FOR_EACH_LEVEL(VerticalRow16Wide, (VerticalRowBody<std::uint16_t, std::int64_t>))
KALVIMO_FOR_EACH_LEVEL(HorizontalRowSad, HorizontalRowSadBody)

template <typename Sample>
std::uint64_t BandSad(const Luma& previous, const Luma& current, int from, int to, std::vector<std::int32_t>& store)
{
    const int w = previous.width, h = previous.height;
    store.resize(static_cast<std::size_t>(w) + 4);
    std::int32_t* line = store.data() + 2;
    std::uint64_t sad = 0;
    for (int y = from; y < to; ++y) {
        const Sample* p[5];
        const Sample* c[5];
        for (int k = 0; k < 5; ++k) {
            const int row = Mirror(y - 2 + k, h);
            p[k] = reinterpret_cast<const Sample*>(previous.data + row * previous.stride);
            c[k] = reinterpret_cast<const Sample*>(current.data + row * current.stride);
        }
        if constexpr (sizeof(Sample) == 1)
            VerticalRow8(p, c, w, previous.depth, line);
        else if (previous.depth <= 15)
            VerticalRow16(p, c, w, previous.depth, line);
        else
            VerticalRow16Wide(p, c, w, previous.depth, line);
        line[-1] = line[1];
        line[-2] = line[2];
        line[w] = line[w - 2];
        line[w + 1] = line[w - 3];
        sad += HorizontalRowSad(static_cast<const std::int32_t*>(line), w);
    }
    return sad;
}

} // namespace

std::uint64_t MotionSad(const Luma& previous, const Luma& current, const Executor& executor)
{
    const int h = previous.height;
    // Row bands on the executor's threads; a band's sum is an integer, so
    // their order does not matter.
    const int bands = executor.Parallel() ? std::min(executor.Threads() * 2, std::max(1, h / 64)) : 1;
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(bands));
    executor.ForEach(static_cast<std::size_t>(bands), [&](std::size_t b) {
        const int from = static_cast<int>(static_cast<std::int64_t>(h) * static_cast<std::int64_t>(b) / bands);
        const int to = static_cast<int>(static_cast<std::int64_t>(h) * static_cast<std::int64_t>(b + 1) / bands);
        std::vector<std::int32_t> line;
        sums[b] = previous.depth == 8 ? BandSad<std::uint8_t>(previous, current, from, to, line)
                                      : BandSad<std::uint16_t>(previous, current, from, to, line);
    });
    std::uint64_t sad = 0;
    for (const std::uint64_t s : sums)
        sad += s;
    return sad;
}

double MotionScore(std::uint64_t sad, int width, int height)
{
    // In double, divided as the library divides, and clipped to its
    // default largest motion (10000).
    const double score = static_cast<double>(sad) / 256. / static_cast<double>(static_cast<unsigned>(width) * static_cast<unsigned>(height));
    return std::min(score, 10000.0);
}

} // namespace kalvimo::vmaf_detail
