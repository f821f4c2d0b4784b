// A comparison run in shares, one process each (--part K/N, on as many
// machines), each writing what it found to a file, and those files joined
// (merge) into what one run over the whole writes.
#pragma once

#include "comparison.h"

#include <string>
#include <vector>

namespace kalvimo::batch {

// What share `share` (from 0) of `shares` of the comparison options asks
// found, as the JSON text of its file: the clips by name, size and
// fingerprint, the options that shape the result, the segments, and each
// compared segment's outcome with every value exact (hexadecimal floats).
std::string ShareJson(const ComparisonOptions& options, int share, int shares, const ShareOutcome& outcome);

// The shares' files joined: the options they were run with (outputs and
// --frames as given in into) and the comparison's result. Throws UsageError
// naming the file when the files are not every share of one comparison,
// each once; BatchError for what the comparison met (a pair outside a
// clip, an unreadable clip).
BatchResult JoinShareFiles(const std::vector<std::string>& files, ComparisonOptions& into);

} // namespace kalvimo::batch
