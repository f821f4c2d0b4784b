/*
 * Feeds hand-made and measured frame results through the run's accumulator and checks sums,
 * averages and maxima as formatted text. A run adds its frames one by one and is averaged once at
 * the end; averaging rewrites the sums and leaves the maxima as they were.
 */
#include "frame_fixture.h"
#include "number_format.h"
#include "run_totals.h"

#include <gtest/gtest.h>

namespace kalvimo::test {
namespace {

// One frame pair that differs in a single pixel, blue 255 against red 100:
// 99.999, 0.0061, 620.1577, 0, 0, 0.0015.
FrameResult OnePixelFrame()
{
    Picture a(FrameWidth, FrameHeight, 0), b(FrameWidth, FrameHeight, 0);
    a.at(10, 10) = Rgb(0, 0, 255);
    b.at(10, 10) = Rgb(100, 0, 0);
    return CompareFrame(a.view(), b.view());
}

// Fields are all strings, so the initialisers in Text and in the tests must keep this order: a
// swapped pair still compiles.
struct TotalsText {
    std::string sumCoinc, sumRgb, sumBright, sumGeneral, maxCoinc, maxRgb, maxBright, maxGeneral;
    bool operator==(const TotalsText&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TotalsText.
void PrintTo(const TotalsText& t, std::ostream* os)
{
    *os << "sums " << t.sumCoinc << " " << t.sumRgb << " " << t.sumBright << " " << t.sumGeneral << ", maxima " << t.maxCoinc
        << " " << t.maxRgb << " " << t.maxBright << " " << t.maxGeneral;
}

TotalsText Text(const RunTotals& t)
{
    const auto f = [](double v) { return FormatNumber(v, "."); };
    return {f(t.sumCoinc), f(t.sumRgb), f(t.sumBright), f(t.sumGeneral), f(t.maxCoinc), f(t.maxRgb), f(t.maxBright), f(t.maxGeneral)};
}

RunTotals RunOf(const FrameResult& frame, int count)
{
    RunTotals totals;
    for (int i = 0; i < count; ++i)
        AddToTotals(totals, frame);
    // Runs even for a count of 0, which must give zeros and not the NaN of 0 / 0.
    AverageTotals(totals, count);
    return totals;
}

TEST(RunTotals, AveragesAreCutAgainAndMaximaAreOverFrameMeans)
{
    const FrameResult frame = OnePixelFrame();
    // One frame: the second cut takes one more unit off the coincidence.
    EXPECT_EQ(Text(RunOf(frame, 1)), (TotalsText{"99.9989", "0.0061", "0", "0.0015", "99.999", "0.0061", "0", "0.0015"}));
    // Over 20 equal frames the RGB mean is cut from 0.0061 to 0.006, while its maximum keeps
    // 0.0061.
    EXPECT_EQ(Text(RunOf(frame, 20)), (TotalsText{"99.999", "0.006", "0", "0.0015", "99.999", "0.0061", "0", "0.0015"}));
}

TEST(RunTotals, MaximaMoveOnlyToGreaterValues)
{
    RunTotals totals;
    AddToTotals(totals, FrameResult{50, 2, 900, 3, 800, 2.75});
    // Lower in the first two totals and higher in the others, so the maxima mix both frames: 50
    // and 2 stay, 4 and 3.25 replace 3 and 2.75.
    AddToTotals(totals, FrameResult{40, 1, 1000, 4, 1000, 3.25});
    EXPECT_EQ(Text(totals), (TotalsText{"90", "3", "7", "6", "50", "2", "4", "3.25"}));
}

TEST(RunTotals, NoFramesLeaveTheTotalsAtZero)
{
    EXPECT_EQ(Text(RunOf(OnePixelFrame(), 0)), (TotalsText{"0", "0", "0", "0", "0", "0", "0", "0"}));
}

} // namespace
} // namespace kalvimo::test
