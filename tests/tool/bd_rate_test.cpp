// The Bjøntegaard deltas against SciPy's: the same curves through the core
// and through tool/bd_rate_reference.py (PchipInterpolator, numpy's
// polyfit), case by case.
#include "bd_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kalvimo {
namespace {

// Checks BD-rate and BD-quality over a table of curve pairs. Cases() builds the table, Reference()
// writes it all out as one JSON file, runs the Python script once and gets two words back for each
// case, and the first test walks both lists by the same index. The order of the cases is therefore
// the only link between a result and its reference. The second test needs no Python: it looks for
// fragments of the reasons given when a delta is absent.
struct Case {
    const char* name;
    std::vector<RatePoint> anchor, test;
    BdMethod method;
    // What is known without any reference: a BD-rate, or none at all.
    std::optional<double> knownRate;
    // The two are separate because a rate delta needs qualities that both curves reach, and a
    // quality delta needs shared rates, so one can exist without the other.
    bool rateGiven, qualityGiven;
};

// The curve is taken by value, so the shared constants stay as they are. Scaled(Anchor, 0.8) turns
// the point {400, 32.1} into {320, 32.1}.
std::vector<RatePoint> Scaled(std::vector<RatePoint> curve, double rateFactor, double qualityShift = 0)
{
    for (RatePoint& p : curve) {
        p.rate *= rateFactor;
        p.quality += qualityShift;
    }
    return curve;
}

// A PSNR-like curve of an encoder, and one that is better at low rates and
// worse at high ones (the curves cross), spaced unevenly.
const std::vector<RatePoint> Anchor{{400, 32.1}, {800, 34.9}, {1600, 37.2}, {3200, 39.0}};
const std::vector<RatePoint> Crossing{{350, 32.9}, {700, 35.2}, {1500, 36.8}, {2900, 38.1}, {6100, 39.6}};
// Sharply bent, so that the monotone slopes are clipped at the ends.
const std::vector<RatePoint> Bent{{100, 0.80}, {110, 0.95}, {900, 0.97}, {1000, 0.99}};

std::vector<Case> Cases()
{
    const double nan = std::nan("");
    // Anchor spans rates 400 to 3200 and qualities 32.1 to 39.0. Adding 10 to the quality gives
    // 42.1 to 49.0, which leaves no common quality; multiplying the rates by 100 gives 40000 to
    // 320000, which leaves no common rate.
    return {
        {"rates times 0.8", Anchor, Scaled(Anchor, 0.8), BdMethod::Pchip, -20.0, true, true},
        {"rates times 0.8, cubic", Anchor, Scaled(Anchor, 0.8), BdMethod::Cubic, -20.0, true, true},
        {"curves that cross", Anchor, Crossing, BdMethod::Pchip, std::nullopt, true, true},
        {"curves that cross, cubic (least squares over five)", Anchor, Crossing, BdMethod::Cubic, std::nullopt, true, true},
        {"a bent curve", Bent, Scaled(Bent, 1.3, -0.02), BdMethod::Pchip, std::nullopt, true, true},
        {"a bent curve, points given out of order", Bent, {Bent[2], Bent[0], Bent[3], Bent[1]}, BdMethod::Pchip, 0.0, true, true},
        {"qualities apart, rates shared", Anchor, Scaled(Anchor, 1.1, 10), BdMethod::Pchip, std::nullopt, false, true},
        {"rates apart, qualities shared", Anchor, Scaled(Anchor, 100, 0.5), BdMethod::Pchip, std::nullopt, true, false},
        {"nothing shared", Anchor, Scaled(Anchor, 100, 10), BdMethod::Cubic, std::nullopt, false, false},
        {"quality falls once", Anchor, {{400, 32}, {800, 35}, {1600, 34}, {3200, 39}}, BdMethod::Pchip, std::nullopt, false, false},
        {"two equal rates", Anchor, {{400, 32}, {800, 35}, {800, 36}, {3200, 39}}, BdMethod::Pchip, std::nullopt, false, false},
        {"three points", Anchor, {{400, 32}, {800, 35}, {1600, 37}}, BdMethod::Cubic, std::nullopt, false, false},
        {"a point without a value", Anchor, {{400, 32}, {800, nan}, {1600, 37}, {3200, 39}}, BdMethod::Pchip, std::nullopt, false, false},
    };
}

std::string Json(const std::vector<RatePoint>& curve)
{
    std::ostringstream text;
    // 17 significant digits carry a double through text unchanged, so both sides compute from the
    // same numbers.
    text.precision(17);
    text << '[';
    for (std::size_t i = 0; i < curve.size(); ++i)
    {
        text << (i ? "," : "") << '[' << curve[i].rate << ',';
        // A stream spells this value in its own way, while Python's json module reads the token
        // NaN.
        if (std::isnan(curve[i].quality))
            text << "NaN";
        else
            text << curve[i].quality;
        text << ']';
    }
    return text.str() + ']';
}

// SciPy's deltas of every case, a line each: rate percent and quality, or
// "none".
std::vector<std::pair<std::string, std::string>> Reference(const std::vector<Case>& cases)
{
    const std::filesystem::path input = std::filesystem::temp_directory_path() / "kalvimo-bd-cases.json";
    {
        // The inner block closes the stream, and so flushes the file, before the script is
        // started.
        std::ofstream out(input);
        out << "{\"cases\": [";
        for (std::size_t i = 0; i < cases.size(); ++i)
            out << (i ? "," : "") << "{\"anchor\": " << Json(cases[i].anchor) << ", \"test\": " << Json(cases[i].test)
                << ", \"method\": \"" << (cases[i].method == BdMethod::Pchip ? "pchip" : "cubic") << "\"}";
        out << "]}";
    }
    // Debian's own Python with Debian's SciPy (python3-scipy), whatever
    // else is on the path.
    const std::string command = "/usr/bin/python3 '" KALVIMO_BD_REFERENCE "' '" + input.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    // Without a pipe the loop is skipped and the status stays -1, which fails the check below.
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    EXPECT_EQ(status, 0) << command << "\n" << output;
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(output);
    std::string rate, quality;
    while (in >> rate >> quality)
        lines.emplace_back(rate, quality);
    return lines;
}

TEST(BdRate, AgreesWithScipyAndKnownAnswers)
{
    const std::vector<Case> cases = Cases();
    const auto reference = Reference(cases);
    // A failed script is only noted in Reference(), so this stops the test before a short list is
    // indexed.
    ASSERT_EQ(reference.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const BdDelta d = BjontegaardDelta(c.anchor, c.test, c.method);
        // These two are assertions because the values are dereferenced further down.
        ASSERT_EQ(d.ratePercent.has_value(), c.rateGiven) << d.rateReason;
        ASSERT_EQ(d.quality.has_value(), c.qualityGiven) << d.qualityReason;
        EXPECT_EQ(reference[i].first == "none", !c.rateGiven);
        EXPECT_EQ(reference[i].second == "none", !c.qualityGiven);
        EXPECT_EQ(d.rateReason.empty(), c.rateGiven);
        EXPECT_EQ(d.qualityReason.empty(), c.qualityGiven);
        if (c.rateGiven) {
            EXPECT_NEAR(*d.ratePercent, std::stod(reference[i].first), 0.01);
        }
        if (c.qualityGiven) {
            EXPECT_NEAR(*d.quality, std::stod(reference[i].second), 1e-4);
        }
        // Every case with a known rate also has rateGiven set, so the value is present here. The
        // bound is far tighter than the one against the reference, as the answer is exact: rates
        // times 0.8 give (0.8 - 1) * 100 = -20.
        if (c.knownRate) {
            EXPECT_NEAR(*d.ratePercent, *c.knownRate, 1e-9);
        }
    }
}

// The reason names what is wrong, so that a tester can mend the set.
TEST(BdRate, SaysWhyThereIsNoNumber)
{
    const auto reason = [](const std::vector<RatePoint>& test) { return BjontegaardDelta(Anchor, test, BdMethod::Pchip).rateReason; };
    EXPECT_NE(reason({{400, 32}, {800, 35}, {1600, 34}, {3200, 39}}).find("the set is not monotone"), std::string::npos);
    EXPECT_NE(reason({{400, 32}, {800, 35}, {1600, 37}}).find("the set has 3 points, and 4 are needed"), std::string::npos);
    EXPECT_NE(reason(Scaled(Anchor, 1.1, 10)).find("qualities of the set and of the anchor do not overlap"), std::string::npos);
    // The qualities, 32.6 to 39.5 against 32.1 to 39.0, do overlap here; only the rates are apart,
    // so it is the quality delta that has a reason.
    EXPECT_NE(BjontegaardDelta(Scaled(Anchor, 1, 0), Scaled(Anchor, 100, 0.5), BdMethod::Pchip).qualityReason.find("rates of the set and of the anchor do not overlap"),
              std::string::npos);
}

} // namespace
} // namespace kalvimo
