// kalvimo-compare's report: one HTML file that needs no network, and no
// script to read (a small inline one only hides and shows the lines of the
// per-frame plots). The clips and options; without sets, the ranking with
// every measure's average and extreme; with sets, each set's encodings in
// the order of their rates with their qualities, the deltas, and the
// curves the deltas fit; plots of every pair per measure (inline SVG, a
// line per encoding, each pair marked by its encoded frame's type), with
// the bits of each encoded frame, per set; and each encoding's worst pairs
// as pictures (embedded PNG): source frame, encoded frame and where they
// differ.
#pragma once

#include "errors.h"
#include "path_text.h"
#include "result.h"

#include <iosfwd>
#include <string>

namespace kalvimo::batch {

void WriteReport(std::ostream& out, const BatchResult& result);

// The parts of a report other pages are made of: the head (with the styles)
// up to the opened body, and the sets' tables, deltas and curves of a
// result that has sets, under headings of the given level.
void WriteReportHead(std::ostream& out, const std::string& title);
void WriteSetsSection(std::ostream& out, const BatchResult& result, int level = 3);

} // namespace kalvimo::batch
