// The measures kalvimo-compare gives, each declared once: what it computes
// on a pair, how it is pooled over an encoding's pairs, how it ranks, and
// what every output (the table, the CSV, the JSON, the report, the help)
// calls and shows it. The writers and the comparison only read this table,
// so a new measure is its own file and an entry here.
#pragma once

#include "executor.h"
#include "frame_measures.h"
#include "quality_measures.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kalvimo::batch {

// How a measure's values are written.
enum class Format {
    Kalvimo,        // the window's number format with "." (the value is cut to four decimals already)
    KalvimoPercent, // the same; "%" follows it in the table and the report
    Quality,        // six decimals as FFmpeg prints them, "inf" for +infinity; NaN is a value not computed
};

// A value the measure gives for every pair: a CSV column and a key of the
// JSON's frames; one without a key is kept for pooling only.
struct PairColumn {
    const char* key = nullptr;
    const char* frameHeading = nullptr; // its column in the table's rows per pair (--frames); nullptr: none
    Format format = Format::Quality;
    // The name the VMAF library's JSON log gives the value, for a measure
    // computed as that library computes it: the JSON's "vmaf_log" object
    // lists it under that name, pooled as the library pools it (the
    // measure's statistics of groups "mean", "harmonic_mean", "min" and
    // "max" under the column's key). nullptr: not in that log.
    const char* logName = nullptr;
};

// A value pooled over an encoding's pairs. It lies in the table's block of
// the measure at (row, column), in the JSON's object group under key, in the
// CSV's row named group under the column key (when the CSV has that row and
// column), and in the report's ranking under reportHeading.
struct Statistic {
    const char* row = nullptr;           // "generalized", "PSNR Y"
    const char* column = nullptr;        // "average", "maximum", "worst"
    const char* group = nullptr;         // "average", "maximum", "worst"
    const char* key = nullptr;           // "generalized", "psnr_avg"
    const char* reportHeading = nullptr; // "generalized", "max", "PSNR dB"; nullptr: not in the report's ranking
    Format format = Format::Quality;
};

// A quality a rate–quality curve can plot: one of the measure's statistics,
// named for --bd-quality. The deltas list every quality of the pooling of
// the one the curves use.
struct BdQuality {
    const char* name;      // --bd-quality NAME: "psnr-y"
    const char* label;     // in the outputs: "PSNR Y"
    std::size_t statistic; // of the measure's statistics
    const char* pooling;   // "pooled", "frame mean", "harmonic mean": a family of qualities
};

// A plot of one column over the source frames in the report.
struct PlotOf {
    const char* title;
    const char* axis;
    std::size_t column;
    bool fromZero; // the axis starts at 0, else just below the smallest value
};

// A value in the caption of a worst pair in the report: "PSNR 31.2 dB".
struct CaptionPart {
    const char* label;
    std::size_t column;
    const char* unit; // after the number: "%", " dB", ""
};

// One encoding's pairs measured in order. Values may come later than their
// pair (a measure that looks at the next pair): Add and End write each
// finished pair's values through the sink, by the pair's place in the order
// of Add (from 0).
class PairSink {
public:
    virtual double* Slots(std::size_t pair) = 0;

protected:
    ~PairSink() = default;
};

class Measurer {
public:
    virtual ~Measurer() = default;
    // For a measure that reads the source frames beside its pairs': every
    // source frame the comparison reads (a pair's, or one next to a pair's),
    // numbered in the source and in increasing order, before the pairs on it,
    // at the depth the encoding's pairs are compared at.
    virtual void SourceFrame(std::int64_t /*frame*/, const YuvView& /*planes*/, PairSink&) {}
    // rgb: the pair as 32-bit RGB pictures, the encoded one band by band
    // (a large one is converted only as its bands are read); yuv: its
    // decoded planes, when the measure works on them (both of the same sizes
    // and depths: the shallower widened to the deeper's).
    virtual void Add(const FrameView& rgbA, const PictureRows& rgbB, const YuvView* yuvA, const YuvView* yuvB, PairSink& sink) = 0;
    virtual void End(PairSink&) {}
};

class MeasureLayout;

// What the options of a run say of its measures.
struct MeasureSettings {
    // CAMBI's encode: its width and height (0: the picture's) and bit depth
    // (0: the picture's), the library's enc_width, enc_height, enc_bitdepth.
    int cambiEncodeWidth = 0, cambiEncodeHeight = 0, cambiEncodeDepth = 0;
};

// What a measure's Measurer for one encoding is made with: the executor, whose
// threads a measurer that works on threads of its own takes (it outlives the
// measurer); the run's layout; objects the encoding's measurers share, by
// name (the VMAF models, scored from one pass over the pictures); and the
// run's settings of the measures. The encoding's measurers are called in the
// layout's order, each call of one kind (SourceFrame, Add, End) for every
// measure before the next.
struct MeasurerContext {
    const Executor& executor;
    const MeasureLayout& layout;
    std::map<std::string, std::shared_ptr<void>>& shared;
    const MeasureSettings& settings;
};

using MeasurerMaker = std::function<std::unique_ptr<Measurer>(const MeasurerContext& context)>;

// A Measurer for a measure whose values depend on their pair alone.
using PairFunction = void (*)(const FrameView& rgbA, const PictureRows& rgbB, const YuvView* yuvA, const YuvView* yuvB, double* slots);
MeasurerMaker PairByPair(PairFunction measure);

// A Measurer for a measure on the decoded planes whose values depend on
// their pair alone, and which may spread one pair's work over the run's
// threads.
using PlanesFunction = std::function<void(const YuvView& reference, const YuvView& distorted, const Executor& executor, double* slots)>;
MeasurerMaker PlanesPairByPair(PlanesFunction measure);

struct Measure {
    const char* name;  // --NAME turns it on (but for the measure always on), --rank-by NAME ranks by it
    const char* title; // in messages: "PSNR"
    bool always;       // Kalvimo's own: always on, on the RGB pictures
    bool planes;       // computed on the decoded Y, U and V planes
    bool neighbours;   // reads the source frames next to each pair's (a motion over time)
    const char* help;  // its --NAME line in the help
    std::vector<PairColumn> columns;
    std::vector<Statistic> statistics;
    std::size_t rankStatistic; // the statistic an encoding is ranked by
    bool largerIsBetter;
    const char* rankingText;   // "PSNR average, largest"
    const char* rankingUnit;   // after the number in the table's ranking: " dB"
    std::vector<BdQuality> bdQualities; // at least one; the first is what the curves use unless --bd-quality says otherwise
    std::vector<PlotOf> plots;
    std::vector<CaptionPart> caption;
    // Why the measure cannot be computed on an encoding whose planes are
    // these (its own limits; planes that differ from the source's are the
    // comparison's concern), or nothing.
    std::optional<std::string> (*problem)(const YuvView& planes);
    MeasurerMaker start;
    // The statistics of an encoding from its pairs' slots (every pair has
    // all of them; none is NaN).
    std::function<std::vector<double>(const std::vector<const double*>& pairs)> pool;
    // Another measure whose log names are this one's (two settings of one
    // library measure): the two cannot be on at once. nullptr: none.
    const char* sameLogAs = nullptr;
};

// A value of a measure computed as the VMAF library computes it, pooled as
// the library pools it: four statistics per column, the mean, the harmonic
// mean n / sum(1 / (v + 1)) - 1, the minimum and the maximum, summed in
// pair order in doubles as the library sums them.
struct LibraryColumn {
    const char* key;     // the CSV's and the JSON's key
    const char* logName; // the library's name for it
    const char* row;     // the table's row: "CIEDE2000"
};

// Why the VMAF library cannot take picture's planes as they are laid out,
// or nothing: it knows 4:2:0, 4:2:2 and 4:4:4 (chroma of the luma's size, or
// half of it rounded up as decoders give it, across or across and down).
std::optional<std::string> LibraryLayoutProblem(const YuvView& picture);

// The pair columns and statistics of a measure whose first columns.size()
// slots are these values (further slots may follow, kept for pooling), the
// statistics in the order LibraryPool gives them; reportHeading names the
// first column's mean in the report's ranking.
std::vector<PairColumn> LibraryPairColumns(const std::vector<LibraryColumn>& columns, std::size_t hiddenSlots = 0);
std::vector<Statistic> LibraryStatistics(const std::vector<LibraryColumn>& columns, const char* reportHeading);
// The pooled values LibraryStatistics names, from each pair's first count slots.
std::vector<double> LibraryPool(const std::vector<const double*>& pairs, std::size_t count);

// Every measure, Kalvimo's first; the outputs list them in this order.
const std::vector<Measure>& Measures();

// The measure called name, or nullptr.
const Measure* FindMeasure(const std::string& name);

// The quality called name (--bd-quality), with its measure; nullptrs if none.
std::pair<const Measure*, const BdQuality*> FindBdQuality(const std::string& name);

// The codec groups' test conditions: the measures each names, in the order
// they are turned on, and as text for the help.
enum class CtcSet { Aom, Netflix };
std::vector<std::string> CtcMeasures(CtcSet set);
std::string CtcMeasuresText(CtcSet set);

// The measure that computes the VMAF model of the VMAF library's name
// ("vmaf_v0.6.1neg"), or nullptr.
const char* VmafModelMeasure(const std::string& model);

// Kalvimo's measures, whose generalized value (their first column) is the
// default ranking.
inline constexpr const char* GeneralizedMeasure = "generalized";

// The column of m's pair values that its ranking statistic pools (the one
// of the same key): what picks an encoding's worst pairs when m ranks.
std::size_t RankColumn(const Measure& m);

// "Y 12 x 12, U and V 6 x 6, 8 bits", for messages.
std::string PlanesText(const YuvView& planes);

// Where the measures of a run keep their values: the measures turned on, in
// the table's order, each pair's slots one after another.
class MeasureLayout {
public:
    explicit MeasureLayout(const std::vector<std::string>& turnedOn = {});
    const std::vector<const Measure*>& On() const { return m_on; }
    bool IsOn(const Measure& m) const;
    // The first slot of m's values in a pair, and their count for a pair.
    std::size_t Offset(const Measure& m) const;
    std::size_t PairSlots() const { return m_slots; }
    // The first of m's statistics in an encoding's, and their count.
    std::size_t StatisticOffset(const Measure& m) const;
    std::size_t StatisticSlots() const { return m_statistics; }

private:
    std::vector<const Measure*> m_on;
    std::vector<std::size_t> m_offsets, m_statisticOffsets;
    std::size_t m_slots = 0, m_statistics = 0;
};

} // namespace kalvimo::batch
