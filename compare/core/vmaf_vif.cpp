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
// library makes its table.
const std::array<std::uint16_t, 65536>& Log2Table()
{
    static const std::array<std::uint16_t, 65536> table = [] {
        std::array<std::uint16_t, 65536> t{};
        for (unsigned i = 32767; i < 65536; ++i)
            t[i] = static_cast<std::uint16_t>(std::round(std::log2(static_cast<float>(i)) * 2048));
        return t;
    }();
    return table;
}

// log2 * 2048 of a value of at least 2^17 from its 16 leading bits.
std::int32_t Log2Of32(const std::array<std::uint16_t, 65536>& table, std::uint32_t v)
{
    const int k = 16 - std::countl_zero(v);
    return table[v >> k] + 2048 * k;
}
std::int32_t Log2Of64(const std::array<std::uint16_t, 65536>& table, std::uint64_t v)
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

// The statistic of one scale: num and den as the library rounds them to float.
template <typename Sample>
void Statistic(const Plane& ref, const Plane& dis, int scale, int depth, float& numOut, float& denOut)
{
    const FilterRef f = Filters[scale];
    const int half = f.width / 2;
    const int w = ref.width, h = ref.height;
    const Shifts s = ShiftsFor(scale, depth);
    const auto& log2Table = Log2Table();

    // Lines of vertically filtered values with `half` mirrored entries on each side.
    const std::size_t lineSize = static_cast<std::size_t>(w + 2 * half);
    std::vector<std::uint32_t> mu1(lineSize), mu2(lineSize), xx(lineSize), yy(lineSize), xy(lineSize);
    std::vector<std::uint32_t> vMu1(static_cast<std::size_t>(w)), vMu2(static_cast<std::size_t>(w));
    std::vector<std::uint64_t> vXx(static_cast<std::size_t>(w)), vYy(static_cast<std::size_t>(w)), vXy(static_cast<std::size_t>(w));

    std::int64_t numLog = 0, denLog = 0, numNonLog = 0, denNonLog = 0;
    const Sample* refRows[17];
    const Sample* disRows[17];
    for (int i = 0; i < h; ++i) {
        for (int k = 0; k < f.width; ++k) {
            const int y = Mirror(i - half + k, h);
            refRows[k] = ref.row<Sample>(y);
            disRows[k] = dis.row<Sample>(y);
        }
        // tap by tap over the row, so that the compiler vectorises along it
        std::fill(vMu1.begin(), vMu1.end(), 0u);
        std::fill(vMu2.begin(), vMu2.end(), 0u);
        std::fill(vXx.begin(), vXx.end(), 0ull);
        std::fill(vYy.begin(), vYy.end(), 0ull);
        std::fill(vXy.begin(), vXy.end(), 0ull);
        for (int k = 0; k < f.width; ++k) {
            const std::uint32_t tap = f.taps[k];
            const Sample* rr = refRows[k];
            const Sample* dr = disRows[k];
            for (int j = 0; j < w; ++j) {
                const std::uint32_t r = rr[j], d = dr[j];
                const std::uint32_t fr = tap * r, fd = tap * d;
                vMu1[static_cast<std::size_t>(j)] += fr;
                vMu2[static_cast<std::size_t>(j)] += fd;
                vXx[static_cast<std::size_t>(j)] += static_cast<std::uint64_t>(fr) * r;
                vYy[static_cast<std::size_t>(j)] += static_cast<std::uint64_t>(fd) * d;
                vXy[static_cast<std::size_t>(j)] += static_cast<std::uint64_t>(fr) * d;
            }
        }
        for (int j = 0; j < w; ++j) {
            const std::size_t p = static_cast<std::size_t>(j + half), q = static_cast<std::size_t>(j);
            mu1[p] = static_cast<std::uint16_t>((vMu1[q] + s.vRound) >> s.vertical);
            mu2[p] = static_cast<std::uint16_t>((vMu2[q] + s.vRound) >> s.vertical);
            xx[p] = static_cast<std::uint32_t>((vXx[q] + s.vsRound) >> s.verticalSquares);
            yy[p] = static_cast<std::uint32_t>((vYy[q] + s.vsRound) >> s.verticalSquares);
            xy[p] = static_cast<std::uint32_t>((vXy[q] + s.vsRound) >> s.verticalSquares);
        }
        for (int m = 1; m <= half; ++m) {
            for (auto* line : {&mu1, &mu2, &xx, &yy, &xy}) {
                (*line)[static_cast<std::size_t>(half - m)] = (*line)[static_cast<std::size_t>(half + m)];
                (*line)[static_cast<std::size_t>(half + w - 1 + m)] = (*line)[static_cast<std::size_t>(half + w - 1 - m)];
            }
        }
        for (int j = 0; j < w; ++j) {
            std::uint32_t aMu1 = 0, aMu2 = 0;
            std::uint64_t aXx = 0, aYy = 0, aXy = 0;
            for (int k = 0; k < f.width; ++k) {
                const std::size_t p = static_cast<std::size_t>(j + k);
                aMu1 += f.taps[k] * mu1[p];
                aMu2 += f.taps[k] * mu2[p];
                aXx += static_cast<std::uint64_t>(f.taps[k]) * xx[p];
                aYy += static_cast<std::uint64_t>(f.taps[k]) * yy[p];
                aXy += static_cast<std::uint64_t>(f.taps[k]) * xy[p];
            }
            const std::uint32_t mu1Sq = static_cast<std::uint32_t>((static_cast<std::uint64_t>(aMu1) * aMu1 + 2147483648u) >> 32);
            const std::uint32_t mu2Sq = static_cast<std::uint32_t>((static_cast<std::uint64_t>(aMu2) * aMu2 + 2147483648u) >> 32);
            const std::uint32_t mu1Mu2 = static_cast<std::uint32_t>((static_cast<std::uint64_t>(aMu1) * aMu2 + 2147483648u) >> 32);
            const std::uint32_t xxFilt = static_cast<std::uint32_t>((aXx + 32768) >> 16);
            const std::uint32_t yyFilt = static_cast<std::uint32_t>((aYy + 32768) >> 16);
            const std::uint32_t xyFilt = static_cast<std::uint32_t>((aXy + 32768) >> 16);
            // differences wrap in 32 bits and are read as signed, as in the library
            const std::int32_t sigma1Sq = static_cast<std::int32_t>(xxFilt - mu1Sq);
            const std::int32_t sigma2Sq = std::max(static_cast<std::int32_t>(yyFilt - mu2Sq), 0);
            const std::int32_t sigma12 = static_cast<std::int32_t>(xyFilt - mu1Mu2);
            if (sigma1Sq >= SigmaNsq) {
                denLog += Log2Of32(log2Table, static_cast<std::uint32_t>(SigmaNsq) + static_cast<std::uint32_t>(sigma1Sq)) - 2048 * 17;
                if (sigma12 > 0 && sigma2Sq > 0) {
                    const double eps = 65536 * 1.0e-10;
                    double g = sigma12 / (sigma1Sq + eps);
                    std::int32_t svSq = static_cast<std::int32_t>(sigma2Sq - g * sigma12);
                    svSq = std::max(svSq, 0);
                    g = std::min(g, 100.0); // the enhancement gain limit
                    const std::uint32_t numer1 = static_cast<std::uint32_t>(svSq) + static_cast<std::uint32_t>(SigmaNsq);
                    const std::int64_t numer1Tmp = static_cast<std::int64_t>(g * g * sigma1Sq) + numer1;
                    numLog += Log2Of64(log2Table, static_cast<std::uint64_t>(numer1Tmp)) - Log2Of64(log2Table, numer1);
                }
            } else {
                numNonLog += sigma2Sq;
                ++denNonLog;
            }
        }
    }
    numOut = static_cast<float>(numLog / 2048.0 + (denNonLog - (numNonLog / 16384.0) / 65025.0));
    denOut = static_cast<float>(denLog / 2048.0 + denNonLog);
}

// The pair filtered with the next scale's taps, at even rows and columns.
template <typename Sample>
void Decimate(const Plane& in, int nextScale, int depth, int currentScale, std::vector<std::uint16_t>& out)
{
    const FilterRef f = Filters[nextScale];
    const int half = f.width / 2;
    const int w = in.width, h = in.height;
    const Shifts s = ShiftsFor(currentScale, depth);
    const int ow = w / 2, oh = h / 2;
    out.resize(static_cast<std::size_t>(ow) * oh);
    std::vector<std::uint32_t> line(static_cast<std::size_t>(w + 2 * half));
    const Sample* rows[9];
    for (int oi = 0; oi < oh; ++oi) {
        const int i = 2 * oi;
        for (int k = 0; k < f.width; ++k)
            rows[k] = in.row<Sample>(Mirror(i - half + k, h));
        for (int j = 0; j < w; ++j) {
            std::uint32_t a = 0;
            for (int k = 0; k < f.width; ++k)
                a += f.taps[k] * static_cast<std::uint32_t>(rows[k][j]);
            line[static_cast<std::size_t>(j + half)] = static_cast<std::uint16_t>((a + s.vRound) >> s.vertical);
        }
        for (int m = 1; m <= half; ++m) {
            line[static_cast<std::size_t>(half - m)] = line[static_cast<std::size_t>(half + m)];
            line[static_cast<std::size_t>(half + w - 1 + m)] = line[static_cast<std::size_t>(half + w - 1 - m)];
        }
        std::uint16_t* dst = out.data() + static_cast<std::size_t>(oi) * ow;
        for (int oj = 0; oj < ow; ++oj) {
            std::uint32_t a = 0;
            for (int k = 0; k < f.width; ++k)
                a += f.taps[k] * line[static_cast<std::size_t>(2 * oj + k)];
            dst[oj] = static_cast<std::uint16_t>((a + 32768) >> 16);
        }
    }
}

} // namespace

VifScores ComputeVif(const Luma& reference, const Luma& distorted, VifWorkspace& work)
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
        float num = 0, den = 0;
        const bool bytes = ref.bytes != nullptr;
        if (bytes)
            Statistic<std::uint8_t>(ref, dis, scale, depth, num, den);
        else
            Statistic<std::uint16_t>(ref, dis, scale, depth, num, den);
        scores.scale[scale] = num / den;
        if (scale == 3)
            break;
        if (bytes) {
            Decimate<std::uint8_t>(ref, scale + 1, depth, scale, refNext);
            Decimate<std::uint8_t>(dis, scale + 1, depth, scale, disNext);
        } else {
            Decimate<std::uint16_t>(ref, scale + 1, depth, scale, refNext);
            Decimate<std::uint16_t>(dis, scale + 1, depth, scale, disNext);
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
