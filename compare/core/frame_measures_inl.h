// Inline part of frame_measures.h: the stored extended-precision sum.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace kalvimo::detail {

// An x87 sum that is stored rounds twice: the exact a + b to 64 significand
// bits, then that to 53. This differs from the single rounding of an SSE
// addition exactly when the first rounding lands on a midpoint between two
// doubles and the tie then goes to the even neighbour, away from the nearer
// one. So: add in doubles (which keeps the running sum in a register and the
// dependency chain one addition long), recover the exact error with TwoSum,
// and move one unit in the rare case (about one addition in 4000 on natural
// frames). The test is branch-free and the move is a predicted-not-taken
// branch, so the check stays off the chain from one pixel to the next.
inline double ExtendedThenDoubleSum(double a, double b)
{
    const double s = a + b;
    const double bVirtual = s - a;
    const double aVirtual = s - bVirtual;
    const double error = (a - aVirtual) + (b - bVirtual); // exact: a + b == s + error

    const std::uint64_t bits = std::bit_cast<std::uint64_t>(s);
    const std::uint64_t exponentField = (bits >> 52) & 0x7ff;
    // Half a unit in the last place of s, and half a unit of the extended
    // format in the same binade (u / 2^12), built from the exponent bits.
    const double halfUlp = std::bit_cast<double>((exponentField - 53) << 52);
    const double halfExtendedUlp = std::bit_cast<double>((exponentField - 64) << 52);
    // Exact by Sterbenz wherever |error| is near halfUlp, the only place it matters.
    const double offMidpoint = std::fabs(error) - halfUlp;
    // Only an odd significand can be pulled to its even neighbour; an exact
    // midpoint was already settled to even by the first addition.
    const bool moves = static_cast<bool>((bits & 1) & static_cast<std::uint64_t>(std::fabs(offMidpoint) <= halfExtendedUlp)
                                         & static_cast<std::uint64_t>(offMidpoint != 0));
    if (__builtin_expect(moves, 0))
        return error > 0 ? s + 2 * halfUlp : s - 2 * halfUlp;
    return s;
}

} // namespace kalvimo::detail
