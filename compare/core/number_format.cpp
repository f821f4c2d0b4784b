/*
 * Lets std::to_chars round the value to 15 significant digits in scientific form, then splits that
 * text into sign, digits and exponent and lays the digits out again in fixed-point or exponent
 * notation.
 */
#include "number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace kalvimo {

std::string FormatNumber(double value, std::string_view decimalSymbol)
{
    // NaN and infinities must leave early: their to_chars text has no 'e' for the split below to
    // find.
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Negative zero compares equal too, so it never prints as "-0".
    if (value == 0)
        return "0";

    constexpr int significantDigits = 15;
    // d.dddddddddddddde±XX: std::to_chars rounds correctly and ignores the C locale.
    char buffer[64];
    // The precision counts digits after the point, hence one less. Rounding may carry into the
    // exponent, so the notation below follows the rounded value.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific,
                                         significantDigits - 1);
    const std::string_view text(buffer, ec == std::errc{} ? static_cast<std::size_t>(end - buffer) : 0);

    std::string result;
    std::size_t pos = 0;
    if (text[0] == '-') {
        result += '-';
        pos = 1;
    }
    const std::size_t exponentAt = text.find('e');
    std::string digits;
    for (std::size_t i = pos; i < exponentAt; ++i)
        if (text[i] != '.')
            digits += text[i];
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int exponent = std::atoi(std::string(text.substr(exponentAt + 1)).c_str());

    const auto appendFraction = [&](std::string_view fraction) {
        if (!fraction.empty()) {
            result += decimalSymbol;
            result += fraction;
        }
    };

    if (exponent < -5 || exponent >= significantDigits) {
        result += digits[0];
        appendFraction(std::string_view(digits).substr(1));
        result += 'E';
        result += std::to_string(exponent);
    } else if (exponent >= 0) {
        const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        // 1500 has digits "15" and exponent 3: four integer digits, so two stripped zeros come
        // back.
        if (digits.size() <= integerDigits) {
            result += digits;
            result.append(integerDigits - digits.size(), '0');
        } else {
            result += std::string_view(digits).substr(0, integerDigits);
            appendFraction(std::string_view(digits).substr(integerDigits));
        }
    } else {
        result += '0';
        result += decimalSymbol;
        // 0.00123 has digits "123" and exponent -3, so two zeros precede them.
        result.append(static_cast<std::size_t>(-exponent - 1), '0');
        result += digits;
    }
    return result;
}

} // namespace kalvimo
