#include "quality_measures.h"

#include "cpu_level.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace kalvimo {
namespace {

template <typename Sample>
const Sample* Row(const PlaneView& p, int y)
{
    return reinterpret_cast<const Sample*>(p.data + static_cast<std::ptrdiff_t>(y) * p.stride);
}

// One line of 8-bit samples: a line's squared differences fit 32 bits
// (at most 65025 a sample for 16384 samples).
[[gnu::always_inline]] inline std::uint32_t LineSquaredErrors8Body(const std::uint8_t* a, const std::uint8_t* b, int width)
{
    std::uint32_t line = 0;
    for (int x = 0; x < width; ++x) {
        const std::int32_t d = static_cast<std::int32_t>(a[x]) - b[x];
        line += static_cast<std::uint32_t>(d * d);
    }
    return line;
}
KALVIMO_FOR_EACH_LEVEL(LineSquaredErrors8, LineSquaredErrors8Body)

template <typename Sample>
std::uint64_t SquaredErrors(const PlaneView& a, const PlaneView& b)
{
    std::uint64_t total = 0;
    for (int y = 0; y < a.height; ++y) {
        const Sample* ra = Row<Sample>(a, y);
        const Sample* rb = Row<Sample>(b, y);
        if constexpr (sizeof(Sample) == 1) {
            total += LineSquaredErrors8(ra, rb, a.width);
        } else {
            std::uint64_t line = 0;
            for (int x = 0; x < a.width; ++x) {
                const std::int64_t d = static_cast<std::int64_t>(ra[x]) - rb[x];
                line += static_cast<std::uint64_t>(d * d);
            }
            total += line;
        }
    }
    return total;
}

} // namespace

std::uint64_t SumOfSquaredDifferences(const PlaneView& a, const PlaneView& b)
{
    return a.depth == 8 ? SquaredErrors<std::uint8_t>(a, b) : SquaredErrors<std::uint16_t>(a, b);
}

namespace {

// Adds one line of 8-bit samples to the column sums, in a form the
// compiler vectorises (the four sums lie apart, which it cannot know).
[[gnu::always_inline]] inline void AddColumns8Body(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, int width,
                                                   std::int32_t* __restrict s1, std::int32_t* __restrict s2, std::int32_t* __restrict ss,
                                                   std::int32_t* __restrict s12)
{
    for (int x = 0; x < width; ++x) {
        const std::int32_t va = a[x], vb = b[x];
        s1[x] += va;
        s2[x] += vb;
        ss[x] += va * va + vb * vb;
        s12[x] += va * vb;
    }
}
KALVIMO_FOR_EACH_LEVEL(AddColumns8, AddColumns8Body)

// The sums of one 4 x 4 block: sum of a, of b, of a^2 + b^2, of a b.
template <typename Sum>
struct BlockSums {
    Sum s1, s2, ss, s12;
};

// The block sums of block row by (pixel rows 4 by to 4 by + 3) of the pair.
template <typename Sample, typename Sum>
void BlockRow(const PlaneView& a, const PlaneView& b, int by, int blocks, std::vector<Sum>& columns, std::vector<BlockSums<Sum>>& out)
{
    const int width = 4 * blocks;
    columns.assign(4 * static_cast<std::size_t>(width), 0);
    Sum* s1 = columns.data();
    Sum* s2 = s1 + width;
    Sum* ss = s2 + width;
    Sum* s12 = ss + width;
    for (int r = 0; r < 4; ++r) {
        const Sample* ra = Row<Sample>(a, 4 * by + r);
        const Sample* rb = Row<Sample>(b, 4 * by + r);
        if constexpr (sizeof(Sample) == 1) {
            AddColumns8(ra, rb, width, s1, s2, ss, s12);
        } else {
            for (int x = 0; x < width; ++x) {
                const Sum va = ra[x], vb = rb[x];
                s1[x] += va;
                s2[x] += vb;
                ss[x] += va * va + vb * vb;
                s12[x] += va * vb;
            }
        }
    }
    for (int z = 0; z < blocks; ++z) {
        const int x = 4 * z;
        out[static_cast<std::size_t>(z)] = {s1[x] + s1[x + 1] + s1[x + 2] + s1[x + 3], s2[x] + s2[x + 1] + s2[x + 2] + s2[x + 3],
                                            ss[x] + ss[x + 1] + ss[x + 2] + ss[x + 3], s12[x] + s12[x + 1] + s12[x + 2] + s12[x + 3]};
    }
}

// One window of four blocks, 8-bit samples: FFmpeg's constants for 255, its
// integer brackets and float products.
float WindowSsim8(std::int32_t s1, std::int32_t s2, std::int32_t ss, std::int32_t s12)
{
    constexpr std::int32_t c1 = static_cast<std::int32_t>(.01 * .01 * 255 * 255 * 64 + .5);
    constexpr std::int32_t c2 = static_cast<std::int32_t>(.03 * .03 * 255 * 255 * 64 * 63 + .5);
    const std::int32_t vars = ss * 64 - s1 * s1 - s2 * s2;
    const std::int32_t covar = s12 * 64 - s1 * s2;
    return static_cast<float>(2 * s1 * s2 + c1) * static_cast<float>(2 * covar + c2)
           / (static_cast<float>(s1 * s1 + s2 * s2 + c1) * static_cast<float>(vars + c2));
}

// The same for deeper samples: the brackets need 64-bit integers (64 ss
// passes 2^31 above 8 bits), but FFmpeg still turns each into a float and
// multiplies and divides in float; doubles differ from its results in the
// sixth decimal.
float WindowSsimDeep(std::int64_t s1, std::int64_t s2, std::int64_t ss, std::int64_t s12, int max)
{
    const auto c1 = static_cast<std::int64_t>(.01 * .01 * max * max * 64 + .5);
    const auto c2 = static_cast<std::int64_t>(.03 * .03 * max * max * 64 * 63 + .5);
    const std::int64_t vars = ss * 64 - s1 * s1 - s2 * s2;
    const std::int64_t covar = s12 * 64 - s1 * s2;
    return static_cast<float>(2 * s1 * s2 + c1) * static_cast<float>(2 * covar + c2)
           / (static_cast<float>(s1 * s1 + s2 * s2 + c1) * static_cast<float>(vars + c2));
}

template <typename Sample, typename Sum>
double PlaneSsim(const PlaneView& a, const PlaneView& b)
{
    if (a.width < SsimWindowSide || a.height < SsimWindowSide)
        return std::numeric_limits<double>::quiet_NaN();
    const int blocks = a.width >> 2, rows = a.height >> 2;
    const int max = (1 << a.depth) - 1;
    std::vector<Sum> columns;
    std::vector<BlockSums<Sum>> above(static_cast<std::size_t>(blocks)), below(above.size());
    BlockRow<Sample>(a, b, 0, blocks, columns, above);
    double total = 0;
    for (int by = 1; by < rows; ++by) {
        BlockRow<Sample>(a, b, by, blocks, columns, below);
        // FFmpeg 5.1 adds a row's windows in float above 8 bits but in
        // double at 8 bits (its C code and its x86 SSE4 code, the latter in
        // four double lanes: the float windows' sum is exact in double, so
        // the lanes' order moves no digit); the rows in double.
        std::conditional_t<sizeof(Sample) == 1, double, float> line = 0;
        for (int z = 0; z + 1 < blocks; ++z) {
            const auto& p = above[static_cast<std::size_t>(z)];
            const auto& q = above[static_cast<std::size_t>(z) + 1];
            const auto& r = below[static_cast<std::size_t>(z)];
            const auto& t = below[static_cast<std::size_t>(z) + 1];
            const Sum s1 = p.s1 + q.s1 + r.s1 + t.s1, s2 = p.s2 + q.s2 + r.s2 + t.s2;
            const Sum ss = p.ss + q.ss + r.ss + t.ss, s12 = p.s12 + q.s12 + r.s12 + t.s12;
            if constexpr (sizeof(Sample) == 1)
                line += WindowSsim8(s1, s2, ss, s12);
            else
                line += WindowSsimDeep(s1, s2, ss, s12, max);
        }
        total += line;
        std::swap(above, below);
    }
    return total / (static_cast<double>(rows - 1) * (blocks - 1));
}

// Each plane's share of all samples.
void Weights(const YuvView& v, double weights[3])
{
    double total = 0;
    for (int c = 0; c < 3; ++c)
        total += static_cast<double>(v.plane[c].width) * v.plane[c].height;
    for (int c = 0; c < 3; ++c)
        weights[c] = static_cast<double>(v.plane[c].width) * v.plane[c].height / total;
}

} // namespace

double PsnrOf(double mse, int max)
{
    if (mse == 0)
        return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(static_cast<double>(static_cast<unsigned>(max) * static_cast<unsigned>(max)) / mse);
}

PsnrResult ComputePsnr(const YuvView& a, const YuvView& b)
{
    PsnrResult r;
    double weights[3];
    Weights(a, weights);
    double maxAverage = 0;
    for (int c = 0; c < 3; ++c) {
        const PlaneView& p = a.plane[c];
        const std::uint64_t sse = p.depth > 8 ? SquaredErrors<std::uint16_t>(p, b.plane[c]) : SquaredErrors<std::uint8_t>(p, b.plane[c]);
        r.mse[c] = static_cast<double>(sse) / (static_cast<double>(p.width) * p.height);
        r.max[c] = (1 << p.depth) - 1;
        r.mseAverage += r.mse[c] * weights[c];
        maxAverage += r.max[c] * weights[c];
        r.psnr[c] = PsnrOf(r.mse[c], r.max[c]);
    }
    r.maxAverage = static_cast<int>(std::lrint(maxAverage));
    r.psnrAverage = PsnrOf(r.mseAverage, r.maxAverage);
    return r;
}

SsimResult ComputeSsim(const YuvView& a, const YuvView& b)
{
    SsimResult r;
    double weights[3];
    Weights(a, weights);
    for (int c = 0; c < 3; ++c) {
        const PlaneView& p = a.plane[c];
        r.ssim[c] = p.depth > 8 ? PlaneSsim<std::uint16_t, std::int64_t>(p, b.plane[c]) : PlaneSsim<std::uint8_t, std::int32_t>(p, b.plane[c]);
        r.all += r.ssim[c] * weights[c];
    }
    return r;
}

} // namespace kalvimo
