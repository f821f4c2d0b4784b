// The one text form of every result value the program shows, copies or writes.
#pragma once

#include <string>
#include <string_view>

namespace kalvimo {

// General format with 15 significant digits: the value rounded to 15
// significant digits, written in fixed-point notation with trailing zeros
// (and a bare separator) dropped, no grouping, "-" for negatives. Exponent
// notation ("1.5E-6", "1E15") only below 0.00001 or from 10^15 on, which the
// measures never reach. decimalSymbol is the locale's separator, UTF-8.
// Independent of the C library's locale.
std::string FormatNumber(double value, std::string_view decimalSymbol);

} // namespace kalvimo
