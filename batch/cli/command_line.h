// kalvimo-compare as a program: its command line, help and exit codes.
#pragma once

#include "batch_comparison.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace kalvimo::batch {

// Throws UsageError.
Options ParseArguments(const std::vector<std::string>& arguments);

std::string HelpText();

// The whole program; returns the exit code. A closed standard output (a
// pipe whose reader has gone) ends the table quietly; the files are still
// written.
int Main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool progressOnTerminal);

} // namespace kalvimo::batch
