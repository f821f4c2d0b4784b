// What a comparison found: per encoding its pairs, the measures' values
// and statistics, its worst pairs and cost; the warnings as events that
// each writer words; the sets' deltas. The writers read this alone.
#pragma once

#include "bd_rate.h"
#include "measures.h"
#include "offset_finder.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kalvimo::batch {

// One compared pair: frame numbers in the source and in the encoding, and
// the values of the measures turned on, laid out as the run's MeasureLayout
// says (NaN where a measure could not be computed for the pair); and the
// encoded frame as its decoder gave it: its picture type (media::CodedFrame's
// letters) and the bits of the packet it came in (-1: unknown).
struct PairResult {
    std::int64_t sourceFrame;
    std::int64_t encodedFrame;
    std::vector<double> values;
    char encodedType = '?';
    std::int64_t encodedBits = -1;
    // The fingerprints of the two pictures measured, as decoded
    // (media::FrameStream::Fingerprint): a frame decoded again to be shown
    // is checked against them.
    std::uint64_t sourcePrint = 0, encodedPrint = 0;
};

// A picture for the report: 8-bit RGB, three bytes a pixel, rows packed.
struct Rgb24Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

struct EncodingResult {
    std::string file;
    std::int64_t frameCount = -1; // -1: not read to its end
    // The pairs measured: for a ranked encoding, those of the source frames
    // that every ranked encoding has.
    std::vector<PairResult> pairs;
    // Each measure's statistics over the pairs, laid out as the run's
    // MeasureLayout says; NaN where a measure lacks a value for some pair.
    std::vector<double> statistics;
    std::vector<bool> measured; // per measure turned on: some pair has its values
    std::int64_t framesDecoded = 0;
    // The offset along the clip that the pictures suggest, stretch by
    // stretch; with --dist auto, the offsets the pairs were compared at.
    std::vector<OffsetStretch> offsets;
    bool offsetFound = false; // --dist auto found a clear match (else it compared at 0)
    bool ranked = false;      // false: no frame pair could be compared
    // Its ranked pairs that differ most by the measure that ranks (WorstPairs), the worst first.
    std::vector<PairResult> worst;
    std::string stream;                   // what the file is: codec and container
    std::string set;                      // the --set it belongs to; empty: none
    // What the encoding costs. The bit rate is the video stream's packets'
    // bits over the stream's duration (media::VideoBits); the bits per pixel
    // are that rate spread over the pixels of the frames it shows: bit rate
    // / (width x height x frames per second), at the compared frames' size.
    // -1 or NaN where unknown.
    std::int64_t fileBytes = -1, videoBytes = -1;
    double durationSeconds = std::numeric_limits<double>::quiet_NaN();
    double bitrateKbps = std::numeric_limits<double>::quiet_NaN();
    double bitsPerPixel = std::numeric_limits<double>::quiet_NaN();
};

// One set against the anchor on one measure: the Bjøntegaard deltas of
// their curves, each encoding's rate against the measure's ranking
// statistic (negated for a measure where smaller is better).
struct SetDelta {
    std::string set, anchor;
    const Measure* measure;
    const BdQuality* quality; // one of measure's
    BdDelta delta;
};

// What the comparison tells beside its numbers, as events that each writer
// words (WarningText); file names are as the user gave them.
namespace warning {
struct ColoursDiffer { std::string file, colours, source, sourceColours; };
struct RateDiffers { std::string file; double rate, sourceRate; };
struct Damaged { std::string file; std::int64_t packets, pictures, errors; };
struct ReadingStopped { std::string file, error; };
struct OffsetChanges { std::string file; std::vector<OffsetStretch> stretches; };
struct BetterOffset { std::string file; std::int64_t dist; OffsetStretch found; };
struct NotComputed { std::string file; std::vector<std::string> measures; std::string reason; }; // on this encoding at all
struct NotPooled { std::string file, measure; };                                                  // some pairs lack the measure
struct DepthWidened { std::string file; std::vector<std::string> measures; std::int64_t depth, sourceDepth; }; // compared at the deeper of the depths
struct NoPairs { std::string file; bool sampled; };
struct NoDelta { std::string set, anchor, measure, missing, reason; }; // missing: "BD-rate", "BD-quality" or both, which cannot be given
struct LengthDiffers { std::string file; std::int64_t frames, sourceFrames, firstPair, lastPair, pairs; };
struct SampledCurves { std::int64_t start, step, count; }; // count -1: to the end
} // namespace warning
using Warning = std::variant<warning::ColoursDiffer, warning::RateDiffers, warning::Damaged, warning::ReadingStopped, warning::OffsetChanges,
                             warning::BetterOffset, warning::NotComputed, warning::NotPooled, warning::NoPairs, warning::LengthDiffers,
                             warning::NoDelta, warning::SampledCurves, warning::DepthWidened>;

struct BatchResult {
    std::string source;
    std::int64_t sourceFrameCount = -1;
    std::int64_t sourceFramesDecoded = 0;
    std::int64_t start = 0, step = 1, dist = 0;
    std::optional<std::int64_t> count;
    bool distAuto = false;
    OffsetRange searched;  // the offsets the search looked at
    std::int64_t skipped = 0; // sampled pairs compared for no encoding: a frame outside a clip
    MeasureLayout layout; // the measures turned on, and where their values lie
    std::string rankBy = GeneralizedMeasure;
    int sourceWidth = 0, sourceHeight = 0;
    std::string sourceStream; // codec and container
    std::vector<EncodingResult> encodings;
    std::vector<Warning> warnings;
    std::vector<std::string> sets; // the sets' names, the anchor first; empty without --set
    BdMethod bdMethod = BdMethod::Pchip;
    std::vector<std::string> bdQualities; // as asked (--bd-quality)
    // Per set but the anchor, per measure turned on: the quality its curves
    // use first, then the others of that pooling.
    std::vector<SetDelta> deltas;
};

// The ranked encodings, closest to the source first by what result ranks
// by; an encoding without that measure comes last.
std::vector<const EncodingResult*> Ranking(const BatchResult& result);

// At most `count` of e's pairs that differ most by the measure result ranks
// by, the worst first: by the pair value its ranking statistic pools
// (RankColumn), the largest where smaller is better, the smallest where
// larger is; an earlier pair first among equal ones. A pair without that
// value is none of them.
std::vector<PairResult> WorstPairs(const BatchResult& result, const EncodingResult& e, int count);

// A value of a pair, or a statistic of an encoding, of measure m.
double PairValue(const BatchResult& result, const PairResult& pair, const Measure& m, std::size_t column);
double StatisticOf(const BatchResult& result, const EncodingResult& e, const Measure& m, std::size_t statistic);
// Whether some pair of e has m's values.
bool Measured(const BatchResult& result, const EncodingResult& e, const Measure& m);

} // namespace kalvimo::batch
