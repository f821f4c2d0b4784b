// kalvimo-compare's report: one HTML file that needs no network and no
// script to read. The clips and options, the ranking with every measure's
// average and extreme, a plot per measure of every pair (inline SVG, a line
// and points per encoding), and each encoding's worst pairs (worst_viewer.h:
// previews in the page, the full-size pictures in a folder beside it).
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
// up to the opened body, and the sets' deltas and curves of a result that
// has sets.
void WriteReportHead(std::ostream& out, const std::string& title);
void WriteSetsSection(std::ostream& out, const BatchResult& result);

} // namespace kalvimo::batch
