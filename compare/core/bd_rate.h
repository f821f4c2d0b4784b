// The Bjøntegaard delta of two rate–quality curves: how many more or fewer
// bits one encoder spends than another for the same quality on average
// (BD-rate), and how much better or worse its quality is at the same rate
// (BD-quality), both over the range the two curves share.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kalvimo {

// One encoding: its rate (any positive unit, the same for every point) and
// its quality, larger being better (a distortion enters negated).
struct RatePoint {
    double rate = 0;
    double quality = 0;
};

enum class BdMethod {
    // Each curve piecewise by monotone cubic Hermite pieces (Fritsch and
    // Carlson's slopes, as SciPy's PchipInterpolator): what the codec
    // groups' common test conditions use today.
    Pchip,
    // Each curve as one least-squares polynomial of degree 3, the original
    // method of Bjøntegaard's VCEG-M33 note.
    Cubic,
};

// The fewest points a curve needs.
inline constexpr std::size_t BdLeastPoints = 4;

struct BdDelta {
    // The test curve's average rate difference against the anchor's at equal
    // quality, in percent (-20: a fifth fewer bits); from the logarithm of
    // the rate as a function of quality, integrated over the qualities both
    // curves reach. Nothing, with rateReason, when it cannot be given.
    std::optional<double> ratePercent;
    std::string rateReason;
    // The test curve's average quality difference at equal rate, in the
    // quality's unit (positive: better); quality as a function of the
    // logarithm of the rate, over the rates both curves span.
    std::optional<double> quality;
    std::string qualityReason;
};

// The delta of test against anchor. A curve needs BdLeastPoints points,
// finite and with a positive rate, whose quality rises strictly with the
// rate (else no number: an interpolation through a curve that turns back
// means nothing); a reason says what is missing, naming the curves as
// "the anchor" and "the set".
BdDelta BjontegaardDelta(std::vector<RatePoint> anchor, std::vector<RatePoint> test, BdMethod method);

// The curve a BD-quality integrates, for drawing it: the quality as a
// function of the decimal logarithm of the rate, fitted to the points by
// method, over the range of their rates. Empty where BjontegaardDelta cannot
// use the curve.
std::function<double(double log10Rate)> QualityCurve(std::vector<RatePoint> curve, BdMethod method);

} // namespace kalvimo
