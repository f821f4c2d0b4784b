// The comparison run behind "Сравнить".
#pragma once

#include "core/run_totals.h"

namespace kalvimo {

// The sums and maxima of the current or last run; zero at start.
extern RunTotals runTotals;

} // namespace kalvimo
