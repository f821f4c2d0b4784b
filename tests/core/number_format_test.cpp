/*
 * Checks the text FormatNumber gives for a double, with the decimal separator chosen by the
 * caller.
 */
#include "number_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace kalvimo {
namespace {

TEST(FormatNumber, GeneralFormatWithFifteenDigits)
{
    // The exponent form starts where fifteen digits no longer hold the whole part: 999999999999999
    // still fits, 1E15 does not. At the small end 0.00001 stays fixed and 0.0000015 switches.
    const struct {
        double value;
        const char* point;
        const char* comma;
    } cases[] = {
        {0, "0", "0"},
        {100, "100", "100"},
        {1000, "1000", "1000"},
        {12.3456, "12.3456", "12,3456"},
        {0.0015, "0.0015", "0,0015"},
        {99.9989, "99.9989", "99,9989"},
        {0.1 + 0.2, "0.3", "0,3"},                    // 0.30000000000000004 at 17 digits
        {2.0 / 3, "0.666666666666667", "0,666666666666667"},
        {123456.789, "123456.789", "123456,789"},     // no grouping
        {-2.5, "-2.5", "-2,5"},
        {0.00001, "0.00001", "0,00001"},              // the last fixed-point value
        {0.0000015, "1.5E-6", "1,5E-6"},
        {1e15, "1E15", "1E15"},
        {999999999999999.0, "999999999999999", "999999999999999"},
        {std::numeric_limits<double>::infinity(), "INF", "INF"},
    };
    // Texts without a fraction, such as 1E15 and INF, must come out alike for both separators.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        EXPECT_EQ(FormatNumber(c.value, "."), c.point);
        EXPECT_EQ(FormatNumber(c.value, ","), c.comma);
    }
}

} // namespace
} // namespace kalvimo
