// kalvimo-compare's comparison: encodings of one source compared with it,
// over whole frames of any size, with the window's measures, rounding and
// number format. Every encoding that is ranked is measured over the same
// source frames.
#pragma once

#include "comparison_options.h"
#include "errors.h"
#include "result.h"

#include <cstdint>
#include <functional>

namespace kalvimo::batch {

// Decodes the source once and every encoding alongside it (twice with
// --dist auto). progress, when given, is told the number of source frames
// done. Throws BatchError.
BatchResult Compare(const ComparisonOptions& options, const std::function<void(std::int64_t)>& progress = {});

} // namespace kalvimo::batch
