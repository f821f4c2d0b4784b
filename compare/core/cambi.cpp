// CAMBI, step for step as the library computes it, so that every float and
// double is the same:
//   1. the luma to 10 bits (nearest-sample scaling to the encode's size),
//      and a 2 x 2 mean when the encode was shallower than 10 bits;
//   2. a mask of the pixels in flat areas: those whose 7 x 7 neighbourhood
//      has more than a size-dependent count of pixels equal to their right
//      and lower neighbours;
//   3. at five scales (each the previous one's even samples), a 3 x 3 mode
//      filter, then per masked pixel the largest contrast weight times
//      p0 * p / (p0 + p) over the contrasts 1..4 still visible at its level,
//      p0 counting the masked pixels of its value in the window around it and
//      p those of the value one contrast above or below, whichever is more;
//   4. per scale the mean of the top 60 % of those values, the scales
//      weighted 16, 8, 4, 2, 1 and divided by the window's area.
// The counts are exact integers however they are gathered; the floats are
// formed as the library forms them, and each scale's mean is summed in the
// order the library's selection leaves the values in.
#include "cambi.h"

#include "cpu_level.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvimo {
namespace {

constexpr int BaseWindow = 65;     // pixels at 4K (3840 + 2160 = 6000 = 375 * 16)
constexpr double TopK = 0.6;       // share of a scale's values pooled
constexpr double TviThreshold = 0.019;
constexpr int MaxLogContrast = 2;  // contrasts 1 .. 2^2 at 10 bits
constexpr int NumDiffs = 1 << MaxLogContrast;
constexpr int Scales = 5;
constexpr int ScaleWeights[Scales] = {16, 8, 4, 2, 1};
constexpr int ContrastWeights[NumDiffs] = {1, 2, 3, 4};
constexpr int MaskFilter = 7;
constexpr double MaxValue = 1000.0;
// The library's reciprocal table's size, which also bounds the window.
constexpr int ReciprocalCount = 4226;

// 10-bit limited range, where the library places every picture's levels.
constexpr int Foot = 64, Head = 940;

double Bt1886(double v)
{
    // The display's white 300 cd/m2, black 0.01 cd/m2, gamma 2.4.
    const double a = std::pow(std::pow(300.0, 1.0 / 2.4) - std::pow(0.01, 1.0 / 2.4), 2.4);
    const double b = std::pow(0.01, 1.0 / 2.4) / (std::pow(300.0, 1.0 / 2.4) - std::pow(0.01, 1.0 / 2.4));
    const double x = v + b;
    return a * std::pow(x > 0 ? x : 0.0, 2.4);
}

double Luminance(int sample)
{
    const int clipped = std::clamp(sample, Foot, Head);
    return Bt1886(static_cast<double>(clipped - Foot) / (Head - Foot));
}

// Whether a step of diff levels above sample is visible.
bool Visible(int sample, int diff)
{
    const double mean = Luminance(sample);
    const double stepped = Luminance(sample + diff);
    return stepped - mean > TviThreshold * mean;
}

enum class Bisect { TooSmall, Correct, TooBig };

Bisect Classify(int sample, int diff)
{
    if (!Visible(sample, diff))
        return Bisect::TooBig;
    if (Visible(sample + 1, diff))
        return Bisect::TooSmall;
    return Bisect::Correct;
}

// The highest 10-bit level at which a step of diff is still visible (the
// library's bisection, kept as it is: its answer is what counts).
int VisibilityLimit(int diff)
{
    int foot = Foot;
    int head = Head - diff - 1;
    Bisect b = Classify(foot, diff);
    if (b == Bisect::TooBig)
        return 0;
    if (b == Bisect::Correct)
        return foot;
    b = Classify(head, diff);
    if (b == Bisect::TooSmall)
        return 1023;
    if (b == Bisect::Correct)
        return head;
    for (;;) {
        const int mid = foot + (head - foot) / 2;
        b = Classify(mid, diff);
        if (b == Bisect::TooBig)
            head = mid;
        else if (b == Bisect::TooSmall)
            foot = mid;
        else
            return mid;
    }
}

// The library's table of reciprocals: 1 / i rounded to 9 significant
// decimal digits, then to the nearest float (which is not always the float
// nearest 1 / i). Entry 0 is 0.
const std::array<float, ReciprocalCount>& Reciprocals()
{
    static const std::array<float, ReciprocalCount> table = [] {
        std::array<float, ReciprocalCount> t{};
        for (int i = 1; i < ReciprocalCount; ++i) {
            char text[40];
            const auto printed = std::to_chars(text, text + sizeof text, 1.0 / i, std::chars_format::general, 9);
            float f = 0;
            std::from_chars(text, printed.ptr, f);
            t[static_cast<std::size_t>(i)] = f;
        }
        return t;
    }();
    return table;
}

int CeilLog2(std::uint32_t n)
{
    if (n == 0)
        return 0;
    std::uint32_t t = n - 1;
    int shift = 0;
    while (t > 0) {
        t >>= 1;
        ++shift;
    }
    return shift;
}

// The count of flat neighbours above which a pixel is masked in.
int MaskThreshold(int width, int height)
{
    const std::uint32_t blocks = static_cast<std::uint32_t>(width >> 6) * static_cast<std::uint32_t>(height >> 6);
    return (MaskFilter * MaskFilter + 3 * (CeilLog2(blocks) - 11) - 1) >> 1;
}

std::uint16_t Mode3(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    if (a == b || a == c)
        return a;
    if (b == c)
        return b;
    return std::min({a, b, c});
}

// The library's selection: afterwards the first k values are the k largest,
// in the order its swaps leave them (which the mean's sum depends on).
void QuickSelect(float* v, int n, int k)
{
    if (n == k)
        return;
    int left = 0, right = n - 1;
    while (left < right) {
        const float pivot = v[k];
        int i = left, j = right;
        do {
            while (v[i] > pivot)
                ++i;
            while (v[j] < pivot)
                --j;
            if (i <= j) {
                std::swap(v[i], v[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j < k)
            left = i;
        if (k < i)
            right = j;
    }
}

} // namespace

struct CambiMeter::State {
    int width = 0, height = 0, depth = 8;
    int encWidth = 0, encHeight = 0, encDepth = 8;
    int window = 0;
    int maskThreshold = 0;
    std::uint16_t tvi[NumDiffs] = {}; // VisibilityLimit(d + 1) + NumDiffs, as the library keeps them
    int bandSize = 0;                  // levels 0 .. bandSize - 1 can have a value
    const Executor* executor = nullptr;

    std::vector<int> sourceX, sourceY;  // nearest-sample positions, when scaling
    std::vector<std::uint16_t> image;   // the current scale, rows of its width
    std::vector<std::uint16_t> spare;   // the mode filter's output
    std::vector<std::uint8_t> mask;     // the current scale's mask
    std::vector<std::uint8_t> flat;     // per pixel: equal to its right and lower neighbours
    std::vector<float> values;          // the current scale's per-pixel values
    std::vector<std::vector<std::uint16_t>> histograms; // one per band

    template <typename Sample>
    void Preprocess(const PlaneView& in);
    void AntiDither();
    void BuildMask();
    void ModeFilter(int w, int h);
    void Values(int w, int h);
    void ValuesBand(int w, int h, int r0, int r1, std::vector<std::uint16_t>& hist);
    double Pool(int w, int h);
    int Bands(int h) const;
};

namespace {

// The window side: 65 pixels at 4K, in proportion to width + height, odd.
int WindowFor(int width, int height)
{
    return ((BaseWindow * (width + height)) / 375 >> 4) | 1;
}

} // namespace

bool CambiMeasures(int width, int height, const CambiOptions& options)
{
    if ((options.encodeWidth != 0 && (options.encodeWidth < 180 || options.encodeWidth > 7680))
        || (options.encodeHeight != 0 && (options.encodeHeight < 150 || options.encodeHeight > 7680))
        || (options.encodeDepth != 0 && (options.encodeDepth < 6 || options.encodeDepth > 16)))
        return false;
    int encWidth = width, encHeight = height;
    if (options.encodeWidth != 0 && options.encodeHeight != 0 && options.encodeWidth <= width && options.encodeHeight <= height) {
        encWidth = options.encodeWidth;
        encHeight = options.encodeHeight;
    }
    if ((encWidth < CambiMinimumSide && encHeight < CambiMinimumSide) || (width < CambiMinimumSide && height < CambiMinimumSide))
        return false;
    const int window = std::max(WindowFor(encWidth, encHeight), WindowFor(width, height));
    return window * window < ReciprocalCount;
}

CambiMeter::CambiMeter(int width, int height, int depth, const CambiOptions& options, const Executor& executor)
    : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    if (width <= 0 || height <= 0 || depth < 8 || depth > 16)
        throw std::invalid_argument("CAMBI: picture size or depth out of range");
    if ((options.encodeWidth != 0 && (options.encodeWidth < 180 || options.encodeWidth > 7680))
        || (options.encodeHeight != 0 && (options.encodeHeight < 150 || options.encodeHeight > 7680))
        || (options.encodeDepth != 0 && (options.encodeDepth < 6 || options.encodeDepth > 16)))
        throw std::invalid_argument("CAMBI: encode size or depth out of range");
    s.width = width;
    s.height = height;
    s.depth = depth;
    s.executor = &executor;
    s.encDepth = options.encodeDepth != 0 ? options.encodeDepth : depth;
    s.encWidth = width;
    s.encHeight = height;
    if (options.encodeWidth != 0 && options.encodeHeight != 0 && options.encodeWidth <= width && options.encodeHeight <= height) {
        s.encWidth = options.encodeWidth;
        s.encHeight = options.encodeHeight;
    }
    if ((s.encWidth < CambiMinimumSide && s.encHeight < CambiMinimumSide) || (width < CambiMinimumSide && height < CambiMinimumSide))
        throw std::invalid_argument("CAMBI: picture too small");

    s.window = WindowFor(s.encWidth, s.encHeight);
    // The library refuses a window, the encode's or the picture's own, too
    // large for its table of reciprocals.
    if (std::max(s.window, WindowFor(width, height)) * std::max(s.window, WindowFor(width, height)) >= ReciprocalCount)
        throw std::invalid_argument("CAMBI: picture too large");
    s.maskThreshold = MaskThreshold(s.encWidth, s.encHeight);
    for (int d = 0; d < NumDiffs; ++d)
        s.tvi[d] = static_cast<std::uint16_t>(VisibilityLimit(d + 1) + NumDiffs);
    s.bandSize = s.tvi[NumDiffs - 1] + 1;
    Reciprocals();

    if (s.encWidth != width || s.encHeight != height) {
        // The library's float steps, kept: the positions depend on them.
        const float ratioX = static_cast<float>(width) / static_cast<float>(s.encWidth);
        const float ratioY = static_cast<float>(height) / static_cast<float>(s.encHeight);
        const float startX = static_cast<float>(ratioX / 2 - 0.5);
        const float startY = static_cast<float>(ratioY / 2 - 0.5);
        float x = startX;
        for (int j = 0; j < s.encWidth; ++j) {
            s.sourceX.push_back(static_cast<int>(x + 0.5));
            x += ratioX;
        }
        float y = startY;
        for (int i = 0; i < s.encHeight; ++i) {
            s.sourceY.push_back(static_cast<int>(y + 0.5));
            y += ratioY;
        }
    }
    const std::size_t pixels = static_cast<std::size_t>(s.encWidth) * s.encHeight;
    s.image.resize(pixels);
    s.spare.resize(pixels);
    s.mask.resize(pixels);
    s.flat.resize(pixels);
    s.values.resize(pixels);
}

CambiMeter::~CambiMeter() = default;

int CambiMeter::WindowSize() const { return m_state->window; }

template <typename Sample>
void CambiMeter::State::Preprocess(const PlaneView& in)
{
    const int maxSample = (1 << depth) - 1;
    Sample highest = 0;
    for (int y = 0; y < height; ++y) {
        const Sample* row = reinterpret_cast<const Sample*>(in.data + y * in.stride);
        for (int x = 0; x < width; ++x)
            highest = std::max(highest, row[x]);
    }
    if (highest > maxSample)
        throw std::invalid_argument("CAMBI: a sample exceeds the picture's depth");

    auto to10 = [this](int v) -> std::uint16_t {
        if (depth >= 10) {
            const int shift = depth - 10;
            const int round = shift == 0 ? 0 : 1 << (shift - 1);
            return static_cast<std::uint16_t>((v + round) >> shift);
        }
        return static_cast<std::uint16_t>(v << (10 - depth));
    };
    const bool scaled = !sourceX.empty();
    for (int i = 0; i < encHeight; ++i) {
        const Sample* row = reinterpret_cast<const Sample*>(in.data + (scaled ? sourceY[static_cast<std::size_t>(i)] : i) * in.stride);
        std::uint16_t* out = image.data() + static_cast<std::size_t>(i) * encWidth;
        if (scaled)
            for (int j = 0; j < encWidth; ++j)
                out[j] = to10(row[sourceX[static_cast<std::size_t>(j)]]);
        else
            for (int j = 0; j < encWidth; ++j)
                out[j] = to10(row[j]);
    }
}

void CambiMeter::State::AntiDither()
{
    // In place, top to bottom and left to right: each sample reads only
    // samples not yet replaced.
    const int w = encWidth, h = encHeight;
    std::uint16_t* d = image.data();
    for (int i = 0; i < h - 1; ++i) {
        std::uint16_t* r = d + static_cast<std::size_t>(i) * w;
        const std::uint16_t* below = r + w;
        for (int j = 0; j < w - 1; ++j)
            r[j] = static_cast<std::uint16_t>((r[j] + r[j + 1] + below[j] + below[j + 1]) >> 2);
        r[w - 1] = static_cast<std::uint16_t>((r[w - 1] + below[w - 1]) >> 1);
    }
    std::uint16_t* last = d + static_cast<std::size_t>(h - 1) * w;
    for (int j = 0; j < w - 1; ++j)
        last[j] = static_cast<std::uint16_t>((last[j] + last[j + 1]) >> 1);
}

void CambiMeter::State::BuildMask()
{
    const int w = encWidth, h = encHeight;
    const std::uint16_t* d = image.data();
    for (int i = 0; i < h; ++i) {
        const std::uint16_t* r = d + static_cast<std::size_t>(i) * w;
        const std::uint16_t* below = i == h - 1 ? r : r + w;
        std::uint8_t* f = flat.data() + static_cast<std::size_t>(i) * w;
        for (int j = 0; j < w - 1; ++j)
            f[j] = static_cast<std::uint8_t>((r[j] == r[j + 1]) & (r[j] == below[j]));
        f[w - 1] = static_cast<std::uint8_t>(r[w - 1] == below[w - 1]);
    }
    // 7 x 7 sums (outside the picture counts as not flat): column sums of
    // 7 rows, then a sliding sum along the row.
    constexpr int pad = MaskFilter / 2;
    std::vector<std::uint32_t> column(static_cast<std::size_t>(w), 0);
    auto addRow = [&](int i, int sign) {
        const std::uint8_t* f = flat.data() + static_cast<std::size_t>(i) * w;
        for (int j = 0; j < w; ++j)
            column[static_cast<std::size_t>(j)] += static_cast<std::uint32_t>(sign * f[j]);
    };
    for (int i = 0; i < std::min(pad, h); ++i)
        addRow(i, 1);
    const std::uint32_t threshold = static_cast<std::uint32_t>(maskThreshold);
    for (int i = 0; i < h; ++i) {
        if (i + pad < h)
            addRow(i + pad, 1);
        if (i - pad - 1 >= 0)
            addRow(i - pad - 1, -1);
        std::uint8_t* m = mask.data() + static_cast<std::size_t>(i) * w;
        std::uint32_t sum = 0;
        for (int j = 0; j < std::min(pad, w); ++j)
            sum += column[static_cast<std::size_t>(j)];
        for (int j = 0; j < w; ++j) {
            if (j + pad < w)
                sum += column[static_cast<std::size_t>(j + pad)];
            if (j - pad - 1 >= 0)
                sum -= column[static_cast<std::size_t>(j - pad - 1)];
            m[j] = static_cast<std::uint8_t>(sum > threshold);
        }
    }
}

void CambiMeter::State::ModeFilter(int w, int h)
{
    // Horizontal mode of three (the first and last columns kept), then the
    // vertical mode of three of those (the first and last rows kept).
    std::uint16_t* out = spare.data();
    std::vector<std::uint16_t> rows(static_cast<std::size_t>(3) * w);
    auto horizontal = [&](int i) {
        const std::uint16_t* r = image.data() + static_cast<std::size_t>(i) * w;
        std::uint16_t* dst = rows.data() + static_cast<std::size_t>(i % 3) * w;
        dst[0] = r[0];
        for (int j = 1; j < w - 1; ++j)
            dst[j] = Mode3(r[j - 1], r[j], r[j + 1]);
        dst[w - 1] = r[w - 1];
    };
    std::memcpy(out, image.data(), static_cast<std::size_t>(w) * sizeof(std::uint16_t));
    if (h > 1)
        std::memcpy(out + static_cast<std::size_t>(h - 1) * w, image.data() + static_cast<std::size_t>(h - 1) * w, static_cast<std::size_t>(w) * sizeof(std::uint16_t));
    if (h > 2) {
        horizontal(0);
        horizontal(1);
    }
    for (int i = 1; i < h - 1; ++i) {
        horizontal(i + 1);
        const std::uint16_t* a = rows.data();
        const std::uint16_t* b = a + w;
        const std::uint16_t* c = b + w;
        std::uint16_t* o = out + static_cast<std::size_t>(i) * w;
        for (int j = 0; j < w; ++j)
            o[j] = Mode3(a[j], b[j], c[j]);
    }
    std::swap(image, spare);
}

int CambiMeter::State::Bands(int h) const
{
    // A band starts by counting its first row's whole window: bands of a
    // few windows' height keep that small beside their rows.
    return std::clamp(h / (4 * window), 1, executor->Threads());
}

namespace {

// Adds step to count[lo .. hi).
[[gnu::always_inline]] inline void AddRange(std::uint16_t* count, int lo, int hi, std::uint16_t step)
{
    for (int k = lo; k < hi; ++k)
        count[k] = static_cast<std::uint16_t>(count[k] + step);
}

// The window counts' update from one row to the next: the row leaving
// (outgoing, or null) and the row entering (incoming, or null), each with
// its mask. A column whose leaving and entering pixels are counted at the
// same level changes nothing.
[[gnu::always_inline]] inline void SlideCountsBody(std::uint16_t* hist, int w, int pad, int band, const std::uint16_t* outRow, const std::uint8_t* outMask,
                        const std::uint16_t* inRow, const std::uint8_t* inMask)
{
    for (int j = 0; j < w; ++j) {
        const int vOut = outRow && outMask[j] && outRow[j] < band ? outRow[j] : -1;
        const int vIn = inRow && inMask[j] && inRow[j] < band ? inRow[j] : -1;
        if (vOut == vIn)
            continue;
        const int lo = std::max(j - pad, 0), hi = std::min(j + pad + 1, w);
        if (vOut >= 0)
            AddRange(hist + static_cast<std::size_t>(vOut) * w, lo, hi, 0xffff);
        if (vIn >= 0)
            AddRange(hist + static_cast<std::size_t>(vIn) * w, lo, hi, 1);
    }
}

// One row's values from the window counts.
void RowValues(float* out, const std::uint16_t* row, const std::uint8_t* mask, const std::uint16_t* hist, int w, int band,
                      const std::uint16_t* tvi, const float* lut)
{
    for (int j = 0; j < w; ++j) {
        float c = 0.0f;
        const int v = row[j];
        if (mask[j] && v < band) {
            const int p0 = hist[static_cast<std::size_t>(v) * w + j];
            for (int d = 0; d < NumDiffs; ++d) {
                if (v + NumDiffs > tvi[d])
                    continue;
                const int p1 = hist[static_cast<std::size_t>(v + d + 1) * w + j];
                const int p2 = v - d - 1 >= 0 ? hist[static_cast<std::size_t>(v - d - 1) * w + j] : 0;
                const int p = p1 > p2 ? p1 : p2;
                const float val = static_cast<float>(ContrastWeights[d] * p0 * p) * lut[p + p0];
                if (val > c)
                    c = val;
            }
        }
        out[j] = c;
    }
}

// Integer steps: every level computes the same counts.
KALVIMO_FOR_EACH_LEVEL(SlideCounts, SlideCountsBody)

} // namespace

void CambiMeter::State::ValuesBand(int w, int h, int r0, int r1, std::vector<std::uint16_t>& hist)
{
    // hist[v * w + j]: the masked pixels of level v in the window around
    // column j of the rows the window of the current row covers. Levels at
    // or above bandSize have no value and are not counted.
    const int pad = window >> 1;
    hist.assign(static_cast<std::size_t>(bandSize) * w, 0);
    auto rowAt = [&](int i) { return image.data() + static_cast<std::size_t>(i) * w; };
    auto maskAt = [&](int i) { return mask.data() + static_cast<std::size_t>(i) * w; };
    for (int i = std::max(0, r0 - pad); i <= std::min(h - 1, r0 + pad); ++i)
        SlideCounts(hist.data(), w, pad, bandSize, nullptr, nullptr, rowAt(i), maskAt(i));
    const float* lut = Reciprocals().data();
    for (int i = r0; i < r1; ++i) {
        if (i > r0) {
            const bool leaves = i - pad - 1 >= 0, enters = i + pad < h;
            SlideCounts(hist.data(), w, pad, bandSize, leaves ? rowAt(i - pad - 1) : nullptr, leaves ? maskAt(i - pad - 1) : nullptr,
                        enters ? rowAt(i + pad) : nullptr, enters ? maskAt(i + pad) : nullptr);
        }
        RowValues(values.data() + static_cast<std::size_t>(i) * w, rowAt(i), maskAt(i), hist.data(), w, bandSize, tvi, lut);
    }
}

void CambiMeter::State::Values(int w, int h)
{
    const int bands = Bands(h);
    if (histograms.size() < static_cast<std::size_t>(bands))
        histograms.resize(static_cast<std::size_t>(bands));
    executor->ForEach(static_cast<std::size_t>(bands), [&](std::size_t b) {
        const int r0 = static_cast<int>(static_cast<long long>(h) * static_cast<long long>(b) / bands);
        const int r1 = static_cast<int>(static_cast<long long>(h) * static_cast<long long>(b + 1) / bands);
        ValuesBand(w, h, r0, r1, histograms[b]);
    });
}

double CambiMeter::State::Pool(int w, int h)
{
    const int n = w * h;
    const int k = std::clamp(static_cast<int>(TopK * n), 1, n);
    float* v = values.data();
    // The library sums its top k values in double in the order its
    // selection leaves them. Every value is 0 or at least 1/2 (p0 p / (p0 +
    // p) with both counts at least 1), so a multiple of 2^-24, held exactly
    // as an integer count of 2^-24. When the values summed are large enough
    // for their total (see exact below), every partial sum is exact too, in
    // any order: the library's sum is the integer sum. Otherwise, or should
    // a value break that rule, the library's selection and sum.
    constexpr double Unit = 16777216.0; // 2^24
    // Values in 1/2 .. 8192 by their float's top bits (exponent and 8
    // mantissa bits), which order them: counts and exact sums per bucket.
    constexpr std::uint32_t Low = 0x3f000000u;  // 0.5f
    constexpr std::uint32_t High = 0x46000000u; // 8192.0f
    constexpr int BucketShift = 15;
    constexpr int BucketCount = static_cast<int>((High - Low) >> BucketShift);
    // Four copies of the counts, taken in turn, so that runs of one value
    // do not wait on one counter; zeros go to a bucket of their own.
    constexpr int Copies = 4;
    constexpr int Stride = BucketCount + 1;
    std::vector<int> copies(static_cast<std::size_t>(Copies) * Stride, 0);
    std::vector<std::int64_t> sumCopies(static_cast<std::size_t>(Copies) * Stride, 0);
    std::uint32_t irregular = 0;
    for (int i = 0; i < n; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &v[i], sizeof bits);
        const bool zero = bits == 0;
        irregular |= static_cast<std::uint32_t>(!zero && (bits < Low || bits >= High));
        const std::uint32_t b = zero ? 0u : std::min((bits - Low) >> BucketShift, static_cast<std::uint32_t>(BucketCount - 1)) + 1u;
        const std::size_t at = static_cast<std::size_t>(i % Copies) * Stride + b;
        ++copies[at];
        sumCopies[at] += static_cast<std::int64_t>(static_cast<double>(v[i]) * Unit);
    }
    const bool regular = irregular == 0;
    std::vector<int> counts(BucketCount, 0);
    std::vector<std::int64_t> sums(BucketCount, 0);
    int nonzero = 0;
    std::int64_t total = 0;
    for (int c = 0; c < Copies; ++c)
        for (int b = 0; b < BucketCount; ++b) {
            const std::size_t at = static_cast<std::size_t>(c) * Stride + static_cast<std::size_t>(b) + 1;
            counts[static_cast<std::size_t>(b)] += copies[at];
            sums[static_cast<std::size_t>(b)] += sumCopies[at];
            nonzero += copies[at];
            total += sumCopies[at];
        }
    // Whether a sum of values of at least 2^e, below `units`, stays
    // exact: such values are multiples of 2^(e - 23), and so is every
    // partial sum, which a double holds while below 2^(e + 30).
    auto exact = [](std::int64_t units, int b) {
        const int e = static_cast<int>((Low + (static_cast<std::uint32_t>(b) << BucketShift)) >> 23) - 127;
        return e + 54 >= 63 || units < (std::int64_t{1} << (e + 54));
    };
    if (regular && nonzero <= k) {
        int lowest = 0;
        while (lowest < BucketCount - 1 && counts[static_cast<std::size_t>(lowest)] == 0)
            ++lowest;
        if (exact(total, lowest))
            return static_cast<double>(total) / Unit / k;
    } else if (regular) {
        // The buckets wholly in the top k, then the largest of the bucket
        // the k-th value falls in.
        std::int64_t top = 0;
        int taken = 0, b = BucketCount - 1;
        for (; taken + counts[static_cast<std::size_t>(b)] < k; --b) {
            taken += counts[static_cast<std::size_t>(b)];
            top += sums[static_cast<std::size_t>(b)];
        }
        std::vector<float> edge;
        edge.reserve(static_cast<std::size_t>(counts[static_cast<std::size_t>(b)]));
        for (int i = 0; i < n; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, &v[i], sizeof bits);
            if (bits != 0 && static_cast<int>((bits - Low) >> BucketShift) == b)
                edge.push_back(v[i]);
        }
        const int rest = k - taken;
        std::nth_element(edge.begin(), edge.begin() + (rest - 1), edge.end(), std::greater<float>());
        for (int i = 0; i < rest; ++i)
            top += static_cast<std::int64_t>(static_cast<double>(edge[static_cast<std::size_t>(i)]) * Unit);
        if (exact(top, b))
            return static_cast<double>(top) / Unit / k;
    }
    QuickSelect(v, n, k);
    double sum = 0;
    for (int i = 0; i < k; ++i)
        sum += v[i];
    return sum / k;
}

double CambiMeter::Score(const PlaneView& distortedLuma)
{
    State& s = *m_state;
    if (distortedLuma.width != s.width || distortedLuma.height != s.height || distortedLuma.depth != s.depth || !distortedLuma.data)
        throw std::invalid_argument("CAMBI: picture of another size or depth");
    if (s.depth > 8)
        s.Preprocess<std::uint16_t>(distortedLuma);
    else
        s.Preprocess<std::uint8_t>(distortedLuma);
    if (s.encDepth < 10)
        s.AntiDither();
    s.BuildMask();

    double scores[Scales];
    int w = s.encWidth, h = s.encHeight;
    for (int scale = 0; scale < Scales; ++scale) {
        if (scale > 0) {
            // Every other sample of every other row, in place (reads stay
            // ahead of writes).
            const int pw = w;
            w = (w + 1) >> 1;
            h = (h + 1) >> 1;
            for (int i = 0; i < h; ++i)
                for (int j = 0; j < w; ++j) {
                    const std::size_t from = static_cast<std::size_t>(2 * i) * pw + static_cast<std::size_t>(2 * j);
                    const std::size_t to = static_cast<std::size_t>(i) * w + static_cast<std::size_t>(j);
                    s.image[to] = s.image[from];
                    s.mask[to] = s.mask[from];
                }
        }
        s.ModeFilter(w, h);
        s.Values(w, h);
        scores[scale] = s.Pool(w, h);
    }
    double score = 0.0;
    for (int scale = 0; scale < Scales; ++scale)
        score += scores[scale] * ScaleWeights[scale];
    score /= s.window * s.window;
    return std::min(score, MaxValue);
}

} // namespace kalvimo
