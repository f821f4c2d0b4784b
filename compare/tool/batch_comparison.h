// kalvimo-compare's comparison: encodings of one source compared with it,
// over whole frames of any size, with the window's measures, rounding and
// number format. Every encoding that is ranked is measured over the same
// source frames.
#pragma once

#include "frame_measures.h"
#include "offset_finder.h"
#include "run_totals.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvimo::batch {

// Exit codes.
inline constexpr int ExitDone = 0;
inline constexpr int ExitUnreadableClip = 1; // a clip could not be read, or not compared (frame sizes differ or change)
inline constexpr int ExitBadArguments = 2;   // the command line, an output path refused, a pair outside a clip without --skip-missing
inline constexpr int ExitIncomplete = 3;     // an encoding had no frame pair to compare, so it was not ranked
inline constexpr int ExitOutputFailed = 4;   // an output file could not be written (a file of that name before stays as it was)

struct Options {
    std::string source;
    std::vector<std::string> encodings;
    std::optional<std::int64_t> start, step, count, dist;
    bool distAuto = false;    // --dist auto: each encoding at the offset its pictures match best
    bool frames = false;      // a row per pair on stdout
    bool skipMissing = false; // skip pairs outside a clip instead of stopping
    bool verbose = false;     // decoding counts on stderr
    bool help = false;
    std::optional<std::string> csvFile, jsonFile;
};

// A mistake in the command line or an output path, with the message to show
// (exit code 2).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One compared pair: frame numbers in the source and in the encoding.
struct PairResult {
    std::int64_t sourceFrame;
    std::int64_t encodedFrame;
    FrameResult result;
};

struct EncodingResult {
    std::string file;
    std::int64_t frameCount = -1; // -1: not read to its end
    // The pairs measured: for a ranked encoding, those of the source frames
    // that every ranked encoding has.
    std::vector<PairResult> pairs;
    RunTotals totals; // averages and maxima over pairs
    std::int64_t framesDecoded = 0;
    // The offset along the clip that the pictures suggest, stretch by
    // stretch; with --dist auto, the offsets the pairs were compared at.
    std::vector<OffsetStretch> offsets;
    bool offsetFound = false; // --dist auto found a clear match (else it compared at 0)
    bool ranked = false;      // false: no frame pair could be compared
};

struct BatchResult {
    std::string source;
    std::int64_t sourceFrameCount = -1;
    std::int64_t sourceFramesDecoded = 0;
    std::int64_t start = 0, step = 1, dist = 0;
    std::optional<std::int64_t> count;
    bool distAuto = false;
    OffsetRange searched;  // the offsets the search looked at
    std::int64_t skipped = 0; // sampled pairs compared for no encoding: a frame outside a clip
    std::vector<EncodingResult> encodings;
    std::vector<std::string> warnings; // for stderr, each a sentence or two
};

// A failure to read or use a clip (exit code 1), or pairs outside a clip
// (exit code 2), with the message to show.
class BatchError : public std::runtime_error {
public:
    BatchError(int exitCode, const std::string& message) : std::runtime_error(message), exitCode(exitCode) {}
    int exitCode;
};

// Decodes the source once and every encoding alongside it (twice with
// --dist auto). progress, when given, is told the number of source frames
// done. Throws BatchError.
BatchResult Compare(const Options& options, const std::function<void(std::int64_t)>& progress = {});

// The ranked encodings, closest to the source (smallest generalized
// average) first.
std::vector<const EncodingResult*> Ranking(const BatchResult& result);

// A path's file name, for messages; the path itself when it has none.
std::string FileNameOf(const std::string& path);

} // namespace kalvimo::batch
