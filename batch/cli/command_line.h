// kalvimo-compare as a program: its command line, help and exit codes.
#pragma once

#include "comparison.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kalvimo::batch {

// The command line: what to compare, and what to write of it.
struct Options {
    ComparisonOptions comparison;
    bool frames = false;  // a row per pair on stdout
    bool verbose = false; // decoding counts on stderr
    bool quiet = false;   // no progress on stderr
    bool help = false;
    bool check = false;   // stop once the arguments and outputs are checked
    std::optional<std::string> csvFile, jsonFile, reportFile;
    std::optional<std::string> worstDir; // the worst pairs' pictures as PNG files
    int worst = 5;                       // worst pairs per encoding in the report
    int share = 0, shares = 0;           // --part K/N: share K - 1 of N, written to jsonFile; 0 shares: the whole
    std::vector<std::string> shareFiles; // merge: the shares' files to join
};

// Throws UsageError.
Options ParseArguments(const std::vector<std::string>& arguments);

std::string HelpText();

// What share k (from 0) of n, of a comparison of `encodings` encodings,
// compared: how the work was shared, so that a part with nothing to
// compare never passes for one that did its share.
std::string ShareText(const ShareOutcome& share, int k, int n, std::size_t encodings);

// The whole program; returns the exit code. A closed standard output (a
// pipe whose reader has gone) ends the table quietly; the files are still
// written. progressOnTerminal: err is a terminal, whose progress line is
// rewritten in place (else progress comes as whole lines).
int Main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool progressOnTerminal);

} // namespace kalvimo::batch
