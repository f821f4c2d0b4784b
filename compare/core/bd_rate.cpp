#include "bd_rate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace kalvimo {
namespace {

// A curve y(x) over increasing x, and its integral between two x within
// its range.
using Integral = std::function<double(double from, double to)>;

int Sign(double v)
{
    return (v > 0) - (v < 0);
}

// Fritsch and Carlson's monotone slopes at the knots (a weighted harmonic
// mean of the secants beside each), with the one-sided three-point ends that
// SciPy's PchipInterpolator takes.
std::vector<double> PchipSlopes(const std::vector<double>& x, const std::vector<double>& y)
{
    const std::size_t n = x.size();
    std::vector<double> h(n - 1), m(n - 1), d(n, 0.0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        h[k] = x[k + 1] - x[k];
        m[k] = (y[k + 1] - y[k]) / h[k];
    }
    if (n == 2) {
        d[0] = d[1] = m[0];
        return d;
    }
    // Only strictly monotone curves come here, so every secant has the same
    // sign and SciPy's rules for flat pieces and turns never apply.
    for (std::size_t k = 1; k + 1 < n; ++k) {
        const double w1 = 2 * h[k] + h[k - 1], w2 = h[k] + 2 * h[k - 1];
        d[k] = (w1 + w2) / (w1 / m[k - 1] + w2 / m[k]);
    }
    const auto end = [](double h0, double h1, double m0, double m1) {
        const double slope = ((2 * h0 + h1) * m0 - h0 * m1) / (h0 + h1);
        return Sign(slope) != Sign(m0) ? 0.0 : slope;
    };
    d[0] = end(h[0], h[1], m[0], m[1]);
    d[n - 1] = end(h[n - 2], h[n - 3], m[n - 2], m[n - 3]);
    return d;
}

// The Hermite piece of pchip over [x[k], x[k+1]] as y[k] + d[k] s + c2 s² +
// c3 s³ in s = x - x[k].
struct PchipPiece {
    double c2, c3;
};

PchipPiece PieceOf(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& d, std::size_t k)
{
    const double h = x[k + 1] - x[k], slope = (y[k + 1] - y[k]) / h;
    return PchipPiece{(3 * slope - 2 * d[k] - d[k + 1]) / h, (d[k] + d[k + 1] - 2 * slope) / (h * h)};
}

std::function<double(double)> PchipValue(std::vector<double> x, std::vector<double> y)
{
    std::vector<double> d = PchipSlopes(x, y);
    return [x = std::move(x), y = std::move(y), d = std::move(d)](double at) {
        // The piece that starts at the last knot at or before `at`; outside
        // the knots, the piece at that end.
        const auto knotsUpTo = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), at) - x.begin());
        const std::size_t k = std::clamp<std::size_t>(knotsUpTo, 1, x.size() - 1) - 1;
        const auto [c2, c3] = PieceOf(x, y, d, k);
        const double s = at - x[k];
        return y[k] + s * (d[k] + s * (c2 + s * c3));
    };
}

Integral PchipIntegral(std::vector<double> x, std::vector<double> y)
{
    std::vector<double> d = PchipSlopes(x, y);
    return [x = std::move(x), y = std::move(y), d = std::move(d)](double from, double to) {
        double sum = 0;
        for (std::size_t k = 0; k + 1 < x.size(); ++k) {
            const double a = std::max(from, x[k]), b = std::min(to, x[k + 1]);
            if (a >= b)
                continue;
            // A named piece, not a structured binding: a lambda may not
            // capture those before C++20 as clang 14 implements it.
            const PchipPiece p = PieceOf(x, y, d, k);
            const auto antiderivative = [&](double s) { return s * (y[k] + s * (d[k] / 2 + s * (p.c2 / 3 + s * p.c3 / 4))); };
            sum += antiderivative(b - x[k]) - antiderivative(a - x[k]);
        }
        return sum;
    };
}

// The least-squares polynomial of degree 3 through the points,
// p[0] + p[1] t + p[2] t² + p[3] t³ in t = (x - centre) / scale so that its
// normal equations stay well conditioned.
struct Cubic {
    std::array<double, 4> p;
    double centre, scale;
};

Cubic CubicFit(const std::vector<double>& x, const std::vector<double>& y)
{
    const double centre = (x.front() + x.back()) / 2, scale = std::max((x.back() - x.front()) / 2, 1e-300);
    std::array<std::array<double, 5>, 4> system{}; // normal equations, right-hand side last
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = (x[i] - centre) / scale;
        const std::array<double, 4> powers{1, t, t * t, t * t * t};
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c)
                system[r][c] += powers[r] * powers[c];
            system[r][4] += powers[r] * y[i];
        }
    }
    for (int c = 0; c < 4; ++c) { // Gaussian elimination with partial pivoting
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::abs(system[r][c]) > std::abs(system[pivot][c]))
                pivot = r;
        std::swap(system[c], system[pivot]);
        for (int r = c + 1; r < 4; ++r) {
            const double f = system[r][c] / system[c][c];
            for (int k = c; k < 5; ++k)
                system[r][k] -= f * system[c][k];
        }
    }
    std::array<double, 4> p{};
    for (int r = 3; r >= 0; --r) {
        double v = system[r][4];
        for (int c = r + 1; c < 4; ++c)
            v -= system[r][c] * p[c];
        p[r] = v / system[r][r];
    }
    return Cubic{p, centre, scale};
}

Integral CubicIntegral(const std::vector<double>& x, const std::vector<double>& y)
{
    return [c = CubicFit(x, y)](double from, double to) {
        const auto antiderivative = [&](double x) {
            const double t = (x - c.centre) / c.scale;
            return c.scale * t * (c.p[0] + t * (c.p[1] / 2 + t * (c.p[2] / 3 + t * c.p[3] / 4)));
        };
        return antiderivative(to) - antiderivative(from);
    };
}

Integral CurveIntegral(const std::vector<double>& x, const std::vector<double>& y, BdMethod method)
{
    return method == BdMethod::Pchip ? PchipIntegral(x, y) : CubicIntegral(x, y);
}

// Why a curve cannot be used, or nothing; sorts it by rate.
std::optional<std::string> Unusable(std::vector<RatePoint>& curve, const std::string& name)
{
    if (curve.size() < BdLeastPoints)
        return name + " has " + std::to_string(curve.size()) + " points, and " + std::to_string(BdLeastPoints) + " are needed";
    for (const RatePoint& p : curve)
        if (!std::isfinite(p.rate) || !std::isfinite(p.quality) || p.rate <= 0)
            return name + " has a point without a finite quality and a positive rate";
    std::sort(curve.begin(), curve.end(), [](const RatePoint& a, const RatePoint& b) { return a.rate < b.rate; });
    for (std::size_t k = 1; k < curve.size(); ++k)
        if (!(curve[k].rate > curve[k - 1].rate && curve[k].quality > curve[k - 1].quality))
            return name + " is not monotone: its quality does not rise with every step up in rate";
    return std::nullopt;
}

} // namespace

std::function<double(double)> QualityCurve(std::vector<RatePoint> curve, BdMethod method)
{
    if (Unusable(curve, ""))
        return {};
    std::vector<double> logRate, quality;
    for (const RatePoint& p : curve) {
        logRate.push_back(std::log10(p.rate));
        quality.push_back(p.quality);
    }
    if (method == BdMethod::Pchip)
        return PchipValue(std::move(logRate), std::move(quality));
    return [c = CubicFit(logRate, quality)](double at) {
        const double t = (at - c.centre) / c.scale;
        return c.p[0] + t * (c.p[1] + t * (c.p[2] + t * c.p[3]));
    };
}

BdDelta BjontegaardDelta(std::vector<RatePoint> anchor, std::vector<RatePoint> test, BdMethod method)
{
    BdDelta delta;
    auto problem = Unusable(anchor, "the anchor");
    if (!problem)
        problem = Unusable(test, "the set");
    if (problem) {
        delta.rateReason = delta.qualityReason = *problem;
        return delta;
    }
    const auto column = [](const std::vector<RatePoint>& curve, bool logRate) {
        std::vector<double> values;
        for (const RatePoint& p : curve)
            values.push_back(logRate ? std::log10(p.rate) : p.quality);
        return values;
    };
    const std::vector<double> anchorLog = column(anchor, true), anchorQuality = column(anchor, false);
    const std::vector<double> testLog = column(test, true), testQuality = column(test, false);

    // Quality rises with rate on both curves, so both are sorted by either.
    const double qualityLow = std::max(anchorQuality.front(), testQuality.front());
    const double qualityHigh = std::min(anchorQuality.back(), testQuality.back());
    if (qualityLow < qualityHigh) {
        const double a = CurveIntegral(anchorQuality, anchorLog, method)(qualityLow, qualityHigh);
        const double t = CurveIntegral(testQuality, testLog, method)(qualityLow, qualityHigh);
        delta.ratePercent = (std::pow(10.0, (t - a) / (qualityHigh - qualityLow)) - 1) * 100;
    } else {
        delta.rateReason = "the qualities of the set and of the anchor do not overlap";
    }
    const double rateLow = std::max(anchorLog.front(), testLog.front()), rateHigh = std::min(anchorLog.back(), testLog.back());
    if (rateLow < rateHigh) {
        const double a = CurveIntegral(anchorLog, anchorQuality, method)(rateLow, rateHigh);
        const double t = CurveIntegral(testLog, testQuality, method)(rateLow, rateHigh);
        delta.quality = (t - a) / (rateHigh - rateLow);
    } else {
        delta.qualityReason = "the rates of the set and of the anchor do not overlap";
    }
    return delta;
}

} // namespace kalvimo
