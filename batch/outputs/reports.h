// What kalvimo-compare writes: the table on standard output, and the CSV and
// JSON files, all with the window's number format.
#pragma once

#include "errors.h"
#include "path_text.h"
#include "result.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kalvimo::batch {

void WriteTable(std::ostream& out, const BatchResult& result, bool withFrames);
void WriteCsv(std::ostream& out, const BatchResult& result);
// Valid JSON (UTF-8) whatever bytes the file names hold.
void WriteJson(std::ostream& out, const BatchResult& result);

// "a, b or c" with last "or"; "a and b" with "and".
std::string ListedWith(const std::vector<std::string>& names, const std::string& last);

// A warning in a sentence or two.
std::string WarningText(const Warning& warning);

// A measure in the window's number format, with "." for the decimals.
std::string NumberText(double value);

// "1 pair", "2 pairs".
std::string Count(std::int64_t n, const char* thing);

// A PSNR (dB) or SSIM value as FFmpeg prints them: six decimals, "inf" for
// identical pictures; empty for NaN, a value not computed.
std::string QualityText(double value);

// A value as a person reads it: Kalvimo's in the window's format (with "%"
// after a share), the others as FFmpeg prints them, missing for NaN.
std::string ShownValue(double value, Format format, const char* missing);

// What the ranking orders by, in words: "generalized average".
std::string RankingMeasure(const std::string& rankBy);

// An encoding's cost in words: "2812345 bytes, video 2249.9 kbit/s over
// 10.000 s, 0.0887 bits per pixel".
std::string CostText(const EncodingResult& e);

// A BD-rate, "-20.00%", and a BD-quality with m's unit, "+0.5000 dB";
// "-" for none.
std::string DeltaPercentText(const std::optional<double>& percent);
std::string DeltaQualityText(const std::optional<double>& quality, const Measure& m);

// A confidence of the offset search, two decimals.
std::string ConfidenceText(double confidence);
// "0 from source frame 0 (confidence 0.85), -1 from source frame 512
// (confidence 0.91)".
std::string StretchesText(const std::vector<OffsetStretch>& stretches);

} // namespace kalvimo::batch
