#include "frame_fixture.h"
#include "frame_measures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kalvimo::test {
namespace {

double X87StoredSum(double a, double b)
{
    volatile long double sum = static_cast<long double>(a) + static_cast<long double>(b);
    return static_cast<double>(sum);
}

TEST(ExtendedThenDoubleSum, MidpointCasesWhereDoubleRoundingMovesTheResult)
{
    // a has an odd significand near 2^23 (one unit = 2^-29); b sits just off
    // half a unit, within half a unit of the extended format (2^-41).
    const double unit = std::ldexp(1.0, -29);
    const double oddA = std::ldexp(1.0, 23) + 3 * unit;
    const double evenA = std::ldexp(1.0, 23) + 4 * unit;
    const double nearHalf[] = {
        unit / 2 - std::ldexp(1.0, -43), unit / 2 + std::ldexp(1.0, -43), unit / 2 - std::ldexp(1.0, -41),
        unit / 2 + std::ldexp(1.0, -41), unit / 2 - std::ldexp(1.0, -40), unit / 2, unit / 2 - std::ldexp(1.0, -80),
    };
    for (double a : {oddA, evenA}) {
        for (double frac : nearHalf) {
            for (double whole : {0.0, 1.0, 300.0}) {
                const double b = whole + frac;
                SCOPED_TRACE(testing::Message() << "a=" << a << " b=" << b);
                EXPECT_PRED2(SameBits, detail::ExtendedThenDoubleSum(a, b), X87StoredSum(a, b));
            }
        }
    }
    // At least one of these differs from a plain double addition, or the test aims at nothing.
    const double b = unit / 2 - std::ldexp(1.0, -43);
    EXPECT_FALSE(SameBits(oddA + b, X87StoredSum(oddA, b)));
}

TEST(ExtendedThenDoubleSum, LongRunningSumsMatchTheX87)
{
    // Running sums of colour distances as the pixel pass forms them, through
    // several binades, compared step by step.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::uint32_t> squared(1, detail::MaxSquaredDistance);
    std::uniform_int_distribution<std::uint32_t> small(1, 30);
    long moved = 0;
    for (int run = 0; run < 4; ++run) {
        double fast = 0, x87 = 0;
        for (int i = 0; i < 400000; ++i) {
            const double d = detail::StoredDistance(run % 2 ? small(rng) : squared(rng));
            const double plain = fast + d;
            fast = detail::ExtendedThenDoubleSum(fast, d);
            x87 = X87StoredSum(x87, d);
            moved += !SameBits(plain, fast);
            ASSERT_PRED2(SameBits, fast, x87) << "run " << run << ", step " << i;
        }
    }
    EXPECT_GT(moved, 0) << "no step exercised the double-rounding correction";
}

} // namespace
} // namespace kalvimo::test
