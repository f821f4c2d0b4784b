// Each step keeps the library's types and order: float products summed in a
// double from 0 in the filter's order, a float result; the per-position
// terms in the mixed float and double arithmetic the library writes; their
// sums over the whole picture in one double each, in raster order. Threads
// take bands of rows; the terms of a band wait, stored, until the bands
// above it have been summed, so the sums run in the library's order.
// Within a row, the filters work on many positions at once, each position's
// own sum still in its order, so vectors change no value. The planes'
// samples are converted row by row as the filters read them; no full-size
// float copy is made.
#include "library_ssim.h"

#include "cpu_level.h"
#include "library_ssim_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvimo {
namespace {

using library_ssim::LowPass;
using library_ssim::LowPassTaps;
using library_ssim::Window;
using library_ssim::WindowTaps;

// Decimated rows a thread makes at once.
constexpr int BandRows = 32;
// Positions the general decimation works on at once: its double sums stay
// in the first cache.
constexpr int Chunk = 64;

// A plane of float samples, rows packed.
struct FloatPicture {
    std::unique_ptr<float[]> samples; // left uninitialised: every sample is written before it is read
    int width = 0;
    int height = 0;

    FloatPicture() = default;
    FloatPicture(int w, int h) : samples(new float[static_cast<std::size_t>(w) * h]), width(w), height(h) {}
    float* Row(int y) { return samples.get() + static_cast<std::size_t>(y) * width; }
    const float* Row(int y) const { return samples.get() + static_cast<std::size_t>(y) * width; }
};

// The samples in 8-bit units, as the library converts them: deeper ones
// divided by 2^(depth - 8), a power of two, so exactly.
[[gnu::always_inline]] inline void ConvertRowBody(const std::uint8_t* line, int width, int depth, float* __restrict out)
{
    if (depth == 8) {
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<float>(line[x]);
        return;
    }
    const float divisor = static_cast<float>(1 << (depth - 8));
    for (int x = 0; x < width; ++x) {
        std::uint16_t v;
        std::memcpy(&v, line + 2 * x, sizeof v);
        out[x] = static_cast<float>(v) / divisor;
    }
}
KALVIMO_FOR_EACH_LEVEL(ConvertRow, ConvertRowBody)

// A picture's rows as floats: a plane's converted as they are asked for,
// or a decimated picture's own.
struct RowSource {
    const PlaneView* plane = nullptr;
    const FloatPicture* picture = nullptr;
    int width = 0;
    int height = 0;

    explicit RowSource(const PlaneView& p) : plane(&p), width(p.width), height(p.height) {}
    explicit RowSource(const FloatPicture& p) : picture(&p), width(p.width), height(p.height) {}
    // Row y; scratch (width floats) takes a plane's conversion.
    const float* Row(int y, float* scratch) const
    {
        if (picture)
            return picture->Row(y);
        ConvertRow(plane->data + y * plane->stride, plane->width, plane->depth, scratch);
        return scratch;
    }
};

std::size_t BandCount(int rows) { return static_cast<std::size_t>((rows + BandRows - 1) / BandRows); }

// The first position of each chunk of a row: whole chunks, the last one
// reaching back over its predecessor when the width is no multiple (those
// positions computed twice, the same); a row narrower than a chunk has one
// chunk, partial.
template <typename ChunkJob>
[[gnu::always_inline]] inline void ForEachChunk(int width, const ChunkJob& job)
{
    if (width < Chunk) {
        job(0, width);
        return;
    }
    for (int x0 = 0;; x0 += Chunk) {
        const int start = std::min(x0, width - Chunk);
        job(start, Chunk);
        if (start + Chunk >= width)
            return;
    }
}

// Eight lanes of floats and of doubles: the compiler maps them on each
// level's registers (one AVX-512 register of doubles, two AVX2 ones, four
// SSE2 ones), each lane computed as it would be alone.
using Floats8 = float __attribute__((vector_size(32)));
using Doubles8 = double __attribute__((vector_size(64)));

// out[x] = the sum over t of sources[t][x] * weights[t], each product a
// float, summed in a double from 0 in the order of t, rounded to a float.
[[gnu::always_inline]] inline void WeightedSumBody(const float* const* sources, const float* weights, int count, int width, float* __restrict out)
{
    int x = 0;
    // Sixteen positions at once: two chains of additions overlap.
    for (; x + 16 <= width; x += 16) {
        Doubles8 sum0 = {}, sum1 = {};
        for (int t = 0; t < count; ++t) {
            Floats8 v0, v1;
            std::memcpy(&v0, sources[t] + x, sizeof v0);
            std::memcpy(&v1, sources[t] + x + 8, sizeof v1);
            sum0 += __builtin_convertvector(v0 * weights[t], Doubles8);
            sum1 += __builtin_convertvector(v1 * weights[t], Doubles8);
        }
        const Floats8 rounded0 = __builtin_convertvector(sum0, Floats8);
        const Floats8 rounded1 = __builtin_convertvector(sum1, Floats8);
        std::memcpy(out + x, &rounded0, sizeof rounded0);
        std::memcpy(out + x + 8, &rounded1, sizeof rounded1);
    }
    for (; x + 8 <= width; x += 8) {
        Doubles8 sum = {};
        for (int t = 0; t < count; ++t) {
            Floats8 v;
            std::memcpy(&v, sources[t] + x, sizeof v);
            sum += __builtin_convertvector(v * weights[t], Doubles8);
        }
        const Floats8 rounded = __builtin_convertvector(sum, Floats8);
        std::memcpy(out + x, &rounded, sizeof rounded);
    }
    for (; x < width; ++x) {
        double sum = 0.0;
        for (int t = 0; t < count; ++t)
            sum += static_cast<double>(sources[t][x] * weights[t]);
        out[x] = static_cast<float>(sum);
    }
}
KALVIMO_FOR_EACH_LEVEL(WeightedSum, WeightedSumBody)

// One decimated row: out[x] = the sum over the square kernel (taps x taps,
// row by row) of rows[v][factor * x + u] * kernel[v][u], summed as above.
// Factor is a constant for the common factors, so that the strided reads
// become shuffles.
template <int Factor>
[[gnu::always_inline]] inline void DecimateRowBody(const float* const* rows, const float* kernel, int taps, int factor, int width, float* __restrict out,
                                                   int first = 0)
{
    const int step = Factor > 0 ? Factor : factor;
    ForEachChunk(width, [&](int x0, int n) {
        double sum[Chunk];
        const auto add = [&](int length) {
            for (int i = 0; i < length; ++i)
                sum[i] = 0.0;
            for (int v = 0; v < taps; ++v)
                for (int u = 0; u < taps; ++u) {
                    const float* __restrict s = rows[v] + u + static_cast<std::ptrdiff_t>(step) * (first + x0);
                    const float weight = kernel[v * taps + u];
                    for (int i = 0; i < length; ++i)
                        sum[i] += static_cast<double>(s[step * i] * weight);
                }
            for (int i = 0; i < length; ++i)
                out[x0 + i] = static_cast<float>(sum[i]);
        };
        if (n == Chunk)
            add(Chunk);
        else
            add(n);
    });
}
// The same for a factor of 2 (MS-SSIM's), on eight-lane vectors: the
// even samples of sixteen taken apart by a shuffle.
[[gnu::always_inline]] inline void DecimateRowBy2Body(const float* const* rows, const float* kernel, int taps, int width, float* __restrict out)
{
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        Doubles8 sum = {};
        for (int v = 0; v < taps; ++v)
            for (int u = 0; u < taps; ++u) {
                Floats8 a, b;
                const float* s = rows[v] + u + 2 * x;
                std::memcpy(&a, s, sizeof a);
                std::memcpy(&b, s + 8, sizeof b);
                const Floats8 even = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
                sum += __builtin_convertvector(even * kernel[v * taps + u], Doubles8);
            }
        const Floats8 rounded = __builtin_convertvector(sum, Floats8);
        std::memcpy(out + x, &rounded, sizeof rounded);
    }
    if (x < width)
        DecimateRowBody<2>(rows, kernel, taps, 2, width - x, out + x, x);
}
KALVIMO_FOR_EACH_LEVEL(DecimateRowBy2, DecimateRowBy2Body)
KALVIMO_FOR_EACH_LEVEL(DecimateRowBy3, DecimateRowBody<3>)
KALVIMO_FOR_EACH_LEVEL(DecimateRowBy4, DecimateRowBody<4>)
KALVIMO_FOR_EACH_LEVEL(DecimateRowByAny, DecimateRowBody<0>)

// The window's stabilising constants for 8-bit units, in float.
constexpr float K1L = 0.01f * 255;
constexpr float K2L = 0.03f * 255;
constexpr float C1 = K1L * K1L;
constexpr float C2 = K2L * K2L;
constexpr float C3 = C2 / 2.0f;

// The windowed moments of a row of positions.
struct MomentRows {
    const float* refMean;
    const float* disMean;
    const float* refSquares; // means of squares, variances once the squared means are taken off
    const float* disSquares;
    const float* products;
};

// A row's luminance, contrast and structure terms: their product into
// product (SSIM), or each on its own into l, c and s (MS-SSIM).
template <bool Separate>
[[gnu::always_inline]] inline void TermsBody(const MomentRows& m, int width, double* __restrict product, double* __restrict l, double* __restrict c,
                                             double* __restrict s)
{
    for (int x = 0; x < width; ++x) {
        const float mr = m.refMean[x];
        const float md = m.disMean[x];
        float vr = m.refSquares[x] - mr * mr;
        float vd = m.disSquares[x] - md * md;
        vr = 0.0f > vr ? 0.0f : vr;
        vd = 0.0f > vd ? 0.0f : vd;
        const float covariance = m.products[x] - mr * md;
        const float deviations = static_cast<float>(std::sqrt(static_cast<double>(vr * vd)));
        const double luminance = (2.0 * mr * md + C1) / static_cast<double>(mr * mr + md * md + C1);
        const double contrast = (2.0 * deviations + C2) / static_cast<double>(vr + vd + C2);
        // Flat, identical windows can leave a rounding's negative covariance
        // against zero deviations; the library counts that as full structure.
        const float clamped = covariance < 0.0f && deviations <= 0.0f ? 0.0f : covariance;
        const float structure = (clamped + C3) / (deviations + C3);
        if constexpr (Separate) {
            l[x] = luminance;
            c[x] = contrast;
            s[x] = structure;
        } else {
            product[x] = luminance * contrast * structure;
        }
    }
}
KALVIMO_FOR_EACH_LEVEL(ProductTerms, TermsBody<false>)
KALVIMO_FOR_EACH_LEVEL(SeparateTerms, TermsBody<true>)

// A picture's mean SSIM and the means of its three terms, each as the
// library rounds them, to float.
struct WindowMeans {
    float ssim = 0;
    float luminance = 0;
    float contrast = 0;
    float structure = 0;
};

// The window over every position of the pair where it fits whole. With
// separate, the means of the three terms (MS-SSIM); otherwise the mean of
// their product (SSIM). A band of output rows filters its own input rows
// along, keeping the window's height of them in a ring, then down; a band
// repeats the filtering of the ten rows it shares with the band above,
// which its height keeps a small part of the work.
WindowMeans MeasureWindows(const RowSource& ref, const RowSource& dis, bool separate, const Executor& executor)
{
    const int w = ref.width;
    const int outWidth = w - (WindowTaps - 1);
    const int outHeight = ref.height - (WindowTaps - 1);
    const int bandRows = std::clamp((outHeight + 4 * executor.Threads() - 1) / (4 * executor.Threads()), 32, separate ? 32 : 128);
    const auto bands = static_cast<std::size_t>((outHeight + bandRows - 1) / bandRows);
    const int termArrays = separate ? 3 : 1;

    enum { RefMean, DisMean, RefSquares, DisSquares, Products, Moments };
    struct BandTerms {
        std::unique_ptr<double[]> values;
        std::size_t positions = 0;
    };
    std::vector<BandTerms> terms(bands);
    // Term buffers go back to a pool once summed, so that a band mostly
    // writes into memory an earlier band has already brought in.
    const std::size_t bufferSize = static_cast<std::size_t>(bandRows) * outWidth * termArrays;
    std::mutex poolMutex;
    std::vector<std::unique_ptr<double[]>> pool;
    const auto job = [&](std::size_t band) {
        const int first = static_cast<int>(band) * bandRows;
        const int end = std::min(outHeight, first + bandRows);
        const std::size_t width = static_cast<std::size_t>(outWidth);
        const std::unique_ptr<float[]> squares(new float[static_cast<std::size_t>(w) * 5]);
        const std::unique_ptr<float[]> ring(new float[width * WindowTaps * Moments]);
        const std::unique_ptr<float[]> down(new float[width * Moments]);
        const auto ringRow = [&](int m, int y) { return ring.get() + (static_cast<std::size_t>(m) * WindowTaps + static_cast<std::size_t>(y % WindowTaps)) * width; };
        // Input row y's five sources filtered along into the ring.
        const auto along = [&](int y) {
            const float* r = ref.Row(y, squares.get() + 3 * w);
            const float* d = dis.Row(y, squares.get() + 4 * w);
            float* rr = squares.get();
            float* dd = rr + w;
            float* rd = dd + w;
            for (int x = 0; x < w; ++x) {
                rr[x] = r[x] * r[x];
                dd[x] = d[x] * d[x];
                rd[x] = r[x] * d[x];
            }
            const float* in[Moments] = {r, d, rr, dd, rd};
            for (int m = 0; m < Moments; ++m) {
                const float* sources[WindowTaps];
                for (int t = 0; t < WindowTaps; ++t)
                    sources[t] = in[m] + t;
                WeightedSum(sources, Window, WindowTaps, outWidth, ringRow(m, y));
            }
        };
        BandTerms& t = terms[band];
        t.positions = static_cast<std::size_t>(end - first) * width;
        {
            std::lock_guard lock(poolMutex);
            if (!pool.empty()) {
                t.values = std::move(pool.back());
                pool.pop_back();
            }
        }
        if (!t.values)
            t.values.reset(new double[bufferSize]);
        for (int y = first; y < first + WindowTaps - 1; ++y)
            along(y);
        for (int y = first; y < end; ++y) {
            along(y + WindowTaps - 1);
            for (int m = 0; m < Moments; ++m) {
                const float* sources[WindowTaps];
                for (int k = 0; k < WindowTaps; ++k)
                    sources[k] = ringRow(m, y + k);
                WeightedSum(sources, Window, WindowTaps, outWidth, down.get() + m * width);
            }
            const float* f = down.get();
            const MomentRows rows{f, f + width, f + 2 * width, f + 3 * width, f + 4 * width};
            double* at = t.values.get() + static_cast<std::size_t>(y - first) * width;
            if (separate)
                SeparateTerms(rows, outWidth, nullptr, at, at + t.positions, at + 2 * t.positions);
            else
                ProductTerms(rows, outWidth, at, nullptr, nullptr, nullptr);
        }
    };

    // The sums in raster order: a band's terms as soon as those above it
    // are in.
    std::vector<char> ended(bands, 0);
    std::size_t nextToSum = 0;
    double productSum = 0.0, lSum = 0.0, cSum = 0.0, sSum = 0.0;
    const auto sum = [&](std::size_t band) {
        ended[band] = 1;
        for (; nextToSum < bands && ended[nextToSum]; ++nextToSum) {
            BandTerms& t = terms[nextToSum];
            const double* v = t.values.get();
            if (separate) {
                for (std::size_t i = 0; i < t.positions; ++i) {
                    lSum += v[i];
                    cSum += v[t.positions + i];
                    sSum += v[2 * t.positions + i];
                }
            } else {
                for (std::size_t i = 0; i < t.positions; ++i)
                    productSum += v[i];
            }
            std::lock_guard lock(poolMutex);
            pool.push_back(std::move(t.values));
        }
    };
    executor.ForEach(bands, job, sum);

    const double positions = static_cast<double>(outWidth * outHeight);
    WindowMeans means;
    means.ssim = static_cast<float>(productSum / positions);
    means.luminance = static_cast<float>(lSum / positions);
    means.contrast = static_cast<float>(cSum / positions);
    means.structure = static_cast<float>(sSum / positions);
    return means;
}

// Reflects a position off a border without repeating the edge sample, once.
int Mirror(int i, int size) { return i < 0 ? -1 - i : i >= size ? 2 * size - 1 - i : i; }

// The picture filtered with a square kernel (taps x taps floats, row by
// row, centred on taps / 2) at every factor-th row and column, reflecting
// at the borders. Each side becomes side / factor, plus one when the side
// is odd, whatever the factor. A band of output rows keeps the input rows
// it reads, reflected columns added, in a ring of taps rows.
FloatPicture Decimate(const RowSource& in, int factor, const float* kernel, int taps, const Executor& executor)
{
    const int w = in.width;
    const int h = in.height;
    FloatPicture out(w / factor + (w & 1), h / factor + (h & 1));
    const int before = taps / 2;
    const int lastColumn = factor * (out.width - 1) + taps - 1 - before;
    const int after = std::max(0, lastColumn - (w - 1));
    const std::size_t paddedWidth = static_cast<std::size_t>(before + w + after);
    executor.ForEach(BandCount(out.height), [&](std::size_t band) {
        const int first = static_cast<int>(band) * BandRows;
        const int end = std::min(out.height, first + BandRows);
        // The vector code's last shuffle reads one float past a row, unused: a
        // spare vector's room after the last.
        const std::unique_ptr<float[]> ring(new float[paddedWidth * taps + 16]);
        const std::unique_ptr<float[]> scratch(new float[static_cast<std::size_t>(w)]);
        std::vector<int> held(static_cast<std::size_t>(taps), std::numeric_limits<int>::min());
        for (int y = first; y < end; ++y) {
            const float* rows[16];
            for (int v = 0; v < taps; ++v) {
                const int j = factor * y - before + v; // the input row, before reflection
                const int slot = ((j % taps) + taps) % taps;
                float* p = ring.get() + static_cast<std::size_t>(slot) * paddedWidth;
                if (held[static_cast<std::size_t>(slot)] != j) {
                    const float* row = in.Row(Mirror(j, h), scratch.get());
                    for (int x = 0; x < before; ++x)
                        p[x] = row[Mirror(x - before, w)];
                    std::memcpy(p + before, row, static_cast<std::size_t>(w) * sizeof(float));
                    for (int x = before + w; x < static_cast<int>(paddedWidth); ++x)
                        p[x] = row[Mirror(x - before, w)];
                    held[static_cast<std::size_t>(slot)] = j;
                }
                rows[v] = p;
            }
            float* o = out.Row(y);
            switch (factor) {
            case 2: DecimateRowBy2(rows, kernel, taps, out.width, o); break;
            case 3: DecimateRowBy3(rows, kernel, taps, factor, out.width, o); break;
            case 4: DecimateRowBy4(rows, kernel, taps, factor, out.width, o); break;
            default: DecimateRowByAny(rows, kernel, taps, factor, out.width, o); break;
            }
        }
    });
    return out;
}

void CheckPair(const PlaneView& reference, const PlaneView& distorted, const char* measure)
{
    if (reference.width != distorted.width || reference.height != distorted.height || reference.depth != distorted.depth)
        throw std::invalid_argument(std::string(measure) + ": the pictures differ in size or depth");
    if (reference.depth < 8 || reference.depth > 16)
        throw std::invalid_argument(std::string(measure) + ": samples of 8 to 16 bits only");
}

// The library's rounding of a positive float to an integer (halves away from 0).
int RoundLikeLibrary(float a)
{
    const int sign = a > 0.0f ? 1 : -1;
    const int whole = static_cast<int>(a);
    return a - static_cast<float>(whole) >= 0.5 ? whole + sign : whole;
}

double ToDecibels(double score, double ceiling)
{
    const double db = -10. * std::log10(1 - score);
    return db < ceiling ? db : ceiling;
}

double Ceiling(const PlaneView& plane, bool clip)
{
    return clip ? LibrarySsimDbCeiling(plane.width, plane.height, plane.depth) : std::numeric_limits<double>::infinity();
}

} // namespace

int LibrarySsimAutomaticScale(int width, int height)
{
    return std::max(1, RoundLikeLibrary(static_cast<float>(std::min(width, height)) / 256.0f));
}

double LibrarySsimDbCeiling(int width, int height, int depth)
{
    const unsigned peak = (1u << depth) - 1;
    const double mse = 0.5 / (static_cast<unsigned>(width) * static_cast<unsigned>(height));
    return std::ceil(10. * std::log10((peak * peak) / mse));
}

double ComputeLibrarySsim(const PlaneView& reference, const PlaneView& distorted, const LibrarySsimOptions& options, const Executor& executor)
{
    CheckPair(reference, distorted, "SSIM");
    if (options.scale < 0 || options.scale > 10)
        throw std::invalid_argument("SSIM: the scale must be 0 (automatic) to 10");
    const int scale = options.scale > 0 ? options.scale : LibrarySsimAutomaticScale(reference.width, reference.height);
    const int w = reference.width;
    const int h = reference.height;
    const int measuredWidth = scale > 1 ? w / scale + (w & 1) : w;
    const int measuredHeight = scale > 1 ? h / scale + (h & 1) : h;
    if (measuredWidth < LibrarySsimMinimumSide || measuredHeight < LibrarySsimMinimumSide)
        throw std::invalid_argument("SSIM: the picture must be at least " + std::to_string(LibrarySsimMinimumSide) + " x "
                                    + std::to_string(LibrarySsimMinimumSide) + " after decimating by " + std::to_string(scale));

    double score = 0;
    if (scale > 1) {
        // The library's box filter of the factor's size, each weight a float.
        const std::vector<float> box(static_cast<std::size_t>(scale) * scale, 1.0f / static_cast<float>(scale * scale));
        const FloatPicture ref = Decimate(RowSource(reference), scale, box.data(), scale, executor);
        const FloatPicture dis = Decimate(RowSource(distorted), scale, box.data(), scale, executor);
        score = MeasureWindows(RowSource(ref), RowSource(dis), false, executor).ssim;
    } else {
        score = MeasureWindows(RowSource(reference), RowSource(distorted), false, executor).ssim;
    }
    return options.db ? ToDecibels(score, Ceiling(reference, options.clipDb)) : score;
}

double ComputeLibraryMsSsim(const PlaneView& reference, const PlaneView& distorted, bool db, bool clipDb, const Executor& executor)
{
    CheckPair(reference, distorted, "MS-SSIM");
    if (reference.width < LibraryMsSsimMinimumSide || reference.height < LibraryMsSsimMinimumSide)
        throw std::invalid_argument("MS-SSIM: the picture must be at least " + std::to_string(LibraryMsSsimMinimumSide) + " x "
                                    + std::to_string(LibraryMsSsimMinimumSide));

    // The first scale read from the planes, each later one decimated from
    // the one before.
    FloatPicture ref, dis;
    double product = 1.0;
    for (int scale = 0; scale < library_ssim::Scales; ++scale) {
        if (scale > 0) {
            ref = Decimate(scale == 1 ? RowSource(reference) : RowSource(ref), 2, &LowPass[0][0], LowPassTaps, executor);
            dis = Decimate(scale == 1 ? RowSource(distorted) : RowSource(dis), 2, &LowPass[0][0], LowPassTaps, executor);
        }
        const WindowMeans m = scale == 0 ? MeasureWindows(RowSource(reference), RowSource(distorted), true, executor)
                                         : MeasureWindows(RowSource(ref), RowSource(dis), true, executor);
        product *= std::pow(static_cast<double>(m.luminance), static_cast<double>(library_ssim::LuminanceExponent[scale]))
                   * std::pow(static_cast<double>(m.contrast), static_cast<double>(library_ssim::ContrastExponent[scale]))
                   * std::pow(static_cast<double>(m.structure), static_cast<double>(library_ssim::StructureExponent[scale]));
    }
    return db ? ToDecibels(product, Ceiling(reference, clipDb)) : product;
}

} // namespace kalvimo
