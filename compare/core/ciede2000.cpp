// The library's arithmetic step by step: which steps are float and which
// double, and which libm calls, decide the last bits, so each expression
// below keeps the library's types, its order of operations and its calls
// (double sqrt, sin, cos, atan2, exp and pow on float arguments; powf where
// it calls powf). The mean is the library's: per-pixel float differences
// added in raster order into one double.
#include "ciede2000.h"

#include <math.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kalvimo {
namespace {

constexpr double Pi = 3.14159265358979323846;

struct Lab {
    float l, a, b;
};

// Hue angle in radians, 0..2 pi; 0 for a grey.
float HuePrime(float x, float y)
{
    if (x == 0.0f && y == 0.0f)
        return 0.0f;
    float angle = static_cast<float>(std::atan2(static_cast<double>(x), static_cast<double>(y)));
    if (angle < 0.0)
        angle = static_cast<float>(angle + 2. * Pi);
    return angle;
}

float DeltaHuePrime(float c1, float c2, float h1, float h2)
{
    if (c1 == 0.0f || c2 == 0.0f)
        return 0.0f;
    if (std::fabs(h1 - h2) <= Pi)
        return h2 - h1;
    if (h2 <= h1)
        return static_cast<float>((h2 - h1) + 2. * Pi);
    return static_cast<float>((h2 - h1) - 2. * Pi);
}

float MeanHuePrime(float h1, float h2)
{
    const double difference = h1 - h2;
    return static_cast<float>(std::fabs(difference) > Pi ? ((h1 + h2) + 2.0 * Pi) / 2.0 : (h1 + h2) / 2.0);
}

float HueWeight(float meanHue)
{
    const double h = meanHue;
    return static_cast<float>(1.0 - 0.17 * std::cos(h - Pi / 6.0) + 0.24 * std::cos(2.0 * h) + 0.32 * std::cos(3.0 * h + Pi / 30.0)
                              - 0.20 * std::cos(4.0 * h - 7.0 * Pi / 20.0));
}

float RadiansToDegrees(float radians) { return static_cast<float>(radians * (180.0 / Pi)); }

float DegreesToRadians(float degrees) { return static_cast<float>(degrees * (Pi / 180.0)); }

// The rotation term R_T.
float Rotation(float meanChroma, float meanHue)
{
    const float steps = static_cast<float>((RadiansToDegrees(meanHue) - 275.0) * (1.0 / 25.0));
    const float c7 = ::powf(meanChroma, 7.0f);
    const float share = c7 / (c7 + ::powf(25.0f, 7.0f));
    const float angle = DegreesToRadians(static_cast<float>(60.0 * std::exp(static_cast<double>(-::powf(steps, 2.0f)))));
    return static_cast<float>(-2.0 * std::sqrt(static_cast<double>(share)) * std::sin(static_cast<double>(angle)));
}

double Square(float v) { return std::pow(static_cast<double>(v), 2.0); }

float Ciede2000(const Lab& one, const Lab& two)
{
    constexpr float kL = 0.65f, kC = 1.0f, kH = 4.0f;
    const float deltaL = two.l - one.l;
    const float meanL = (one.l + two.l) / 2.0f;
    const float c1 = static_cast<float>(std::sqrt(Square(one.a) + Square(one.b)));
    const float c2 = static_cast<float>(std::sqrt(Square(two.a) + Square(two.b)));
    const float meanC = (c1 + c2) / 2.0f;
    const double meanC7 = std::pow(static_cast<double>(meanC), 7.0);
    const double g = 1.0 - std::sqrt(meanC7 / (meanC7 + std::pow(25.0, 7.0)));
    const float a1 = static_cast<float>(one.a + static_cast<double>(one.a / 2.0f) * g);
    const float a2 = static_cast<float>(two.a + static_cast<double>(two.a / 2.0f) * g);
    const float c1p = static_cast<float>(std::sqrt(Square(a1) + Square(one.b)));
    const float c2p = static_cast<float>(std::sqrt(Square(a2) + Square(two.b)));
    const float meanCp = (c1p + c2p) / 2.0f;
    const float deltaCp = c2p - c1p;
    const double lOff2 = Square(meanL - 50.0f);
    const float sL = static_cast<float>(1. + ((0.015 * lOff2) / std::sqrt(20.0 + lOff2)));
    const float sC = static_cast<float>(1. + 0.045 * meanCp);
    const float h1 = HuePrime(one.b, a1);
    const float h2 = HuePrime(two.b, a2);
    const float deltaHp = DeltaHuePrime(c1, c2, h1, h2);
    const float deltaH = static_cast<float>(2.0 * std::sqrt(static_cast<double>(c1p * c2p)) * std::sin(deltaHp / 2.0));
    const float meanH = MeanHuePrime(h1, h2);
    const float t = HueWeight(meanH);
    const float sH = static_cast<float>(1.0 + 0.015 * meanCp * t);
    const float rT = Rotation(meanCp, meanH);
    const float lightness = deltaL / (kL * sL);
    const float chroma = deltaCp / (kC * sC);
    const float hue = deltaH / (kH * sH);
    return static_cast<float>(std::sqrt(Square(lightness) + Square(chroma) + Square(hue) + rT * chroma * hue));
}

// sRGB's transfer from a gamma-coded component to linear light, with the
// library's threshold (10 / 255).
double Linear(double c)
{
    if (c > 10. / 255.)
        return std::pow((c + 0.055) * (1.0 / 1.055), 2.4);
    return c * (1.0 / 12.92);
}

float LabCurve(double c)
{
    constexpr double Kappa = 24389.0 / 27.0;
    constexpr double Epsilon = 216.0 / 24389.0;
    if (c > Epsilon)
        return static_cast<float>(std::pow(c, 1.0 / 3.0));
    return static_cast<float>((Kappa * c + 16.0) * (1.0 / 116.0));
}

// Studio-range BT.709 Y'CbCr at depth bits, as the library scales it.
struct Scaled {
    double y, u, v;
};

Scaled Scale(int y, int u, int v, int depth)
{
    const double scale = static_cast<double>(1 << (depth - 8));
    return {(static_cast<double>(y) - 16. * scale) * (1. / (219. * scale)), (static_cast<double>(u) - 128. * scale) * (1. / (224. * scale)),
            (static_cast<double>(v) - 128. * scale) * (1. / (224. * scale))};
}

double LinearRed(const Scaled& s) { return Linear(s.y + 1.28033 * s.v); }
double LinearBlue(const Scaled& s) { return Linear(s.y + 2.12798 * s.u); }

// Linear red depends on Y and Cr alone, linear blue on Y and Cb alone: for
// 8-bit pictures each is kept for every pair of samples met (1 MB), filled
// as met (a pow apiece) and shared by all threads. At 10 bits the 16 MB
// such a table takes cost as much in cache misses as its pow calls save.
// An entry holds the value's bits XOR Unset, so zeroed memory reads as "not
// yet"; Unset's bits are a NaN, which Linear never returns. Threads filling
// one entry at once write the same bits.
class LinearTable {
public:
    explicit LinearTable(int depth)
        : m_depth(depth)
        , m_entries(new std::atomic<std::uint64_t>[std::size_t{2} << (2 * depth)]())
    {
    }

    // The process's table for depth, or null where none is kept.
    static const LinearTable* For(int depth)
    {
        if (depth != 8)
            return nullptr;
        static const LinearTable eight(8);
        return &eight;
    }

    double Red(int y, int v, const Scaled& s) const { return Get(2 * Index(y, v), s, LinearRed); }
    double Blue(int y, int u, const Scaled& s) const { return Get(2 * Index(y, u) + 1, s, LinearBlue); }

private:
    static constexpr std::uint64_t Unset = 0x7FF8'0000'C1ED'2000ull;

    std::size_t Index(int y, int c) const { return static_cast<std::size_t>(y) << m_depth | static_cast<std::size_t>(c); }

    double Get(std::size_t k, const Scaled& s, double (*compute)(const Scaled&)) const
    {
        std::uint64_t bits = m_entries[k].load(std::memory_order_relaxed);
        if (bits == 0) {
            const double value = compute(s);
            bits = std::bit_cast<std::uint64_t>(value) ^ Unset;
            m_entries[k].store(bits, std::memory_order_relaxed);
            return value;
        }
        return std::bit_cast<double>(bits ^ Unset);
    }

    int m_depth;
    // Red and blue of one pair side by side.
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_entries;
};

// Y'CbCr samples at depth bits to CIELAB (D65); table: that depth's, or
// null. Samples beyond the depth's range (stray high bits) bypass it.
Lab ToLab(int y, int u, int v, int depth, const LinearTable* table)
{
    const Scaled s = Scale(y, u, v, depth);
    if ((y | u | v) >> depth)
        table = nullptr;
    const double r = table ? table->Red(y, v, s) : LinearRed(s);
    const double g = Linear(s.y - 0.21482 * s.u - 0.38059 * s.v);
    const double b = table ? table->Blue(y, u, s) : LinearBlue(s);
    const double x = r * 0.4124564390896921 + g * 0.357576077643909 + b * 0.18043748326639894;
    const double yy = r * 0.21267285140562248 + g * 0.715152155287818 + b * 0.07217499330655958;
    const double z = r * 0.019333895582329317 + g * 0.119192025881303 + b * 0.9503040785363677;
    const double fx = LabCurve(x * (1.0 / 0.95047));
    const double fy = LabCurve(yy);
    const double fz = LabCurve(z * (1.0 / 1.08883));
    return {static_cast<float>((116.0 * fy) - 16.0), static_cast<float>(500.0 * (fx - fy)), static_cast<float>(200.0 * (fy - fz))};
}

// The colours met lately and their CIELAB values: neighbouring pixels, and
// a reference and its encoding, often share a colour, and its conversion
// (six pow calls) is most of a pixel's cost. The values are ToLab's own, so
// a hit changes nothing but the time.
class LabCache {
public:
    // bits: log2 of the colours kept; 0 keeps none.
    explicit LabCache(int bits)
        : m_shift(64 - bits)
        , m_entries(bits ? std::size_t{1} << bits : 0, Entry{Empty, {}})
    {
    }

    Lab Get(int y, int u, int v, int depth, const LinearTable* table)
    {
        if (m_entries.empty())
            return ToLab(y, u, v, depth, table);
        const std::uint64_t key = static_cast<std::uint64_t>(depth) << 48 | static_cast<std::uint64_t>(y) << 32 | static_cast<std::uint64_t>(u) << 16
                                  | static_cast<std::uint64_t>(v);
        Entry& entry = m_entries[static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> m_shift)];
        if (entry.key != key) {
            entry.key = key;
            entry.lab = ToLab(y, u, v, depth, table);
        }
        return entry.lab;
    }

private:
    static constexpr std::uint64_t Empty = ~std::uint64_t{0}; // no key: depths stay below 2^15
    struct Entry {
        std::uint64_t key;
        Lab lab;
    };
    int m_shift;
    std::vector<Entry> m_entries;
};

// One picture's rows as the library measures them: Y, and Cb and Cr
// repeated to the luma's size the way the library repeats them.
class Rows {
public:
    explicit Rows(const YuvView& view)
        : m_view(view)
        , m_width(view.plane[0].width)
        , m_full(view.plane[1].width == view.plane[0].width && view.plane[1].height == view.plane[0].height)
        , m_halfWidth(view.plane[1].width < view.plane[0].width)
        , m_halfHeight(view.plane[1].height < view.plane[0].height)
    {
        for (int p = 0; p < 3; ++p)
            m_row[p].resize(static_cast<std::size_t>(m_width));
    }

    void Load(int i)
    {
        Copy(m_view.plane[0], i, false, m_width, m_row[0].data());
        const PlaneView& cb = m_view.plane[1];
        // A chroma row's samples inside the plane are read straight; the
        // rest as the library's buffer holds them.
        const std::int64_t row = m_halfWidth ? i / 2 : i;
        const int inside = m_full ? m_width : row < cb.height ? std::min(m_width, m_halfHeight ? 2 * cb.width : cb.width) : 0;
        for (int p = 1; p < 3; ++p) {
            int* out = m_row[p].data();
            if (inside > 0)
                Copy(m_view.plane[p], row, !m_full && m_halfHeight, inside, out);
            for (int j = inside; j < m_width; ++j)
                out[j] = Repeated(p, i, j);
        }
    }

    const int* operator[](int p) const { return m_row[p].data(); }

private:
    static int SampleAt(const PlaneView& p, std::int64_t row, std::int64_t col)
    {
        const std::uint8_t* line = p.data + row * p.stride;
        if (p.depth > 8)
            return reinterpret_cast<const std::uint16_t*>(line)[col];
        return line[col];
    }

    // Columns 0..count - 1 of plane's row; halved: column j reads j / 2.
    static void Copy(const PlaneView& plane, std::int64_t row, bool halved, int count, int* out)
    {
        if (plane.depth > 8)
            CopyAs<std::uint16_t>(plane, row, halved, count, out);
        else
            CopyAs<std::uint8_t>(plane, row, halved, count, out);
    }

    template <class Sample>
    static void CopyAs(const PlaneView& plane, std::int64_t row, bool halved, int count, int* out)
    {
        const Sample* line = reinterpret_cast<const Sample*>(plane.data + row * plane.stride);
        if (halved)
            for (int j = 0; j < count; ++j)
                out[j] = line[j >> 1];
        else
            for (int j = 0; j < count; ++j)
                out[j] = line[j];
    }

    // The library repeats chroma into a 4:4:4 picture reading its own
    // picture buffer: Cb's rows and then Cr's, each padded with zeros to a
    // multiple of 32 samples. A subsampled width picks its row by the luma
    // row / 2 and a subsampled height its column by the luma column / 2
    // (the library pairs them so; for 4:2:0 the two coincide), so reads may
    // land in the padding, in the next row or in Cr's first row; past the
    // buffer's end it reads zeros (fresh memory).
    int Repeated(int p, int i, int j) const
    {
        const PlaneView& cb = m_view.plane[1];
        const std::int64_t stride = (static_cast<std::int64_t>(cb.width) + 31) & ~std::int64_t{31};
        const std::int64_t planeSize = stride * cb.height;
        const std::int64_t row = m_halfWidth ? i / 2 : i;
        const std::int64_t col = m_halfHeight ? j / 2 : j;
        if (row < cb.height && col < cb.width)
            return SampleAt(m_view.plane[p], row, col);
        std::int64_t at = (p == 2 ? planeSize : 0) + row * stride + col;
        int plane = 1;
        if (at >= planeSize) {
            at -= planeSize;
            plane = 2;
        }
        if (at >= planeSize || at % stride >= cb.width)
            return 0;
        return SampleAt(m_view.plane[plane], at / stride, at % stride);
    }

    const YuvView& m_view;
    int m_width;
    bool m_full, m_halfWidth, m_halfHeight;
    std::vector<int> m_row[3];
};

void CheckView(const YuvView& view, int width, int height)
{
    const PlaneView& y = view.plane[0];
    if (y.width != width || y.height != height || width <= 0 || height <= 0)
        throw std::invalid_argument("CIEDE2000: pictures of different sizes");
    for (const PlaneView& p : view.plane)
        if (p.depth < 8 || p.depth > 16 || !p.data)
            throw std::invalid_argument("CIEDE2000: a plane without samples or of an unsupported depth");
    const PlaneView &cb = view.plane[1], &cr = view.plane[2];
    const bool full = cb.width == width && cb.height == height;
    const bool h422 = cb.width == width / 2 && cb.height == height;
    const bool h420 = cb.width == width / 2 && cb.height == height / 2;
    if ((!full && !h422 && !h420) || cr.width != cb.width || cr.height != cb.height || cb.width <= 0 || cb.height <= 0)
        throw std::invalid_argument("CIEDE2000: chroma planes neither 4:4:4, 4:2:2 nor 4:2:0");
}

// LabCache's size for a band of rows: 1.5 MB for 8-bit pictures, at most
// an entry per colour the band may meet. Deeper pictures repeat their
// colours far less: there a cache costs more in memory traffic than it
// saves.
int CacheBits(bool eightBit, int width, int rows, int picturesPerPixel)
{
    int bits = eightBit ? 16 : 0;
    while (bits > 10 && (std::int64_t{1} << bits) > std::int64_t{picturesPerPixel} * width * rows)
        --bits;
    return bits;
}

bool SameBits(const Lab& one, const Lab& two)
{
    return std::bit_cast<std::uint32_t>(one.l) == std::bit_cast<std::uint32_t>(two.l) && std::bit_cast<std::uint32_t>(one.a) == std::bit_cast<std::uint32_t>(two.a)
           && std::bit_cast<std::uint32_t>(one.b) == std::bit_cast<std::uint32_t>(two.b);
}

// The reference's rows converted as they are met, sharing the band's cache
// with the distorted picture's colours.
class LiveReference {
public:
    explicit LiveReference(const YuvView& view)
        : m_rows(view)
        , m_depth(view.plane[0].depth)
        , m_table(LinearTable::For(m_depth))
    {
    }

    void Load(int i) { m_rows.Load(i); }
    int Depth() const { return m_depth; }
    const int* operator[](int p) const { return m_rows[p]; }
    Lab LabAt(int j, LabCache& cache) const { return cache.Get(m_rows[0][j], m_rows[1][j], m_rows[2][j], m_depth, m_table); }

private:
    Rows m_rows;
    int m_depth;
    const LinearTable* m_table;
};

// Ciede2000Reference's rows, in LiveReference's terms.
class StoredReference {
public:
    StoredReference(const std::vector<std::uint16_t> (&samples)[3], const std::vector<float>& lab, int width, int depth)
        : m_samples(samples)
        , m_lab(lab)
        , m_width(static_cast<std::size_t>(width))
        , m_depth(depth)
    {
    }

    void Load(int i)
    {
        const std::size_t at = static_cast<std::size_t>(i) * m_width;
        for (int p = 0; p < 3; ++p)
            m_row[p] = m_samples[p].data() + at;
        m_rowLab = m_lab.data() + 3 * at;
    }

    int Depth() const { return m_depth; }
    const std::uint16_t* operator[](int p) const { return m_row[p]; }
    Lab LabAt(int j, LabCache&) const
    {
        const float* lab = m_rowLab + 3 * static_cast<std::size_t>(j);
        return {lab[0], lab[1], lab[2]};
    }

private:
    const std::vector<std::uint16_t> (&m_samples)[3];
    const std::vector<float>& m_lab;
    std::size_t m_width;
    int m_depth;
    const std::uint16_t* m_row[3] = {};
    const float* m_rowLab = nullptr;
};

// The per-pixel differences of rows first..last - 1, into out (raster
// order); Reference: LiveReference or StoredReference.
template <class Reference>
void MeasureRows(Reference& ref, const YuvView& distorted, int first, int last, bool sharedCache, float* out)
{
    Rows dis(distorted);
    const int width = distorted.plane[0].width;
    const int refDepth = ref.Depth(), disDepth = distorted.plane[0].depth;
    LabCache cache(CacheBits(refDepth == 8 && disDepth == 8, width, last - first, sharedCache ? 2 : 1));
    const LinearTable* disTable = LinearTable::For(disDepth);
    for (int i = first; i < last; ++i) {
        ref.Load(i);
        dis.Load(i);
        for (int j = 0; j < width; ++j) {
            const int dy = dis[0][j], du = dis[1][j], dv = dis[2][j];
            // The same colour differs by exactly 0, and so does any pair
            // whose CIELAB values agree to the bit: every step then takes
            // equal operands, leaving differences of +0 over divisors of at
            // least 1.
            if (refDepth == disDepth && ref[0][j] == dy && ref[1][j] == du && ref[2][j] == dv) {
                *out++ = 0.0f;
                continue;
            }
            const Lab one = ref.LabAt(j, cache), two = cache.Get(dy, du, dv, disDepth, disTable);
            *out++ = SameBits(one, two) ? 0.0f : Ciede2000(one, two);
        }
    }
}

void CheckLayouts(const YuvView& reference, const YuvView& distorted)
{
    const int width = reference.plane[0].width, height = reference.plane[0].height;
    CheckView(reference, width, height);
    CheckView(distorted, width, height);
    for (int p = 1; p < 3; ++p)
        if (reference.plane[p].width != distorted.plane[p].width || reference.plane[p].height != distorted.plane[p].height)
            throw std::invalid_argument("CIEDE2000: pictures of different chroma layouts");
}

// Runs measure(first, last, out) on executor's threads, one band of rows
// per thread, and gives the library's value: the per-pixel differences
// added in raster order into one double.
template <class Measure>
double Score(int width, int height, const Executor& executor, const Measure& measure)
{
    // Every element is written by its band: no zeroing first.
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::unique_ptr<float[]> differences(new float[pixels]);
    const int bands = std::min(height, executor.Parallel() ? executor.Threads() : 1);
    executor.ForEach(static_cast<std::size_t>(bands), [&](std::size_t band) {
        const int first = static_cast<int>(static_cast<std::int64_t>(height) * static_cast<std::int64_t>(band) / bands);
        const int last = static_cast<int>(static_cast<std::int64_t>(height) * static_cast<std::int64_t>(band + 1) / bands);
        measure(first, last, differences.get() + static_cast<std::size_t>(first) * static_cast<std::size_t>(width));
    });
    double sum = 0.;
    for (std::size_t k = 0; k < pixels; ++k)
        sum += differences[k];
    const unsigned count = static_cast<unsigned>(width) * static_cast<unsigned>(height);
    return 45. - 20. * std::log10(sum / count);
}

} // namespace

Ciede2000Reference::Ciede2000Reference(const YuvView& reference, const Executor& executor)
    : m_width(reference.plane[0].width)
    , m_height(reference.plane[0].height)
    , m_depth(reference.plane[0].depth)
{
    CheckView(reference, m_width, m_height);
    for (int p = 0; p < 3; ++p)
        m_chroma[p] = {reference.plane[p].width, reference.plane[p].height};
    const std::size_t pixels = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height);
    for (std::vector<std::uint16_t>& samples : m_samples)
        samples.resize(pixels);
    m_lab.resize(3 * pixels);
    const int bands = std::min(m_height, executor.Parallel() ? executor.Threads() : 1);
    executor.ForEach(static_cast<std::size_t>(bands), [&](std::size_t band) {
        const int first = static_cast<int>(static_cast<std::int64_t>(m_height) * static_cast<std::int64_t>(band) / bands);
        const int last = static_cast<int>(static_cast<std::int64_t>(m_height) * static_cast<std::int64_t>(band + 1) / bands);
        LiveReference rows(reference);
        LabCache cache(CacheBits(m_depth == 8, m_width, last - first, 1));
        for (int i = first; i < last; ++i) {
            rows.Load(i);
            const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(m_width);
            for (int p = 0; p < 3; ++p)
                for (int j = 0; j < m_width; ++j)
                    m_samples[p][at + static_cast<std::size_t>(j)] = static_cast<std::uint16_t>(rows[p][j]);
            for (int j = 0; j < m_width; ++j) {
                const Lab lab = rows.LabAt(j, cache);
                float* out = m_lab.data() + 3 * (at + static_cast<std::size_t>(j));
                out[0] = lab.l;
                out[1] = lab.a;
                out[2] = lab.b;
            }
        }
    });
}

double Ciede2000Reference::Compare(const YuvView& distorted, const Executor& executor) const
{
    CheckView(distorted, m_width, m_height);
    for (int p = 1; p < 3; ++p)
        if (m_chroma[p].width != distorted.plane[p].width || m_chroma[p].height != distorted.plane[p].height)
            throw std::invalid_argument("CIEDE2000: pictures of different chroma layouts");
    return Score(m_width, m_height, executor, [&](int first, int last, float* out) {
        StoredReference ref(m_samples, m_lab, m_width, m_depth);
        MeasureRows(ref, distorted, first, last, false, out);
    });
}

double ComputeCiede2000(const YuvView& reference, const YuvView& distorted, const Executor& executor)
{
    CheckLayouts(reference, distorted);
    // One pair: the reference is converted as its rows are met, its colours
    // and the distorted picture's in one cache per band.
    return Score(reference.plane[0].width, reference.plane[0].height, executor, [&](int first, int last, float* out) {
        LiveReference ref(reference);
        MeasureRows(ref, distorted, first, last, true, out);
    });
}

} // namespace kalvimo
