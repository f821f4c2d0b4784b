#include "frame_fixture.h"
#include "frame_measures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>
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

// The passes sum whole chunks of distances at once, in integers where they
// can; the result must be the x87 one after every chunk, also where an
// addition lands exactly between two doubles and where the sum crosses a
// power of two.
TEST(SumDistances, ChunksMatchTheX87StepByStep)
{
    std::mt19937_64 rng(23);
    std::uniform_int_distribution<std::uint32_t> anyDistance(1, detail::MaxSquaredDistance), smallDistance(1, 8);
    const auto tieFor = [](double sum, double whole) {
        // whole + half a unit in the last place of sum: every addition is a tie.
        int exponent = 0;
        std::frexp(sum, &exponent);
        return whole + std::ldexp(0.5, exponent - 53);
    };
    const struct {
        const char* name;
        double start;
        std::function<double(double)> next; // the next distance, given the running sum
    } cases[] = {
        {"colour distances from zero", 0, [&](double) { return detail::StoredDistance(anyDistance(rng)); }},
        {"small distances from zero", 0, [&](double) { return detail::StoredDistance(smallDistance(rng)); }},
        {"zeros among them", 5000, [&](double) { return rng() % 3 ? 0.0 : detail::StoredDistance(anyDistance(rng)); }},
        {"every addition a tie", 3e6, [&](double sum) { return tieFor(sum, static_cast<double>(rng() % 400 + 1)); }},
        {"ties now and then", 1e5, [&](double sum) { return rng() % 50 ? detail::StoredDistance(anyDistance(rng)) : tieFor(sum, 3); }},
        {"just below a power of two", 0x1p22 - 3000, [&](double) { return detail::StoredDistance(anyDistance(rng)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> distances;
        double x87 = c.start;
        for (int i = 0; i < 60000; ++i) {
            distances.push_back(c.next(x87));
            x87 = X87StoredSum(x87, distances.back());
        }
        for (bool avx2 : {false, true})
            EXPECT_PRED2(SameBits, detail::SumDistances(c.start, distances.data(), distances.size(), avx2), x87) << (avx2 ? "AVX2" : "SSE2");
    }
}

} // namespace
} // namespace kalvimo::test
