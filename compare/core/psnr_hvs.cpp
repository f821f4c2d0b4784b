#include "psnr_hvs.h"

#include "cpu_level.h"
#include "psnr_hvs_csf.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvimo {
namespace {

// Blocks are 8 x 8 samples, one every 7 in both directions (neighbours
// share a row or column), wherever a whole block fits.
constexpr int BlockSide = 8;
constexpr int BlockStep = 7;
constexpr int BlockSamples = BlockSide * BlockSide;

// Blocks of one block row computed side by side, one per vector lane: every
// lane takes the library's steps in its order, so lanes change nothing but
// the speed.
constexpr int Lanes = 16;

int BlocksAlong(int side) { return side >= BlockSide ? (side - BlockSide) / BlockStep + 1 : 0; }

// A plane's contrast sensitivity and its square scaled to the masking
// table, both in float as the library holds them; row-major by frequency.
struct PlaneTables {
    float csf[BlockSamples];
    float mask[BlockSamples];
};

const PlaneTables& TablesFor(int plane)
{
    static const auto tables = [] {
        const float (*const csf[3])[8] = {psnr_hvs_csf::Y, psnr_hvs_csf::Cb, psnr_hvs_csf::Cr};
        std::vector<PlaneTables> all(3);
        for (int p = 0; p < 3; ++p)
            for (int k = 0; k < BlockSamples; ++k) {
                const float c = csf[p][k / 8][k % 8];
                all[static_cast<std::size_t>(p)].csf[k] = c;
                // The masking table is the sensitivity times 0.38857..., squared,
                // in double.
                all[static_cast<std::size_t>(p)].mask[k] = static_cast<float>((c * 0.3885746225901003) * (c * 0.3885746225901003));
            }
        return all;
    }();
    return tables[static_cast<std::size_t>(plane)];
}

// A shift right by b that rounds towards zero (the DCT's halvings).
[[gnu::always_inline]] inline std::int32_t UnbiasedShift(std::int32_t a, int b)
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(a) >> (32 - b)) + static_cast<std::uint32_t>(a)) >> b;
}

// Daala's 8-point integer DCT (lifting steps, exactly invertible) of each
// lane: element k of the input at in[k * inStep], of the output at
// out[k * outStep].
[[gnu::always_inline]] inline void Fdct8(std::int32_t (*__restrict out)[Lanes], int outStep, const std::int32_t (*__restrict in)[Lanes], int inStep)
{
    for (int l = 0; l < Lanes; ++l) {
        std::int32_t t0 = in[0 * inStep][l];
        std::int32_t t4 = in[1 * inStep][l];
        std::int32_t t2 = in[2 * inStep][l];
        std::int32_t t6 = in[3 * inStep][l];
        std::int32_t t7 = in[4 * inStep][l];
        std::int32_t t3 = in[5 * inStep][l];
        std::int32_t t5 = in[6 * inStep][l];
        std::int32_t t1 = in[7 * inStep][l];
        t1 = t0 - t1;
        const std::int32_t t1h = UnbiasedShift(t1, 1);
        t0 -= t1h;
        t4 += t5;
        const std::int32_t t4h = UnbiasedShift(t4, 1);
        t5 -= t4h;
        t3 = t2 - t3;
        t2 -= UnbiasedShift(t3, 1);
        t6 += t7;
        const std::int32_t t6h = UnbiasedShift(t6, 1);
        t7 = t6h - t7;
        // The embedded 4-point DCT.
        t0 += t6h;
        t6 = t0 - t6;
        t2 = t4h - t2;
        t4 = t2 - t4;
        // Its 2-point DCT: rotations by pi/4 as three lifting steps.
        t0 -= (t4 * 13573 + 16384) >> 15;
        t4 += (t0 * 11585 + 8192) >> 14;
        t0 -= (t4 * 13573 + 16384) >> 15;
        // Its 2-point DST-IV.
        t6 -= (t2 * 21895 + 16384) >> 15;
        t2 += (t6 * 15137 + 8192) >> 14;
        t6 -= (t2 * 21895 + 16384) >> 15;
        // The embedded 4-point DST-IV.
        t3 += (t5 * 19195 + 16384) >> 15;
        t5 += (t3 * 11585 + 8192) >> 14;
        t3 -= (t5 * 7489 + 4096) >> 13;
        t7 = UnbiasedShift(t5, 1) - t7;
        t5 -= t7;
        t3 = t1h - t3;
        t1 -= t3;
        t7 += (t1 * 3227 + 16384) >> 15;
        t1 -= (t7 * 6393 + 16384) >> 15;
        t7 += (t1 * 3227 + 16384) >> 15;
        t5 += (t3 * 2485 + 4096) >> 13;
        t3 -= (t5 * 18205 + 16384) >> 15;
        t5 += (t3 * 2485 + 4096) >> 13;
        out[0 * outStep][l] = t0;
        out[1 * outStep][l] = t1;
        out[2 * outStep][l] = t2;
        out[3 * outStep][l] = t3;
        out[4 * outStep][l] = t4;
        out[5 * outStep][l] = t5;
        out[6 * outStep][l] = t6;
        out[7 * outStep][l] = t7;
    }
}

// The 2-D DCT of each lane's block, in place: columns first, then rows;
// coefficient [u * 8 + v] has vertical frequency u and horizontal v.
[[gnu::always_inline]] inline void Fdct8x8(std::int32_t (&block)[BlockSamples][Lanes])
{
    std::int32_t columns[BlockSamples][Lanes];
    for (int i = 0; i < 8; ++i)
        Fdct8(&columns[8 * i], 1, &block[i], 8);
    for (int i = 0; i < 8; ++i)
        Fdct8(&block[8 * i], 1, &columns[i], 8);
}

// The 4 x 4 quarter holding sample k of a block, numbered as the library
// numbers them (its quarters' variances are added in this order): bottom
// rows add 1, right columns add 2.
constexpr int Quarter(int k) { return (k / 8 >= 4 ? 1 : 0) + (k % 8 >= 4 ? 2 : 0); }

// The masking strength of each lane's block: its AC energy weighted by the
// masking table, times the share of its variance its four 4 x 4 quarters
// keep (less in a block whose quarters differ: an edge masks less).
// samples: the block's samples on entry, its DCT on return.
[[gnu::always_inline]] inline void BlockMasking(std::int32_t (&samples)[BlockSamples][Lanes], const float* mask, float (&masking)[Lanes])
{
    // Sums of integers below 2^24: exact in float, as the library's running
    // float sums of them are.
    std::int32_t sum[Lanes] = {}, quarterSum[4][Lanes] = {};
    for (int k = 0; k < BlockSamples; ++k) {
        const int quarter = Quarter(k);
        for (int l = 0; l < Lanes; ++l) {
            sum[l] += samples[k][l];
            quarterSum[quarter][l] += samples[k][l];
        }
    }
    float mean[Lanes], quarterMean[4][Lanes];
    for (int l = 0; l < Lanes; ++l) {
        mean[l] = static_cast<float>(sum[l]) / 64.f;
        for (int q = 0; q < 4; ++q)
            quarterMean[q][l] = static_cast<float>(quarterSum[q][l]) / 16.f;
    }
    float var[Lanes] = {}, quarterVar[4][Lanes] = {};
    for (int k = 0; k < BlockSamples; ++k) {
        const int quarter = Quarter(k);
        for (int l = 0; l < Lanes; ++l) {
            const float v = static_cast<float>(samples[k][l]);
            var[l] += (v - mean[l]) * (v - mean[l]);
            quarterVar[quarter][l] += (v - quarterMean[quarter][l]) * (v - quarterMean[quarter][l]);
        }
    }
    // Unbiased variances times the sample counts, with the library's float
    // constants (1/63 rounded to float, then times 64).
    constexpr float blockScale = 1 / 63.f * 64;
    constexpr float quarterScale = 1 / 15.f * 16;
    float share[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        float v = var[l] * blockScale;
        const float quarters = quarterVar[0][l] * quarterScale + quarterVar[1][l] * quarterScale + quarterVar[2][l] * quarterScale
                               + quarterVar[3][l] * quarterScale;
        if (v > 0)
            v = quarters / v;
        share[l] = v;
    }
    Fdct8x8(samples);
    float energy[Lanes] = {};
    for (int k = 1; k < BlockSamples; ++k) {
        const float m = mask[k];
        for (int l = 0; l < Lanes; ++l)
            energy[l] += static_cast<float>(samples[k][l] * samples[k][l]) * m;
    }
    for (int l = 0; l < Lanes; ++l)
        masking[l] = static_cast<float>(std::sqrt(static_cast<double>(energy[l] * share[l])) / 32.0);
}

// One row of each lane's block: out[j][l] = row[offset[l] + j]. On a
// little-endian processor a lane's 8 samples are read as whole 64-bit words
// and taken apart with shifts, which vectorise across the lanes.
template <typename Sample>
[[gnu::always_inline]] inline void LoadRow(const Sample* row, const std::int32_t* offset, std::int32_t (*__restrict out)[Lanes])
{
    if constexpr (std::endian::native == std::endian::little) {
        constexpr int words = static_cast<int>(sizeof(Sample)); // 64-bit words per 8 samples
        constexpr int perWord = BlockSide / words;
        constexpr int bits = 8 * static_cast<int>(sizeof(Sample));
        std::uint64_t packed[words][Lanes];
        for (int l = 0; l < Lanes; ++l)
            std::memcpy(&packed[0][l], row + offset[l], 8);
        if constexpr (words == 2)
            for (int l = 0; l < Lanes; ++l)
                std::memcpy(&packed[1][l], row + offset[l] + perWord, 8);
        for (int j = 0; j < BlockSide; ++j)
            for (int l = 0; l < Lanes; ++l)
                out[j][l] = static_cast<std::int32_t>(packed[j / perWord][l] >> (bits * (j % perWord)) & ((std::uint64_t{1} << bits) - 1));
    } else {
        for (int j = 0; j < BlockSide; ++j)
            for (int l = 0; l < Lanes; ++l)
                out[j][l] = row[offset[l] + j];
    }
}

// The error terms of up to Lanes blocks of one block row, side by side:
// terms[k][l] for coefficient k of block l, in the order the library adds
// them. ref and dist: the first block's top left sample; a lane past count
// repeats the last block.
template <typename Sample>
[[gnu::always_inline]] inline void BlockTermsBody(const Sample* ref, std::ptrdiff_t refStride, const Sample* dist, std::ptrdiff_t distStride, int count,
                                                  const PlaneTables& tables, float (&terms)[BlockSamples][Lanes])
{
    std::int32_t s[BlockSamples][Lanes], d[BlockSamples][Lanes];
    std::int32_t offset[Lanes];
    for (int l = 0; l < Lanes; ++l)
        offset[l] = std::min(l, count - 1) * BlockStep;
    for (int i = 0; i < BlockSide; ++i) {
        LoadRow(ref + i * refStride, offset, &s[i * 8]);
        LoadRow(dist + i * distStride, offset, &d[i * 8]);
    }
    float sMask[Lanes], dMask[Lanes];
    BlockMasking(s, tables.mask, sMask);
    BlockMasking(d, tables.mask, dMask);
    float masking[Lanes];
    for (int l = 0; l < Lanes; ++l)
        masking[l] = dMask[l] > sMask[l] ? dMask[l] : sMask[l];
    // The DC error counts whole; an AC error only past what the block masks
    // at its frequency.
    const float dcCsf = tables.csf[0];
    for (int l = 0; l < Lanes; ++l) {
        const float e = static_cast<float>(std::abs(s[0][l] - d[0][l])) * dcCsf;
        terms[0][l] = e * e;
    }
    for (int k = 1; k < BlockSamples; ++k) {
        const float mask = tables.mask[k];
        const float csf = tables.csf[k];
        float* __restrict out = terms[k];
        for (int l = 0; l < Lanes; ++l) {
            const float err = static_cast<float>(std::abs(s[k][l] - d[k][l]));
            const float masked = masking[l] / mask;
            // err - masked is negative exactly when err < masked (a
            // difference of two floats is 0 only when they are equal), so
            // this is the library's choice, as a maximum.
            const float over = err - masked;
            const float e = (over < 0.f ? 0.f : over) * csf;
            out[l] = e * e;
        }
    }
}

KALVIMO_FOR_EACH_LEVEL(BlockTerms, BlockTermsBody)

// A block row's nonzero error terms, in the library's order (block by block
// from the left, each block's coefficients row by row). Leaving the zeros
// out changes no sum: every term is a nonnegative float.
struct RowTerms {
    std::unique_ptr<float[]> terms;
    std::size_t count = 0;
};

template <typename Sample>
void MeasureRow(const PlaneView& ref, const PlaneView& dist, int blockRow, const PlaneTables& tables, RowTerms& out)
{
    const int blocks = BlocksAlong(ref.width);
    const std::ptrdiff_t refStride = ref.stride / static_cast<std::ptrdiff_t>(sizeof(Sample));
    const std::ptrdiff_t distStride = dist.stride / static_cast<std::ptrdiff_t>(sizeof(Sample));
    const std::ptrdiff_t y = static_cast<std::ptrdiff_t>(blockRow) * BlockStep;
    const auto* refRow = reinterpret_cast<const Sample*>(ref.data) + y * refStride;
    const auto* distRow = reinterpret_cast<const Sample*>(dist.data) + y * distStride;
    out.terms.reset(new float[static_cast<std::size_t>(blocks) * BlockSamples]);
    float* const kept = out.terms.get();
    std::size_t count = 0;
    float terms[BlockSamples][Lanes];
    for (int first = 0; first < blocks; first += Lanes) {
        const int lanes = std::min(Lanes, blocks - first);
        const std::ptrdiff_t x = static_cast<std::ptrdiff_t>(first) * BlockStep;
        BlockTerms(refRow + x, refStride, distRow + x, distStride, lanes, tables, terms);
        for (int l = 0; l < lanes; ++l)
            for (int k = 0; k < BlockSamples; ++k) {
                kept[count] = terms[k][l];
                count += terms[k][l] != 0 ? 1 : 0;
            }
    }
    out.count = count;
}

double Decibels(double meanError) { return 10 * -std::log10(meanError); }

void CheckPair(const YuvView& reference, const YuvView& distorted)
{
    if (!CanMeasurePsnrHvs(reference) || !CanMeasurePsnrHvs(distorted))
        throw std::invalid_argument("PSNR-HVS takes pictures of three planes at 8 to 12 bits, not " + std::to_string(reference.plane[0].depth) + " and "
                                    + std::to_string(distorted.plane[0].depth) + " bits");
    for (int p = 0; p < 3; ++p) {
        const PlaneView& a = reference.plane[p];
        const PlaneView& b = distorted.plane[p];
        if (a.width != b.width || a.height != b.height || a.depth != b.depth)
            throw std::invalid_argument("PSNR-HVS pair of " + std::to_string(a.width) + " x " + std::to_string(a.height) + " at " + std::to_string(a.depth)
                                        + " bits and " + std::to_string(b.width) + " x " + std::to_string(b.height) + " at " + std::to_string(b.depth)
                                        + " bits in plane " + std::to_string(p));
    }
}

} // namespace

bool CanMeasurePsnrHvs(const YuvView& picture)
{
    const int depth = picture.plane[0].depth;
    if (depth < 8 || depth > 12)
        return false;
    for (const PlaneView& plane : picture.plane)
        if (!plane.data || plane.width < 0 || plane.height < 0 || plane.depth != depth)
            return false;
    return true;
}

PsnrHvsResult ComputePsnrHvs(const YuvView& reference, const YuvView& distorted, const Executor& executor)
{
    CheckPair(reference, distorted);
    // One job per block row, plane after plane; the rows' terms are added on
    // the calling thread, in row order, as the rows come in.
    struct Row {
        int plane, blockRow;
    };
    std::vector<Row> rows;
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < BlocksAlong(reference.plane[p].height); ++r)
            rows.push_back({p, r});
    std::vector<RowTerms> terms(rows.size());
    std::vector<char> ready(rows.size(), 0);
    std::size_t next = 0;
    float sum[3] = {0, 0, 0};
    const bool deep = reference.plane[0].depth > 8;
    executor.ForEach(
        rows.size(),
        [&](std::size_t i) {
            const Row& row = rows[i];
            const PlaneView& a = reference.plane[row.plane];
            const PlaneView& b = distorted.plane[row.plane];
            if (deep)
                MeasureRow<std::uint16_t>(a, b, row.blockRow, TablesFor(row.plane), terms[i]);
            else
                MeasureRow<std::uint8_t>(a, b, row.blockRow, TablesFor(row.plane), terms[i]);
        },
        [&](std::size_t i) {
            ready[i] = 1;
            for (; next < rows.size() && ready[next]; ++next) {
                float& s = sum[rows[next].plane];
                const RowTerms& row = terms[next];
                for (std::size_t t = 0; t < row.count; ++t)
                    s += row.terms[t];
                terms[next] = RowTerms();
            }
        });

    double meanError[3];
    const std::int32_t largest = (1 << reference.plane[0].depth) - 1;
    for (int p = 0; p < 3; ++p) {
        const PlaneView& plane = reference.plane[p];
        // The library's int count and float quotients; no block: 0 / 0.
        const int samples = BlocksAlong(plane.width) * BlocksAlong(plane.height) * BlockSamples;
        float mean = sum[p] / static_cast<float>(samples);
        mean /= static_cast<float>(largest * largest);
        meanError[p] = mean;
    }
    PsnrHvsResult result;
    result.y = Decibels(meanError[0]);
    result.cb = Decibels(meanError[1]);
    result.cr = Decibels(meanError[2]);
    result.combined = Decibels(meanError[0] * .8 + .1 * (meanError[1] + meanError[2]));
    return result;
}

} // namespace kalvimo
