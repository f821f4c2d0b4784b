// kalvimo-compare: compares encodings of one source with it, over whole
// frames of any size, with the window's measures, rounding and number format.
#pragma once

#include "frame_measures.h"
#include "offset_finder.h"
#include "run_totals.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvimo::batch {

// Exit codes.
inline constexpr int ExitDone = 0;
inline constexpr int ExitUnreadableClip = 1; // a clip could not be read, or not compared (sizes differ)
inline constexpr int ExitBadArguments = 2;   // including pairs outside a clip without --skip-missing

struct Options {
    std::string source;
    std::vector<std::string> encodings;
    std::optional<std::int64_t> start, step, count, dist;
    bool distAuto = false;    // --dist auto: each encoding at the offset its pictures match best
    bool frames = false;      // a row per pair on stdout
    bool skipMissing = false; // skip pairs outside a clip instead of stopping
    bool verbose = false;     // decoding counts on stderr
    bool help = false;
    std::string csvFile, jsonFile;
};

// A mistake in the command line, with the message to show.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError.
Options ParseArguments(const std::vector<std::string>& arguments);

std::string HelpText();

// One compared pair: frame numbers in the source and in the encoding.
struct PairResult {
    std::int64_t sourceFrame;
    std::int64_t encodedFrame;
    FrameResult result;
};

struct EncodingResult {
    std::string file;
    std::int64_t frameCount = -1; // -1: not read to its end
    std::vector<PairResult> pairs;
    std::int64_t skipped = 0;
    RunTotals totals; // averages and maxima over the compared pairs
    std::int64_t framesDecoded = 0;
    // The offset along the clip that the pictures suggest, stretch by
    // stretch; with --dist auto, the offsets the pairs were compared at.
    std::vector<OffsetStretch> offsets;
    bool offsetFound = false; // --dist auto found a clear match (else it compared at 0)
};

struct BatchResult {
    std::string source;
    std::int64_t sourceFrameCount = -1;
    std::int64_t sourceFramesDecoded = 0;
    std::int64_t start = 0, step = 1, dist = 0;
    std::optional<std::int64_t> count;
    bool distAuto = false;
    OffsetRange searched; // the offsets the search looked at
    std::vector<EncodingResult> encodings;
    std::vector<std::string> warnings; // for stderr, each one sentence
};

// A failure to read or use a clip (exit code 1), or pairs outside a clip
// (exit code 2), with the message to show.
class BatchError : public std::runtime_error {
public:
    BatchError(int exitCode, const std::string& message) : std::runtime_error(message), exitCode(exitCode) {}
    int exitCode;
};

// Decodes the source once and every encoding alongside it. progress, when
// given, is told the number of source frames done. Throws BatchError.
BatchResult Compare(const Options& options, const std::function<void(std::int64_t)>& progress = {});

// The encodings, closest to the source (smallest generalized average) first.
std::vector<const EncodingResult*> Ranking(const BatchResult& result);

void WriteTable(std::ostream& out, const BatchResult& result, bool withFrames);
void WriteCsv(std::ostream& out, const BatchResult& result);
void WriteJson(std::ostream& out, const BatchResult& result);

// The whole program; returns the exit code.
int Main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool progressOnTerminal);

} // namespace kalvimo::batch
