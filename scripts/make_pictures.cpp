// Draws Kalvimo's logo and application icon and writes them as the small
// palette images the application ships:
//
//   logo.bmp          350x115, 8 bpp with a 256-entry palette, 72 dpi, drawn on
//                     the silver (192,192,192) of the window that shows it
//   kalvimo.png       32x32 icon, 8 bpp palette with per-entry transparency
//   kalvimo-256.png   256x256 version of the same icon for the desktop file
//   kalvimo.ico       32x32 icon, 8 bpp and 32 bpp images
//
// Usage: make_pictures OUTPUT_DIR   (run with QT_QPA_PLATFORM=offscreen)
//
// All noise comes from fixed seeds, so a rerun gives the same bytes as long as
// Qt's rasteriser and the DejaVu fonts stay the same.

#include <QByteArray>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVector3D>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// The logo sits on a window of exactly this colour; any other value shows up
// as a visible box around it.
constexpr QRgb kSilver = 0xffc0c0c0;

// ---------------------------------------------------------------------------
// Float planes and colours used while the logo is composed at supersampled
// resolution.

struct Plane {
    int w = 0;
    int h = 0;
    std::vector<float> v;

    Plane() = default;
    Plane(int width, int height, float fill = 0.f)
        : w(width), h(height), v(size_t(width) * size_t(height), fill) {}

    float &at(int x, int y) { return v[size_t(y) * size_t(w) + size_t(x)]; }
    float at(int x, int y) const { return v[size_t(y) * size_t(w) + size_t(x)]; }
    // Reads outside the plane are empty, so shifted reads never wrap around.
    float get(int x, int y) const
    {
        return (x < 0 || y < 0 || x >= w || y >= h) ? 0.f : at(x, y);
    }
};

struct Rgb {
    float r = 0, g = 0, b = 0;
};

Rgb operator*(Rgb c, float k) { return {c.r * k, c.g * k, c.b * k}; }
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb mix(Rgb a, Rgb b, float t) { return a * (1.f - t) + b * t; }

struct Stop {
    float at;
    Rgb colour;
};

// Piecewise linear ramp; t outside the stops clamps to the end colours.
Rgb ramp(const std::vector<Stop> &stops, float t)
{
    if (t <= stops.front().at)
        return stops.front().colour;
    for (size_t i = 1; i < stops.size(); ++i) {
        if (t <= stops[i].at) {
            const float span = stops[i].at - stops[i - 1].at;
            return mix(stops[i - 1].colour, stops[i].colour, (t - stops[i - 1].at) / span);
        }
    }
    return stops.back().colour;
}

// Antialiased coverage (0..1) of a filled path.
Plane coverage(const QPainterPath &path, int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, Qt::white);
    p.end();

    Plane m(w, h);
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            m.at(x, y) = float(qAlpha(row[x])) / 255.f;
    }
    return m;
}

// One box pass over n samples `stride` apart, zero outside. The support stays
// finite, which keeps far background pixels bit-exact.
void boxPass(const float *src, float *dst, int n, int stride, int r)
{
    const float norm = 1.f / float(2 * r + 1);
    double sum = 0;
    for (int i = 0; i <= r && i < n; ++i)
        sum += src[size_t(i) * size_t(stride)];
    for (int i = 0; i < n; ++i) {
        dst[size_t(i) * size_t(stride)] = std::max(0.f, float(sum) * norm);
        if (i + r + 1 < n)
            sum += src[size_t(i + r + 1) * size_t(stride)];
        if (i - r >= 0)
            sum -= src[size_t(i - r) * size_t(stride)];
    }
}

// Three box passes per axis: close to a Gaussian with sigma ~ r.
Plane blur(const Plane &in, int rx, int ry)
{
    Plane a = in;
    Plane b(in.w, in.h);
    for (int pass = 0; pass < 3; ++pass) {
        if (rx > 0) {
            for (int y = 0; y < in.h; ++y)
                boxPass(&a.v[size_t(y) * size_t(in.w)], &b.v[size_t(y) * size_t(in.w)], in.w, 1, rx);
            std::swap(a, b);
        }
        if (ry > 0) {
            for (int x = 0; x < in.w; ++x)
                boxPass(&a.v[size_t(x)], &b.v[size_t(x)], in.h, in.w, ry);
            std::swap(a, b);
        }
    }
    return a;
}

// Distance in pixels from each inside pixel to the outline (two-pass chamfer).
Plane insideDistance(const Plane &m)
{
    constexpr float kFar = 1e9f;
    constexpr float kDiag = std::numbers::sqrt2_v<float>;
    Plane d(m.w, m.h);
    for (size_t i = 0; i < m.v.size(); ++i)
        d.v[i] = m.v[i] >= 0.5f ? kFar : 0.f;
    auto relax = [&](int x, int y, int dx, int dy, float cost) {
        const int nx = x + dx, ny = y + dy;
        const float other = (nx < 0 || ny < 0 || nx >= m.w || ny >= m.h) ? 0.f : d.at(nx, ny);
        d.at(x, y) = std::min(d.at(x, y), other + cost);
    };
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            relax(x, y, -1, 0, 1.f);
            relax(x, y, 0, -1, 1.f);
            relax(x, y, -1, -1, kDiag);
            relax(x, y, 1, -1, kDiag);
        }
    for (int y = m.h - 1; y >= 0; --y)
        for (int x = m.w - 1; x >= 0; --x) {
            relax(x, y, 1, 0, 1.f);
            relax(x, y, 0, 1, 1.f);
            relax(x, y, 1, 1, kDiag);
            relax(x, y, -1, 1, kDiag);
        }
    // Pull the half-covered rim pixels back by their uncovered share so the
    // bevel follows the antialiased outline rather than the pixel grid.
    for (size_t i = 0; i < m.v.size(); ++i)
        if (d.v[i] > 0.f)
            d.v[i] = std::max(0.f, d.v[i] - 0.5f);
    return d;
}

// Zero-mean, unit-variance noise from a fixed seed. mt19937's output sequence
// is fixed by the standard, unlike the std distributions, so it is used raw.
Plane noise(int w, int h, uint32_t seed)
{
    std::mt19937 rng(seed);
    Plane n(w, h);
    for (float &v : n.v)
        v = float(rng()) / 4294967296.f * 2.f - 1.f;
    return n;
}

void normalise(Plane &p)
{
    double sum = 0, sq = 0;
    for (float v : p.v) {
        sum += v;
        sq += double(v) * v;
    }
    const double mean = sum / double(p.v.size());
    const double sd = std::sqrt(std::max(1e-12, sq / double(p.v.size()) - mean * mean));
    for (float &v : p.v)
        v = float((v - mean) / sd);
}

// ---------------------------------------------------------------------------
// Raised, extruded lettering.

struct Relief {
    QPainterPath path;       // outlines, in supersampled pixels
    int depth = 0;           // extrusion length in supersampled pixels along (+1, +1)
    float bevel = 0;         // width of the rounded rim, supersampled pixels
    float slope = 1.f;       // steepness of the rim at the outline
    std::vector<Stop> face;  // colour from the top to the bottom of the glyph box
    Rgb side;                // extrusion colour before shading
    float brushed = 0;       // strength of the horizontal brushed-metal streaks
    float grain = 0;         // strength of the fine per-pixel grain
    float gloss = 0;         // strength of the white highlight on the rim

    Plane face_cover;        // filled in by prepare()
    Plane extrusion;         // coverage of the extruded sides
    std::vector<uint8_t> depth_at; // step at which each side pixel was reached
};

void prepare(Relief &r, int w, int h)
{
    r.face_cover = coverage(r.path, w, h);
    r.extrusion = Plane(w, h);
    r.depth_at.assign(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float best = 0;
            int reached = 0;
            for (int k = 1; k <= r.depth; ++k) {
                const float c = r.face_cover.get(x - k, y - k);
                if (c > best + 1e-4f) {
                    best = c;
                    reached = k;
                }
                if (best >= 1.f)
                    break;
            }
            r.extrusion.at(x, y) = best;
            r.depth_at[size_t(y) * size_t(w) + size_t(x)] = uint8_t(reached);
        }
}

// Light comes from the upper left and somewhat towards the viewer.
const QVector3D kLight = QVector3D(-1.f, -1.25f, 1.6f).normalized();
const QVector3D kHalfway = (kLight + QVector3D(0, 0, 1)).normalized();

void composite(std::vector<Rgb> &canvas, int w, int h, const Relief &r,
               const Plane &brush, const Plane &grain, int scale)
{
    // Sides: shade by which way the outline faces at the point the side was
    // swept from, so bottoms read lighter than right-hand faces, and darken
    // towards the back.
    const Plane soft = blur(r.face_cover, 1, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float a = r.extrusion.at(x, y);
            if (a <= 0.f)
                continue;
            const int k = r.depth_at[size_t(y) * size_t(w) + size_t(x)];
            const int sx = x - k, sy = y - k;
            float nx = -(soft.get(sx + 1, sy) - soft.get(sx - 1, sy));
            float ny = -(soft.get(sx, sy + 1) - soft.get(sx, sy - 1));
            const float len = std::hypot(nx, ny);
            if (len < 1e-4f) {
                nx = ny = std::numbers::sqrt2_v<float> / 2;
            } else {
                nx /= len;
                ny /= len;
            }
            float shade = std::clamp(0.62f + 0.30f * ny - 0.26f * nx, 0.22f, 1.f);
            shade *= 1.f - 0.40f * float(k) / float(r.depth);
            Rgb &px = canvas[size_t(y) * size_t(w) + size_t(x)];
            px = mix(px, r.side * shade, a);
        }

    // Face: a rounded rim lit by kLight over a textured colour ramp.
    const Plane dist = insideDistance(r.face_cover);
    Plane height(w, h);
    for (size_t i = 0; i < dist.v.size(); ++i) {
        const float t = std::min(dist.v[i] / r.bevel, 1.f);
        height.v[i] = std::sin(t * std::numbers::pi_v<float> / 2);
    }
    height = blur(height, 1, 1);
    const QRectF box = r.path.boundingRect();
    const float gain = r.bevel * r.slope / 2.f;
    for (int y = 0; y < h; ++y) {
        const Rgb base = ramp(r.face, (float(y) - float(box.top())) / float(box.height()));
        for (int x = 0; x < w; ++x) {
            const float a = r.face_cover.at(x, y);
            if (a <= 0.f)
                continue;
            const float gx = (height.get(x + 1, y) - height.get(x - 1, y)) * gain;
            const float gy = (height.get(x, y + 1) - height.get(x, y - 1)) * gain;
            const QVector3D n = QVector3D(-gx, -gy, 1.f).normalized();
            const float diffuse = std::max(0.f, QVector3D::dotProduct(n, kLight)) / kLight.z();
            const float shade = 0.28f + 0.72f * diffuse;
            const float glint = std::pow(std::max(0.f, QVector3D::dotProduct(n, kHalfway)), 36.f);
            const float texture = 1.f + r.brushed * brush.at(x, y)
                                  + r.grain * grain.at(x / scale, y / scale);
            Rgb c = base * (texture * shade) + Rgb{255, 255, 255} * (r.gloss * glint);
            Rgb &px = canvas[size_t(y) * size_t(w) + size_t(x)];
            px = mix(px, c, a);
        }
    }
}

// Glyph outlines of `text`, stretched to exactly `size` pixels and placed
// with their top left at `origin`.
QPainterPath fitText(const QString &text, const QFont &font, QPointF origin, QSizeF size)
{
    QPainterPath raw;
    raw.addText(0, 0, font, text);
    const QRectF b = raw.boundingRect();
    QTransform t;
    t.translate(origin.x(), origin.y());
    t.scale(size.width() / b.width(), size.height() / b.height());
    t.translate(-b.left(), -b.top());
    return t.map(raw);
}

QSizeF naturalSize(const QString &text, const QFont &font)
{
    QPainterPath raw;
    raw.addText(0, 0, font, text);
    return raw.boundingRect().size();
}

// ---------------------------------------------------------------------------
// Colour reduction: median cut seeded, then refined by a few k-means rounds,
// with some colours pinned to exact palette entries.

float distance(QRgb a, QRgb b)
{
    const float dr = float(qRed(a) - qRed(b));
    const float dg = float(qGreen(a) - qGreen(b));
    const float db = float(qBlue(a) - qBlue(b));
    const float da = float(qAlpha(a) - qAlpha(b));
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db + 6 * da * da;
}

struct Weighted {
    float c[4]; // r, g, b, a
    double n;
};

QRgb toRgb(const double c[4])
{
    auto q = [](double v) { return int(std::clamp(std::lround(v), 0L, 255L)); };
    return qRgba(q(c[0]), q(c[1]), q(c[2]), q(c[3]));
}

// Returns `reserved` followed by at most 256 - reserved.size() more colours.
std::vector<QRgb> buildPalette(const std::vector<QRgb> &pixels, const std::vector<QRgb> &reserved)
{
    std::unordered_map<QRgb, double> histogram;
    for (QRgb p : pixels)
        if (std::find(reserved.begin(), reserved.end(), p) == reserved.end())
            histogram[p] += 1;

    std::vector<QRgb> palette = reserved;
    const size_t room = 256 - reserved.size();
    std::vector<Weighted> colours;
    colours.reserve(histogram.size());
    for (auto [rgb, n] : histogram)
        colours.push_back({{float(qRed(rgb)), float(qGreen(rgb)), float(qBlue(rgb)), float(qAlpha(rgb))}, n});
    // Hash order is not portable; sort so the result is.
    std::sort(colours.begin(), colours.end(), [](const Weighted &a, const Weighted &b) {
        return std::lexicographical_compare(a.c, a.c + 4, b.c, b.c + 4);
    });
    if (colours.size() <= room) {
        for (const Weighted &w : colours)
            palette.push_back(qRgba(int(w.c[0]), int(w.c[1]), int(w.c[2]), int(w.c[3])));
        return palette;
    }

    // Median cut: split the box whose widest channel, weighted by its pixel
    // count, is largest, at the pixel-weighted median of that channel.
    struct Box {
        size_t begin, end;
    };
    std::vector<Box> boxes{{0, colours.size()}};
    auto widest = [&](const Box &b, int &channel) {
        float best = -1;
        for (int ch = 0; ch < 4; ++ch) {
            float lo = 1e9f, hi = -1e9f;
            for (size_t i = b.begin; i < b.end; ++i) {
                lo = std::min(lo, colours[i].c[ch]);
                hi = std::max(hi, colours[i].c[ch]);
            }
            const float weight[4] = {1.7f, 2.f, 1.4f, 2.4f};
            if ((hi - lo) * weight[ch] > best) {
                best = (hi - lo) * weight[ch];
                channel = ch;
            }
        }
        return best;
    };
    while (boxes.size() < room) {
        int pick = -1, channel = 0;
        double score = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin < 2)
                continue;
            int ch = 0;
            double total = 0;
            for (size_t j = boxes[i].begin; j < boxes[i].end; ++j)
                total += colours[j].n;
            const double s = widest(boxes[i], ch) * std::sqrt(total);
            if (s > score) {
                score = s;
                pick = int(i);
                channel = ch;
            }
        }
        if (pick < 0)
            break;
        Box b = boxes[size_t(pick)];
        std::stable_sort(colours.begin() + long(b.begin), colours.begin() + long(b.end),
                         [channel](const Weighted &x, const Weighted &y) { return x.c[channel] < y.c[channel]; });
        double total = 0;
        for (size_t j = b.begin; j < b.end; ++j)
            total += colours[j].n;
        double run = 0;
        size_t cut = b.begin + 1;
        for (size_t j = b.begin; j < b.end - 1; ++j) {
            run += colours[j].n;
            cut = j + 1;
            if (run >= total / 2)
                break;
        }
        boxes[size_t(pick)] = {b.begin, cut};
        boxes.push_back({cut, b.end});
    }

    std::vector<std::array<double, 4>> centres;
    for (const Box &b : boxes) {
        double acc[4] = {0, 0, 0, 0}, n = 0;
        for (size_t j = b.begin; j < b.end; ++j) {
            for (int ch = 0; ch < 4; ++ch)
                acc[ch] += colours[j].c[ch] * colours[j].n;
            n += colours[j].n;
        }
        centres.push_back({acc[0] / n, acc[1] / n, acc[2] / n, acc[3] / n});
    }

    // k-means rounds; pinned colours take part in the assignment but never move.
    const size_t fixed = reserved.size();
    for (int round = 0; round < 8; ++round) {
        std::vector<QRgb> current = reserved;
        for (const auto &c : centres)
            current.push_back(toRgb(c.data()));
        std::vector<std::array<double, 5>> sums(centres.size(), {0, 0, 0, 0, 0});
        for (const Weighted &w : colours) {
            const QRgb rgb = qRgba(int(w.c[0]), int(w.c[1]), int(w.c[2]), int(w.c[3]));
            size_t best = 0;
            float bestD = 1e30f;
            for (size_t i = 0; i < current.size(); ++i) {
                const float d = distance(rgb, current[i]);
                if (d < bestD) {
                    bestD = d;
                    best = i;
                }
            }
            if (best < fixed)
                continue;
            auto &s = sums[best - fixed];
            for (int ch = 0; ch < 4; ++ch)
                s[size_t(ch)] += w.c[ch] * w.n;
            s[4] += w.n;
        }
        for (size_t i = 0; i < centres.size(); ++i)
            if (sums[i][4] > 0)
                for (int ch = 0; ch < 4; ++ch)
                    centres[i][size_t(ch)] = sums[i][size_t(ch)] / sums[i][4];
    }
    for (const auto &c : centres)
        palette.push_back(toRgb(c.data()));
    return palette;
}

// Nearest palette index for every pixel; on a tie the earlier entry wins, so
// exact matches of pinned colours always map to their own entry.
std::vector<uint8_t> mapToPalette(const std::vector<QRgb> &pixels, const std::vector<QRgb> &palette)
{
    std::unordered_map<QRgb, uint8_t> cache;
    std::vector<uint8_t> out(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        auto hit = cache.find(pixels[i]);
        if (hit == cache.end()) {
            size_t best = 0;
            float bestD = 1e30f;
            for (size_t j = 0; j < palette.size(); ++j) {
                const float d = distance(pixels[i], palette[j]);
                if (d < bestD) {
                    bestD = d;
                    best = j;
                }
            }
            hit = cache.emplace(pixels[i], uint8_t(best)).first;
        }
        out[i] = hit->second;
    }
    return out;
}

// ---------------------------------------------------------------------------
// File writers. BMP and ICO are little-endian throughout.

void put16(QByteArray &b, uint16_t v)
{
    b.append(char(v & 0xff));
    b.append(char(v >> 8));
}

void put32(QByteArray &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xff));
}

// BITMAPINFOHEADER plus a 256-entry palette. `rows` is the stored height,
// which for icons counts the colour and the mask images together.
void putInfoHeader(QByteArray &b, int w, int rows, int bits, uint32_t imageBytes, uint32_t pixelsPerMetre)
{
    put32(b, 40);
    put32(b, uint32_t(w));
    put32(b, uint32_t(rows));
    put16(b, 1);
    put16(b, uint16_t(bits));
    put32(b, 0); // BI_RGB
    put32(b, imageBytes);
    put32(b, pixelsPerMetre);
    put32(b, pixelsPerMetre);
    put32(b, bits == 8 ? 256 : 0);
    put32(b, 0);
}

void putPalette(QByteArray &b, std::vector<QRgb> palette)
{
    palette.resize(256, qRgb(0, 0, 0));
    for (QRgb c : palette) {
        b.append(char(qBlue(c)));
        b.append(char(qGreen(c)));
        b.append(char(qRed(c)));
        b.append(char(0));
    }
}

int strideOf(int bytesPerRow) { return (bytesPerRow + 3) & ~3; }

bool writeFile(const QString &name, const QByteArray &data)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
        return false;
    }
    std::printf("wrote %s (%lld bytes)\n", qPrintable(name), static_cast<long long>(data.size()));
    return true;
}

// 72 dpi expressed the way BMP stores it.
constexpr uint32_t kPixelsPerMetre72Dpi = 2835;

QByteArray indexedBmp(int w, int h, const std::vector<uint8_t> &index, const std::vector<QRgb> &palette)
{
    const int stride = strideOf(w);
    const uint32_t imageBytes = uint32_t(stride * h);
    const uint32_t offset = 14 + 40 + 256 * 4;
    QByteArray b;
    b.append("BM");
    put32(b, offset + imageBytes);
    put32(b, 0);
    put32(b, offset);
    putInfoHeader(b, w, h, 8, imageBytes, kPixelsPerMetre72Dpi);
    putPalette(b, palette);
    for (int y = h - 1; y >= 0; --y) { // bottom-up
        for (int x = 0; x < w; ++x)
            b.append(char(index[size_t(y) * size_t(w) + size_t(x)]));
        b.append(QByteArray(stride - w, '\0'));
    }
    return b;
}

// AND mask shared by both icon images: a set bit lets the desktop show through.
QByteArray iconMask(const QImage &argb)
{
    const int w = argb.width(), h = argb.height();
    const int stride = strideOf((w + 7) / 8);
    QByteArray mask;
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < w; ++x)
            if (qAlpha(argb.pixel(x, y)) < 128)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        mask.append(row);
    }
    return mask;
}

QByteArray iconImage8(const QImage &argb, const std::vector<uint8_t> &index, const std::vector<QRgb> &palette,
                      uint8_t transparentIndex)
{
    const int w = argb.width(), h = argb.height();
    const int stride = strideOf(w);
    const QByteArray mask = iconMask(argb);
    QByteArray b;
    putInfoHeader(b, w, 2 * h, 8, uint32_t(stride * h + mask.size()), 0);
    // Icon palettes are opaque; the mask carries the shape.
    std::vector<QRgb> opaque;
    for (QRgb c : palette)
        opaque.push_back(qRgb(qRed(c), qGreen(c), qBlue(c)));
    putPalette(b, opaque);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const bool hidden = qAlpha(argb.pixel(x, y)) < 128;
            b.append(char(hidden ? transparentIndex : index[size_t(y) * size_t(w) + size_t(x)]));
        }
        b.append(QByteArray(stride - w, '\0'));
    }
    b.append(mask);
    return b;
}

QByteArray iconImage32(const QImage &argb)
{
    const int w = argb.width(), h = argb.height();
    const QByteArray mask = iconMask(argb);
    QByteArray b;
    putInfoHeader(b, w, 2 * h, 32, uint32_t(w * h * 4 + mask.size()), 0);
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = argb.pixel(x, y); // straight, not premultiplied, alpha
            b.append(char(qBlue(c)));
            b.append(char(qGreen(c)));
            b.append(char(qRed(c)));
            b.append(char(qAlpha(c)));
        }
    b.append(mask);
    return b;
}

QByteArray icoFile(int size, const std::vector<QByteArray> &images)
{
    QByteArray b;
    put16(b, 0);
    put16(b, 1); // icon, not cursor
    put16(b, uint16_t(images.size()));
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (const QByteArray &img : images) {
        const uint16_t bits = uint16_t(uint8_t(img[14]) | (uint8_t(img[15]) << 8));
        b.append(char(size));
        b.append(char(size));
        b.append(char(0)); // 0: 256 or more colours
        b.append(char(0));
        put16(b, 1);
        put16(b, bits);
        put32(b, uint32_t(img.size()));
        put32(b, offset);
        offset += uint32_t(img.size());
    }
    for (const QByteArray &img : images)
        b.append(img);
    return b;
}

// ---------------------------------------------------------------------------
// The logo.

constexpr int kLogoW = 350;
constexpr int kLogoH = 115;
constexpr int kSuper = 3; // supersampling factor per axis

QImage renderLogo()
{
    const int s = kSuper;
    const int w = kLogoW * s, h = kLogoH * s;

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(100);
    font.setLetterSpacing(QFont::PercentageSpacing, 97);
    if (!QFontInfo(font).family().contains(QStringLiteral("DejaVu")))
        std::fprintf(stderr, "warning: DejaVu Sans not found, using %s\n",
                     qPrintable(QFontInfo(font).family()));

    // Layout in output pixels. The title is drawn taller than the font's own
    // proportions and the version shares that stretch so they read as a set.
    const QString title = QStringLiteral("Kalvimo");
    const QString version = QStringLiteral("1.2");
    const double margin = 9, titleDepth = 6, versionDepth = 3, gap = 7;
    const double titleH = 74;
    const double versionH = 34;
    const QSizeF tn = naturalSize(title, font);
    const QSizeF vn = naturalSize(version, font);
    // Width left for the title once the version and the gaps are placed,
    // with the version squeezed by the same ratio as the title.
    double titleW = 0, versionW = 0;
    double squeeze = 1;
    for (int i = 0; i < 4; ++i) {
        versionW = vn.width() * (versionH / vn.height()) * squeeze;
        titleW = kLogoW - 2 * margin - titleDepth - gap - versionW - versionDepth;
        squeeze = (titleW / tn.width()) / (titleH / tn.height());
    }
    const double top = (kLogoH - titleH - titleDepth) / 2;
    const double baseline = top + titleH;

    Relief titleRelief;
    titleRelief.path = fitText(title, font, QPointF(margin * s, top * s), QSizeF(titleW * s, titleH * s));
    titleRelief.depth = int(titleDepth * s);
    titleRelief.bevel = 3.2f * s;
    titleRelief.slope = 1.1f;
    // Polished gold with a darker band at mid height, like a reflected horizon.
    titleRelief.face = {
        {0.00f, {255, 244, 190}},
        {0.22f, {252, 214, 110}},
        {0.50f, {214, 140, 28}},
        {0.53f, {160, 88, 14}},
        {0.60f, {238, 176, 60}},
        {0.82f, {250, 206, 104}},
        {1.00f, {206, 126, 30}},
    };
    titleRelief.side = {150, 82, 22};
    titleRelief.brushed = 0.045f;
    titleRelief.grain = 0.05f;
    titleRelief.gloss = 0.55f;

    Relief versionRelief;
    const double vx = margin + titleW + titleDepth + gap;
    versionRelief.path = fitText(version, font, QPointF(vx * s, (baseline - versionH) * s),
                                 QSizeF(versionW * s, versionH * s));
    versionRelief.depth = int(versionDepth * s);
    versionRelief.bevel = 1.6f * s;
    versionRelief.slope = 1.1f;
    versionRelief.face = {
        {0.00f, {150, 200, 255}},
        {0.45f, {40, 110, 235}},
        {1.00f, {12, 52, 170}},
    };
    versionRelief.side = {14, 30, 96};
    versionRelief.brushed = 0.04f;
    versionRelief.grain = 0.02f;
    versionRelief.gloss = 0.5f;

    prepare(titleRelief, w, h);
    prepare(versionRelief, w, h);

    Plane brush = blur(noise(w, h, 0x4b616c76), 9 * s, 0);
    normalise(brush);
    Plane grain = noise(kLogoW, kLogoH, 0x696d6f31);

    const Rgb silver{192, 192, 192};
    std::vector<Rgb> canvas(size_t(w) * size_t(h), silver);

    // Soft shadow cast down and to the right onto the window.
    Plane solid(w, h);
    for (size_t i = 0; i < solid.v.size(); ++i)
        solid.v[i] = std::max({titleRelief.face_cover.v[i], titleRelief.extrusion.v[i],
                               versionRelief.face_cover.v[i], versionRelief.extrusion.v[i]});
    Plane shifted(w, h);
    const int off = 2 * s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            shifted.at(x, y) = solid.get(x - off, y - off);
    const Plane shadow = blur(shifted, 2 * s, 2 * s);
    // The faintest tail is dropped so the window colour resumes exactly a
    // little way out instead of fading through single-level steps.
    for (size_t i = 0; i < canvas.size(); ++i) {
        const float a = std::clamp((shadow.v[i] - 0.03f) / 0.97f, 0.f, 1.f);
        canvas[i] = canvas[i] * (1.f - 0.42f * a);
    }

    composite(canvas, w, h, titleRelief, brush, grain, s);
    composite(canvas, w, h, versionRelief, brush, grain, s);

    // Box-filter down to the final size. Untouched blocks average nine exact
    // 192s and so stay exactly silver.
    QImage out(kLogoW, kLogoH, QImage::Format_RGB32);
    for (int y = 0; y < kLogoH; ++y)
        for (int x = 0; x < kLogoW; ++x) {
            Rgb acc;
            for (int dy = 0; dy < s; ++dy)
                for (int dx = 0; dx < s; ++dx)
                    acc = acc + canvas[size_t(y * s + dy) * size_t(w) + size_t(x * s + dx)];
            acc = acc * (1.f / float(s * s));
            auto q = [](float v) { return int(std::clamp(std::lround(v), 0L, 255L)); };
            out.setPixel(x, y, qRgb(q(acc.r), q(acc.g), q(acc.b)));
        }
    return out;
}

// ---------------------------------------------------------------------------
// The icon: a blue steel film reel with a strip of film running off it to the
// right. Geometry is laid out on a 32-unit grid so that the 32-pixel icon has
// its holes and frames on whole pixels; larger sizes add finer detail.

void drawIcon(QPainter &p, int size)
{
    const double u = size / 32.0;
    const bool detailed = size >= 64;
    p.save();
    p.scale(u, u);
    p.setRenderHint(QPainter::Antialiasing);

    // Film strip, drawn first so the reel hides where it leaves the roll. Its
    // centre line starts at the right edge and runs left, then bends up into
    // the reel; along the straight run holes and frames land on whole pixels
    // at 32 px.
    constexpr double kStripWidth = 11;
    QPainterPath centre;
    centre.moveTo(32, 26.5);
    centre.lineTo(21, 26.5);
    centre.cubicTo(15.5, 26.5, 12, 22.5, 11, 16);
    centre.lineTo(10.6, 12);
    p.setBrush(Qt::NoBrush);
    if (detailed) {
        // Slightly lighter edges read as the film's thickness.
        p.setPen(QPen(QColor(96, 80, 70), kStripWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        p.drawPath(centre);
        p.setPen(QPen(QColor(40, 31, 28), kStripWidth - 0.5, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    } else {
        p.setPen(QPen(QColor(40, 31, 28), kStripWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    }
    p.drawPath(centre);
    p.setPen(Qt::NoPen);

    // Places the painter on the strip at `along` units from its right end:
    // x runs along the film towards the right edge, y across it (down on the
    // straight run).
    // At small sizes a steeply rotated frame blurs into a smear, so there the
    // bend shows only its perforations.
    auto legible = [&](double along) {
        const double angle = centre.angleAtPercent(centre.percentAtLength(along));
        return detailed || std::abs(angle - 180.0) < 30.0;
    };
    auto onStrip = [&](double along) {
        const double t = centre.percentAtLength(along);
        const QPointF at = centre.pointAtPercent(t);
        p.save();
        p.translate(at);
        p.rotate(180.0 - centre.angleAtPercent(t));
    };
    const double length = centre.length();

    // Frames between the two rows of perforations, one every six units.
    for (double along = 3.5; along < length - 2.5; along += 6) {
        if (!legible(along))
            continue;
        onStrip(along);
        const QRectF frame(-2.5, -1.5, 5, 3);
        QLinearGradient g(0, frame.top(), 0, frame.bottom());
        g.setColorAt(0, QColor(178, 220, 255));
        g.setColorAt(1, QColor(84, 146, 226));
        p.fillRect(frame, g);
        if (detailed) {
            // A small landscape on each frame: hills under a sun.
            QPainterPath hill;
            hill.moveTo(frame.left(), frame.bottom());
            hill.lineTo(frame.left(), frame.top() + 2.0);
            hill.quadTo(frame.left() + 1.6, frame.top() + 1.0, frame.left() + 3.0, frame.top() + 1.9);
            hill.quadTo(frame.left() + 4.2, frame.top() + 1.4, frame.right(), frame.top() + 1.7);
            hill.lineTo(frame.right(), frame.bottom());
            hill.closeSubpath();
            p.fillPath(hill, QColor(58, 120, 84));
            p.setBrush(QColor(255, 236, 150));
            p.drawEllipse(QPointF(frame.left() + 3.8, frame.top() + 0.8), 0.45, 0.45);
        }
        p.restore();
    }
    // Perforations along both edges, one every three units.
    for (double along = 2; along < length - 1; along += 3) {
        onStrip(along);
        for (double across : {-4.5, 2.5}) {
            const QRectF hole(-1, across, 2, 2);
            if (detailed) {
                QPainterPath r;
                r.addRoundedRect(hole, 0.35, 0.35);
                p.fillPath(r, QColor(240, 236, 226));
                // Inner shadow along the upper edge of each hole.
                p.fillRect(QRectF(hole.left() + 0.2, hole.top(), 1.6, 0.25), QColor(170, 160, 150));
            } else {
                p.fillRect(hole, QColor(240, 236, 226));
            }
        }
        p.restore();
    }

    // Reel.
    const QPointF c(12, 12);
    const double radius = 12;
    {
        QLinearGradient g(2, 1, 22, 23);
        g.setColorAt(0, QColor(226, 236, 250));
        g.setColorAt(0.45, QColor(126, 156, 204));
        g.setColorAt(1, QColor(36, 58, 110));
        p.setBrush(g);
        p.setPen(QPen(QColor(22, 32, 64), 1.0));
        p.drawEllipse(c, radius - 0.5, radius - 0.5);
    }
    if (detailed) {
        // Raised rim: a light line just inside the outline on the lit side and
        // a dark one on the shaded side.
        QConicalGradient rim(c, 135);
        rim.setColorAt(0, QColor(255, 255, 255, 200));
        rim.setColorAt(0.5, QColor(20, 30, 60, 150));
        rim.setColorAt(1, QColor(255, 255, 255, 200));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QBrush(rim), 0.45));
        p.drawEllipse(c, radius - 1.55, radius - 1.55);
    }

    // Five windows in the flange showing the wound film.
    for (int i = 0; i < 5; ++i) {
        const double angle = (-90.0 + 72.0 * i) * std::numbers::pi / 180.0;
        const QPointF at(c.x() + 6.6 * std::cos(angle), c.y() + 6.6 * std::sin(angle));
        const double r = 2.75;
        QRadialGradient g(at + QPointF(0.8, 0.8), r * 1.4);
        g.setColorAt(0, QColor(96, 70, 54));
        g.setColorAt(1, QColor(34, 24, 20));
        p.setBrush(g);
        p.setPen(QPen(QColor(18, 24, 46), detailed ? 0.35 : 0.8));
        p.drawEllipse(at, r, r);
        if (detailed) {
            // Turns of film on the roll, centred on the hub.
            p.save();
            QPainterPath window;
            window.addEllipse(at, r - 0.2, r - 0.2);
            p.setClipPath(window);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(130, 100, 80, 120), 0.12));
            for (double t = 3.4; t < 10.4; t += 0.55)
                p.drawEllipse(c, t, t);
            p.restore();
            // Lit lower-right lip of the window cut-out.
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(235, 242, 255, 190), 0.3));
            p.drawArc(QRectF(at.x() - r - 0.05, at.y() - r - 0.05, 2 * r + 0.1, 2 * r + 0.1), -160 * 16, 140 * 16);
        }
    }

    // Hub with the spindle hole.
    {
        QRadialGradient g(c + QPointF(-0.9, -0.9), 3.6);
        g.setColorAt(0, QColor(250, 252, 255));
        g.setColorAt(1, QColor(120, 140, 176));
        p.setBrush(g);
        p.setPen(QPen(QColor(22, 32, 64), detailed ? 0.35 : 0.8));
        p.drawEllipse(c, 2.8, 2.8);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(22, 28, 48));
        p.drawEllipse(c, 1.05, 1.05);
        if (detailed) {
            for (int i = 0; i < 3; ++i) {
                const double a = (90.0 + 120.0 * i) * std::numbers::pi / 180.0;
                p.drawRect(QRectF(c.x() + 1.1 * std::cos(a) - 0.25, c.y() - 1.1 * std::sin(a) - 0.25, 0.5, 0.5));
            }
        }
    }
    p.restore();
}

QImage renderIcon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    drawIcon(p, size);
    p.end();
    QImage straight = img.convertToFormat(QImage::Format_ARGB32);
    // One canonical fully transparent colour, so it takes a single entry.
    for (int y = 0; y < size; ++y) {
        auto *row = reinterpret_cast<QRgb *>(straight.scanLine(y));
        for (int x = 0; x < size; ++x)
            if (qAlpha(row[x]) == 0)
                row[x] = 0;
    }
    return straight;
}

std::vector<QRgb> pixelsOf(const QImage &img)
{
    std::vector<QRgb> px;
    px.reserve(size_t(img.width()) * size_t(img.height()));
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            px.push_back(img.pixel(x, y));
    return px;
}

QImage indexedImage(int w, int h, const std::vector<uint8_t> &index, const std::vector<QRgb> &palette)
{
    QImage img(w, h, QImage::Format_Indexed8);
    img.setColorTable(QList<QRgb>(palette.begin(), palette.end()));
    for (int y = 0; y < h; ++y)
        std::copy_n(index.begin() + long(y) * w, w, img.scanLine(y));
    return img;
}

bool writePng(const QString &name, const QImage &img)
{
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    if (!img.save(&buf, "PNG", 0)) { // 0: smallest file
        std::fprintf(stderr, "cannot encode %s\n", qPrintable(name));
        return false;
    }
    return writeFile(name, data);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    bool ok = true;

    {
        const QImage logo = renderLogo();
        const std::vector<QRgb> px = pixelsOf(logo);
        const std::vector<QRgb> palette = buildPalette(px, {kSilver});
        const std::vector<uint8_t> index = mapToPalette(px, palette);
        ok &= writeFile(dir.filePath(QStringLiteral("logo.bmp")), indexedBmp(kLogoW, kLogoH, index, palette));
    }

    {
        const QImage icon = renderIcon(32);
        const std::vector<QRgb> px = pixelsOf(icon);
        const std::vector<QRgb> palette = buildPalette(px, {0x00000000});
        const std::vector<uint8_t> index = mapToPalette(px, palette);
        ok &= writePng(dir.filePath(QStringLiteral("kalvimo.png")), indexedImage(32, 32, index, palette));
        // Entry 0 is the transparent colour, black once the alpha is dropped.
        ok &= writeFile(dir.filePath(QStringLiteral("kalvimo.ico")),
                        icoFile(32, {iconImage8(icon, index, palette, 0), iconImage32(icon)}));
    }

    {
        const QImage icon = renderIcon(256);
        const std::vector<QRgb> px = pixelsOf(icon);
        const std::vector<QRgb> palette = buildPalette(px, {0x00000000});
        const std::vector<uint8_t> index = mapToPalette(px, palette);
        ok &= writePng(dir.filePath(QStringLiteral("kalvimo-256.png")), indexedImage(256, 256, index, palette));
    }
    return ok ? 0 : 1;
}
