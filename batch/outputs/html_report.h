// kalvimo-compare's report: one HTML file that needs no network, and no
// script to read (small inline ones hide and show the lines of the
// per-frame plots and run the worst pairs' viewer). The clips and options;
// without sets, the ranking with every measure's average and extreme; with
// sets, each set's encodings in the order of their rates with their
// qualities, the deltas, and the curves the deltas fit; plots of every pair
// per measure (inline SVG, a line per encoding, each pair marked by its
// encoded frame's type), with the bits of each encoded frame, per set; and
// each encoding's worst pairs (worst_viewer.h: previews in the page, the
// full-size pictures in a folder beside it).
#pragma once

#include "errors.h"
#include "path_text.h"
#include "result.h"

#include <iosfwd>
#include <string>

namespace kalvimo::batch {

class ReportPictures;

// pictures: the worst pairs' pictures, or nullptr for captions alone.
void WriteReport(std::ostream& out, const BatchResult& result, const ReportPictures* pictures = nullptr);

// The parts of a report other pages are made of: the head (with the styles)
// up to the opened body, and the sets' tables, deltas and curves of a
// result that has sets, under headings of the given level.
void WriteReportHead(std::ostream& out, const std::string& title);
void WriteSetsSection(std::ostream& out, const BatchResult& result, int level = 3);

} // namespace kalvimo::batch
