/*
 * Turns finished comparison results into text: a terminal table, CSV and JSON for one source with
 * its encodings, and the same three forms for a test set of several sources. What appears is
 * driven by the layout of the measures that are on: the writers walk layout.On(), take headings,
 * keys and formats from each measure's columns and statistics, and fetch the numbers through
 * PairValue and StatisticOf. Small helpers above the writers decide how a missing, infinite or
 * unknown value looks in each form. The test-set JSON embeds the single-source JSON whole, so a
 * change to WriteJson shows there too. No state is kept between calls; output goes to the stream
 * the caller hands in.
 */
#include "reports.h"

#include "encoded_text.h"
#include "number_format.h"
#include "rate_curves.h"
#include "test_set_reports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>

namespace kalvimo::batch {
namespace {

// What a change of offset means for the encoding, in words.
std::string ChangeMeaning(std::int64_t before, std::int64_t after)
{
    // The offset is encoded frame minus source frame, so a falling offset means the encoding ran
    // out of frames sooner. From 0 to -2, source frame 100 pairs with encoded frame 98 and the
    // text is "2 frames of the source missing"; from 0 to 3 it is "3 frames repeated or inserted".
    const std::int64_t frames = std::llabs(after - before);
    const std::string count = Count(frames, "frame");
    return after < before ? count + " of the source missing" : count + " repeated or inserted";
}

// Columns of text, each as wide as its widest cell on a terminal (a name in
// Cyrillic or Chinese is as wide as its characters, not its bytes), two spaces apart,
// aligned as the alignment says column by column: 'l' left, 'r' right.
class Columns {
public:
    // One letter per column; a column past the end of the string is aligned right, as Write tests
    // the length before it reads the letter.
    explicit Columns(std::string alignment) : m_alignment(std::move(alignment)) {}
    void Add(std::vector<std::string> row) { m_rows.push_back(std::move(row)); }

    // Works in two passes, because the width of a column is known only after the last row has been
    // seen. Rows are therefore collected by Add and nothing reaches the stream before this call.
    void Write(std::ostream& out, const std::string& indent) const
    {
        std::vector<std::size_t> widths;
        for (const auto& row : m_rows)
            for (std::size_t c = 0; c < row.size(); ++c) {
                // Rows may differ in length. Taking the larger of the two sizes lets the list grow
                // for a longer row and keeps it from shrinking when a shorter one follows.
                widths.resize(std::max(widths.size(), row.size()));
                widths[c] = std::max(widths[c], DisplayWidth(row[c]));
            }
        for (const auto& row : m_rows) {
            out << indent;
            for (std::size_t c = 0; c < row.size(); ++c) {
                // The subtraction is unsigned and cannot wrap, because the first pass took the
                // maximum of the same DisplayWidth over the same cells. Measuring the cells
                // differently in the two passes would break that.
                const std::string pad(widths[c] - DisplayWidth(row[c]), ' ');
                const bool left = c < m_alignment.size() && m_alignment[c] == 'l';
                // A left-aligned cell at the end of its row gets no padding, so lines do not end
                // in spaces. The two-space gap goes before each cell but the first.
                out << (c ? "  " : "") << (left ? row[c] + (c + 1 < row.size() ? pad : "") : pad + row[c]);
            }
            out << "\n";
        }
    }

private:
    std::string m_alignment;
    std::vector<std::vector<std::string>> m_rows;
};

// Quotes a field only when it holds a comma, a quote or a line break; other text is returned
// unchanged. A quote inside is doubled, so a"b becomes "a""b".
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\n\r") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// A cell that a spreadsheet would take for a formula (=, +, -, @, or a tab
// or carriage return first) gets a leading apostrophe, as spreadsheets
// document for text that must stay text; then quoted where CSV needs it.
std::string CsvText(const std::string& text)
{
    // The apostrophe is added before quoting so that it ends up inside the quotes: =a,b is written
    // as "'=a,b". A file name such as -clip.mp4 is affected as well and becomes '-clip.mp4.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos)
        return CsvField("'" + text);
    return CsvField(text);
}

// A negative count stands for an unknown one and becomes null, while 0 remains a real count.
std::string JsonCount(std::int64_t count)
{
    return count < 0 ? "null" : std::to_string(count);
}

std::string TableText(double value, Format format)
{
    return ShownValue(value, format, "not computed");
}

// A value in the CSV: empty for NaN.
std::string CsvValue(double value, Format format)
{
    // The percent format is written here as a bare number; the % sign is added only by ShownValue,
    // for people to read.
    return format == Format::Quality ? QualityText(value) : NumberText(value);
}

// A JSON value: a number, the string "inf", or null for NaN.
std::string JsonValue(double value, Format format)
{
    // JSON has no literal for infinity, so it is written as a quoted string, and a reader must
    // expect either a number, a string or null under such a key. The tests rely on the exact texts
    // QualityText returns: "inf" for infinity and an empty string for NaN.
    if (format != Format::Quality)
        return NumberText(value);
    const std::string text = QualityText(value);
    return text == "inf" ? "\"inf\"" : text.empty() ? "null" : text;
}

// The statistic of m that lies in group under key, or npos.
std::size_t StatisticAt(const Measure& m, const std::string& group, const std::string& key)
{
    // Group and key are compared as text, and the first match wins. WriteCsv takes npos as "this
    // measure has no such value in this group" and leaves the cell empty.
    for (std::size_t i = 0; i < m.statistics.size(); ++i)
        if (group == m.statistics[i].group && key == m.statistics[i].key)
            return i;
    return std::string::npos;
}

// The groups of the JSON's statistics, in the order they first appear.
std::vector<std::string> Groups(const MeasureLayout& layout)
{
    // The search through the list keeps first-appearance order, which a sorted set would lose.
    std::vector<std::string> groups;
    for (const Measure* m : layout.On())
        for (const Statistic& st : m->statistics)
            if (std::find(groups.begin(), groups.end(), st.group) == groups.end())
                groups.push_back(st.group);
    return groups;
}

// The groups of pooled values in the order the JSON and CSV give them: the
// averages first and the window's maxima last; other groups between.
std::vector<std::string> GroupsInOrder(const MeasureLayout& layout)
{
    // "average" and "maximum" are in the list even when no measure has statistics in them.
    // WriteCsv then still writes a row for each, and its "average" row is the one that carries the
    // cost; WriteJson skips groups without values. Groups found as maximum, average, aggregate
    // come out as average, aggregate, maximum.
    std::vector<std::string> groups{"average"};
    for (const std::string& group : Groups(layout))
        if (group != "average" && group != "maximum")
            groups.push_back(group);
    groups.push_back("maximum");
    return groups;
}

// A number with the given printf format, or null for NaN.
std::string JsonNumber(double value, const char* format)
{
    if (std::isnan(value))
        return "null";
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Does not turn NaN into null or an empty text as its neighbours do, so a value that may be
// unknown has to be tested before the call, as CostValues and CostText do with the bit rate.
std::string Formatted(double value, const char* format)
{
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The CSV's columns of an encoding's cost, with its JSON's keys; the set
// follows when there are sets.
constexpr const char* CostKeys = "file_bytes,video_bitrate_kbps,duration_s,bits_per_pixel";

// Gives the values in the order of CostKeys, one for each key, with an empty string for an unknown
// one. Adding a cost means changing the keys, this list and the run of empty cells that WriteCsv
// puts on its frame rows together, or the columns shift.
std::vector<std::string> CostValues(const EncodingResult& e)
{
    const auto number = [](double v, const char* format) { return std::isnan(v) ? std::string() : Formatted(v, format); };
    return {e.fileBytes < 0 ? std::string() : std::to_string(e.fileBytes), number(e.bitrateKbps, "%.3f"), number(e.durationSeconds, "%.6f"),
            number(e.bitsPerPixel, "%.6f")};
}

} // namespace

std::string CostText(const EncodingResult& e)
{
    std::string text = std::to_string(e.fileBytes) + " bytes";
    if (std::isnan(e.bitrateKbps))
        return text + ", video bit rate unknown (no duration)";
    text += ", video " + Formatted(e.bitrateKbps, "%.1f") + " kbit/s over " + Formatted(e.durationSeconds, "%.3f") + " s";
    if (!std::isnan(e.bitsPerPixel))
        text += ", " + Formatted(e.bitsPerPixel, "%.4f") + " bits per pixel";
    return text;
}

// The sign is always shown, since it tells a saving from a loss: -12.5 gives "-12.50%" and 3 gives
// "+3.00%". A delta that could not be computed is a plain dash.
std::string DeltaPercentText(const std::optional<double>& percent)
{
    return percent ? Formatted(*percent, "%+.2f") + "%" : std::string("-");
}

// The measure's unit is appended directly, so any space between number and unit has to be part of
// rankingUnit.
std::string DeltaQualityText(const std::optional<double>& quality, const Measure& m)
{
    return quality ? Formatted(*quality, "%+.4f") + m.rankingUnit
                   : std::string("-");
}

std::string NumberText(double value)
{
    return FormatNumber(value, ".");
}

// The plural is formed by adding an s, so thing must be a noun that takes one: "1 frame", but "0
// frames" and "2 frames".
std::string Count(std::int64_t n, const char* thing)
{
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// The empty string for NaN is a signal to the callers: the CSV leaves the cell empty, JsonValue
// writes null, and ShownValue puts its own wording in its place.
std::string QualityText(double value)
{
    if (std::isnan(value))
        return {};
    if (std::isinf(value))
        return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// The wording for a missing value applies to the Quality format only; the other two return from
// inside the switch whatever NumberText gives. The switch has no default, so a compiler that
// checks enumerations can point here when a format is added.
std::string ShownValue(double value, Format format, const char* missing)
{
    switch (format) {
    case Format::Kalvimo: return NumberText(value);
    case Format::KalvimoPercent: return NumberText(value) + "%";
    case Format::Quality: break;
    }
    return std::isnan(value) ? std::string(missing) : QualityText(value);
}

// rankBy must name a measure that FindMeasure knows, because the result is dereferenced without a
// test. The same holds where the table writers look up the ranking measure.
std::string RankingMeasure(const std::string& rankBy)
{
    return FindMeasure(rankBy)->rankingText;
}

std::string ConfidenceText(double confidence)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", confidence);
    return text;
}

// Each stretch is told by its offset and the source frame it starts at, for example "0 from source
// frame 0 (confidence 0.95), -2 from source frame 120 (confidence 0.90)".
std::string StretchesText(const std::vector<OffsetStretch>& stretches)
{
    std::string text;
    for (const OffsetStretch& s : stretches) {
        text += text.empty() ? "" : ", ";
        text += std::to_string(s.offset) + " from source frame " + std::to_string(s.firstFrame) + " (confidence "
                + ConfidenceText(s.match.confidence) + ")";
    }
    return text;
}

// Joins names as prose, with last as the word before the final name: "A", then "A and B", then "A,
// B and C". The first position is tested before the last one, so a single name gets no joining
// word. An empty list gives an empty text.
std::string ListedWith(const std::vector<std::string>& names, const std::string& last)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " " + last + " " : ", ") + names[i];
    return text;
}

// Picks the sentence by the type the warning holds: Words has one call operator per kind and
// std::visit selects it. A new kind of warning that no operator accepts stops the build here, so
// it cannot go unworded.
std::string WarningText(const Warning& warning)
{
    struct Words {
        // The function that quotes file and set names, set to QuotedPath at the std::visit below.
        std::string (*q)(const std::string&);
        std::string operator()(const warning::ColoursDiffer& w) const
        {
            return q(w.file) + " states " + w.colours + " and the source " + q(w.source) + " " + w.sourceColours
                   + ": the same samples then mean different colours, and the comparison counts the difference.";
        }
        std::string operator()(const warning::RateDiffers& w) const
        {
            char rates[64];
            std::snprintf(rates, sizeof rates, "%.3g frames per second and the source %.3g", w.rate, w.sourceRate);
            return q(w.file) + " runs at " + rates + ": frames with one number may show different moments. Compare encodings made at the source's rate.";
        }
        std::string operator()(const warning::Damaged& w) const
        {
            // What the decoder said, leaving out what it did not meet.
            std::vector<std::string> found;
            // With no decoder errors both counts are named, even a zero one, so found is never
            // empty and found[0] below is valid. For example 3 packets, 0 pictures and 0 errors
            // give "3 packets could not be decoded and 0 pictures came out damaged"; 0 packets, 1
            // picture and 2 errors give "1 picture came out damaged and the decoder reported 2
            // errors".
            if (w.packets || !w.errors)
                found.push_back(Count(w.packets, "packet") + " could not be decoded");
            if (w.pictures || !w.errors)
                found.push_back(Count(w.pictures, "picture") + " came out damaged");
            if (w.errors)
                found.push_back("the decoder reported " + Count(w.errors, "error"));
            std::string said = found[0];
            for (std::size_t i = 1; i < found.size(); ++i)
                said += (i + 1 == found.size() ? " and " : ", ") + found[i];
            return q(w.file) + " is damaged: " + said + ". Its frames are the pictures a decoder makes of it, as in any player.";
        }
        std::string operator()(const warning::ReadingStopped& w) const
        {
            return "reading " + q(w.file) + " stopped before its end (" + w.error + "): the clip ends where reading stopped.";
        }
        std::string operator()(const warning::OffsetChanges& w) const
        {
            return "the offset of " + q(w.file) + " changes along the clip: " + StretchesText(w.stretches)
                   + ". Give --dist auto to compare each stretch at its own offset.";
        }
        std::string operator()(const warning::BetterOffset& w) const
        {
            const std::string offset = std::to_string(w.found.offset);
            return q(w.file) + " matches the source best at offset " + offset + ", not " + std::to_string(w.dist) + " (confidence "
                   + ConfidenceText(w.found.match.confidence) + "). Give --dist " + offset + " or --dist auto.";
        }
        std::string operator()(const warning::NotComputed& w) const
        {
            return ListedWith(w.measures, "and") + (w.measures.size() > 1 ? " are" : " is") + " not computed for " + q(w.file) + ": " + w.reason + ".";
        }
        std::string operator()(const warning::DepthWidened& w) const
        {
            // The two depths are sorted here because either side may be the deeper one. An 8-bit
            // encoding of a 10-bit source and a 10-bit encoding of an 8-bit source both read "at
            // 10 bits, the 8-bit samples widened".
            const std::string deeper = std::to_string(std::max(w.depth, w.sourceDepth)), shallower = std::to_string(std::min(w.depth, w.sourceDepth));
            return q(w.file) + " is " + std::to_string(w.depth) + "-bit and the source " + std::to_string(w.sourceDepth) + "-bit: "
                   + ListedWith(w.measures, "and") + (w.measures.size() > 1 ? " compare" : " compares") + " them at " + deeper + " bits, the "
                   + shallower + "-bit samples widened as FFmpeg widens them.";
        }
        std::string operator()(const warning::NotPooled& w) const
        {
            return w.measure + " averages are not computed for " + q(w.file) + ": some of its pairs have no " + w.measure
                   + " (their pictures' planes differ from the source's partway).";
        }
        std::string operator()(const warning::NoPairs& w) const
        {
            return q(w.file) + " has no frame pair to compare ("
                   + (w.sampled ? "every sampled pair lies outside it" : "it has no frame paired with the source's")
                   + "), so it is not ranked. Check --start, --dist and the clip.";
        }
        std::string operator()(const warning::NoDelta& w) const
        {
            return "no " + w.missing + " of set " + q(w.set) + " against " + q(w.anchor) + " on the " + w.measure + ": " + w.reason + ".";
        }
        std::string operator()(const warning::SampledCurves& w) const
        {
            // A negative count means that no limit was set, and the last clause is then dropped.
            // With start 100 and count 20 the text ends "from frame 100, 20 pairs at most".
            std::string sampled = "every " + (w.step == 1 ? std::string("frame") : std::to_string(w.step) + "th frame") + " from frame "
                                  + std::to_string(w.start) + (w.count < 0 ? "" : ", " + Count(w.count, "pair") + " at most");
            return "the sets' curves put each encoding's bit rate, that of its whole file, beside the quality of the sampled pairs only ("
                   + sampled + "): the deltas hold as far as those pairs stand for the whole clip. Compare every frame for curves of "
                   "one stretch of time.";
        }
        std::string operator()(const warning::LengthDiffers& w) const
        {
            return q(w.file) + " has " + std::to_string(w.frames) + " frames and the source " + std::to_string(w.sourceFrames)
                   + ": every encoding is compared over source frames " + std::to_string(w.firstPair) + " to " + std::to_string(w.lastPair) + " ("
                   + Count(w.pairs, "pair") + ") only.";
        }
    };
    return std::visit(Words{QuotedPath}, warning);
}

// Prints the sampling first, then a block per encoding, then the ranking, and last the deltas when
// there are sets. withFrames adds a row for every compared pair to the blocks of ranked encodings.
void WriteTable(std::ostream& out, const BatchResult& result, bool withFrames)
{
    out << "Source: " << PathText(result.source) << "\n";
    // The first three source frames show the pattern: start 10 and step 5 print "10, 15, 20, ...".
    // They are computed from start and step, not taken from the pairs actually compared.
    out << "Pairs: source frames " << result.start << ", " << result.start + result.step << ", " << result.start + 2 * result.step
        << ", ... " << (result.count ? std::to_string(*result.count) + " of them" : std::string("while the source and every encoding have frames"))
        << "; encoded frame = source frame ";
    // For a fixed offset the sign is printed as an operator and the size without it, so that -3
    // completes the formula as "encoded frame = source frame - 3".
    if (result.distAuto)
        out << "+ the offset found for each encoding\n";
    else
        out << (result.dist < 0 ? "- " : "+ ") << std::llabs(result.dist) << "\n";
    if (result.skipped > 0)
        out << Count(result.skipped, "pair") << " skipped for every encoding: a frame outside a clip\n";

    for (const EncodingResult& e : result.encodings) {
        // An encoding that is not ranked still gets its heading, cost and offset lines; only the
        // measured values further down are skipped for it.
        out << "\n" << PathText(e.file) << ": " << (e.ranked ? Count(static_cast<std::int64_t>(e.pairs.size()), "pair") : std::string("no frames compared, not ranked")) << "\n";
        out << "  " << (e.set.empty() ? std::string() : "set " + QuotedPath(e.set) + "; ") << "cost: " << CostText(e) << "\n";
        // Measures compared at a depth the encoding does not have say so
        // beside their values, as well as among the warnings.
        for (const Warning& w : result.warnings)
            if (const auto* widened = std::get_if<warning::DepthWidened>(&w); widened && widened->file == e.file) {
                // The first such warning for this file is enough, hence the break. Warnings are
                // matched to encodings by file name.
                out << "  note: " << PathText(WarningText(w)) << "\n";
                break;
            }
        if (result.distAuto) {
            if (!e.offsetFound) {
                out << "  offset: no clear match within " << result.searched.lowest << " to " << result.searched.highest
                    << "; compared at 0\n";
            } else {
                for (std::size_t k = 0; k < e.offsets.size(); ++k) {
                    const OffsetStretch& s = e.offsets[k];
                    out << "  offset " << s.offset << " (found; confidence " << ConfidenceText(s.match.confidence) << ")";
                    // The first stretch has no predecessor to compare with, so the change is
                    // worded only from the second one on; the test also keeps the index k - 1 in
                    // range.
                    if (k > 0)
                        out << " from source frame " << s.firstFrame << ": " << ChangeMeaning(e.offsets[k - 1].offset, s.offset);
                    out << "\n";
                }
            }
        }
        // What follows reads measured values, which exist only for encodings that had pairs to
        // compare.
        if (!e.ranked)
            continue;
        const MeasureLayout& layout = result.layout;
        if (withFrames) {
            // Headings here and cells below are chosen by the same test, a frameHeading that is
            // set, and in the same order. If one loop changes without the other, values land under
            // the wrong heading.
            std::vector<std::string> heading{"source", "encoded"};
            for (const Measure* m : layout.On())
                for (const PairColumn& c : m->columns)
                    if (c.frameHeading)
                        heading.push_back(c.frameHeading);
            Columns frames(std::string(heading.size(), 'r'));
            frames.Add(heading);
            for (const PairResult& p : e.pairs) {
                std::vector<std::string> row{std::to_string(p.sourceFrame), std::to_string(p.encodedFrame)};
                for (const Measure* m : layout.On())
                    for (std::size_t c = 0; c < m->columns.size(); ++c)
                        if (m->columns[c].frameHeading)
                            row.push_back(TableText(PairValue(result, p, *m, c), m->columns[c].format));
                frames.Add(std::move(row));
            }
            frames.Write(out, "  ");
        }
        // The pooled values: one block for measures that pool alike (the
        // columns of one are among the other's), shown when one of them has
        // values.
        const auto headings = [](const Measure& m) {
            // The distinct column headings of a measure, in the order its statistics first use
            // them; several statistics may share a column in different rows.
            std::vector<std::string> columns;
            for (const Statistic& st : m.statistics)
                if (std::find(columns.begin(), columns.end(), st.column) == columns.end())
                    columns.push_back(st.column);
            return columns;
        };
        const auto among = [](const std::vector<std::string>& some, const std::vector<std::string>& all) {
            return std::all_of(some.begin(), some.end(), [&](const std::string& c) { return std::find(all.begin(), all.end(), c) != all.end(); });
        };
        // Gathers neighbouring measures into one block and moves k past them. With columns {mean,
        // min}, {mean, min, max} and {p95}, the first two share a block of three columns and the
        // third starts another. Only neighbours are joined, so the order of the layout is kept.
        // The first measure is always among its own columns, so end moves at least one past k and
        // the loop ends.
        for (std::size_t k = 0; k < layout.On().size();) {
            std::vector<std::string> columns = headings(*layout.On()[k]);
            std::size_t end = k;
            bool any = false;
            for (; end < layout.On().size(); ++end) {
                const std::vector<std::string> own = headings(*layout.On()[end]);
                // The block takes over the wider list when the new measure has more columns.
                // Measures gathered earlier then leave the extra columns blank.
                if (among(columns, own))
                    columns = own;
                else if (!among(own, columns))
                    break;
                // One measure with values is enough to show the block, including the rows of its
                // neighbours.
                any = any || Measured(result, e, *layout.On()[end]);
            }
            if (any) {
                Columns block("l" + std::string(columns.size(), 'r'));
                std::vector<std::string> top{""};
                top.insert(top.end(), columns.begin(), columns.end());
                block.Add(top);
                for (std::size_t i = k; i < end; ++i) {
                    const Measure& m = *layout.On()[i];
                    std::vector<std::string> rows;
                    for (const Statistic& st : m.statistics)
                        if (std::find(rows.begin(), rows.end(), st.row) == rows.end())
                            rows.push_back(st.row);
                    for (const std::string& name : rows) {
                        std::vector<std::string> row{name};
                        for (const std::string& column : columns) {
                            // Remains empty when the measure has no statistic at this row and
                            // column, which keeps the later cells under their headings.
                            std::string cell;
                            for (std::size_t st = 0; st < m.statistics.size(); ++st)
                                if (name == m.statistics[st].row && column == m.statistics[st].column)
                                    cell = TableText(StatisticOf(result, e, m, st), m.statistics[st].format);
                            row.push_back(cell);
                        }
                        block.Add(std::move(row));
                    }
                }
                block.Write(out, "  ");
            }
            k = end;
        }
    }

    out << "\nClosest to the source first (" << RankingMeasure(result.rankBy) << " first):\n";
    Columns ranking("rrl");
    int place = 1;
    const Measure& by = *FindMeasure(result.rankBy);
    for (const EncodingResult* e : Ranking(result)) {
        // A ranked encoding can still lack the value that the ranking uses; the line then says
        // "no" and the measure's title in place of a number.
        const double v = StatisticOf(result, *e, by, by.rankStatistic);
        const std::string value = std::isnan(v) ? std::string("no ") + by.title : TableText(v, by.statistics[by.rankStatistic].format) + by.rankingUnit;
        ranking.Add({std::to_string(place++) + ".", value, PathText(e->file)});
    }
    ranking.Write(out, "  ");
    for (const EncodingResult& e : result.encodings)
        if (!e.ranked)
            out << "  not ranked: " << PathText(e.file) << " (no frames compared)\n";
    // Deltas compare sets of encodings with each other, so without sets the table ends at the
    // ranking.
    if (result.sets.empty())
        return;
    // The first set is the anchor that the deltas are measured against.
    out << "\nBjøntegaard deltas against the set " << QuotedPath(result.sets.front()) << " (rate: video kbit/s; curves by "
        << MethodText(result.bdMethod) << "; BD-rate: bits at equal quality, negative saves bits; BD-quality: at equal rate, positive is better):\n";
    Columns deltas("llrr");
    deltas.Add({"set", "measure", "BD-rate", "BD-quality"});
    for (const SetDelta& d : result.deltas)
        deltas.Add({PathText(d.set), d.quality->label, DeltaPercentText(d.delta.ratePercent), DeltaQualityText(d.delta.quality, *d.measure)});
    deltas.Write(out, "  ");
}

// Frame rows and pooled rows share one header, told apart by the kind column, so each row has to
// fill the same number of cells. Encodings that are not ranked get no row at all.
void WriteCsv(std::ostream& out, const BatchResult& result)
{
    const MeasureLayout& layout = result.layout;
    // A column per value a pair has, then one per pooled value that no pair
    // has (VMAF's harmonic mean), so that the rows of pooled values carry
    // every statistic the table and the JSON give.
    struct Column {
        const Measure* measure;
        // Index among the measure's pair columns, or empty for a value that exists only pooled;
        // frame rows leave such a cell blank.
        std::optional<std::size_t> pairColumn;
        // Serves as the heading and also as the key under which pooled rows find their statistic.
        const char* key;
    };
    std::vector<Column> columns;
    for (const Measure* m : layout.On())
        for (std::size_t c = 0; c < m->columns.size(); ++c)
            if (m->columns[c].key)
                columns.push_back(Column{m, c, m->columns[c].key});
    // Runs after all pair columns are in, so pooled-only values stand to their right. The search
    // covers columns added by this same loop, so a key that a measure uses in several groups gets
    // one column. Equal keys of two different measures stay separate columns, because the measure
    // is compared too.
    for (const Measure* m : layout.On())
        for (const Statistic& st : m->statistics)
            if (std::none_of(columns.begin(), columns.end(), [&](const Column& c) { return c.measure == m && std::string(c.key) == st.key; }))
                columns.push_back(Column{m, std::nullopt, st.key});
    out << "encoding,kind,source_frame,encoded_frame,offset";
    for (const Column& c : columns)
        out << ',' << c.key;
    out << ',' << CostKeys << (result.sets.empty() ? "" : ",set") << "\n";
    for (const EncodingResult& e : result.encodings) {
        if (!e.ranked)
            continue;
        const std::string file = CsvText(e.file);
        for (const PairResult& p : e.pairs) {
            out << file << ",frame," << p.sourceFrame << ',' << p.encodedFrame << ',' << p.encodedFrame - p.sourceFrame;
            for (const Column& c : columns) {
                out << ',';
                if (c.pairColumn)
                    out << CsvValue(PairValue(result, p, *c.measure, *c.pairColumn), c.measure->columns[*c.pairColumn].format);
            }
            // Blank cells for the four cost columns, and one more for the set when there are sets.
            // The number of commas has to match CostKeys.
            out << ",,,," << (result.sets.empty() ? "" : ",") << "\n";
        }
        // A row per group of pooled values, each under its column.
        for (const std::string& kind : GroupsInOrder(layout)) {
            // The three commas leave source frame, encoded frame and offset blank, as pooled
            // values belong to no single pair.
            out << file << ',' << kind << ",,,";
            for (const Column& c : columns) {
                out << ',';
                const std::size_t st = StatisticAt(*c.measure, kind, c.key);
                if (st != std::string::npos)
                    out << CsvValue(StatisticOf(result, e, *c.measure, st), c.measure->statistics[st].format);
            }
            // The cost on the rows of the encoding's totals.
            for (const std::string& cost : CostValues(e))
                out << ',' << (kind == "average" ? cost : "");
            // Unlike the cost, the set is given on every pooled row of the encoding, so rows of
            // any kind can be filtered by set.
            if (!result.sets.empty())
                out << ',' << CsvText(e.set);
            out << "\n";
        }
    }
}

// A value as the VMAF library's JSON log prints it: 6 decimals, or 16 when
// the fractional part has more than 6 zeros after the point; null for
// infinity or NaN.
std::string LibraryLogNumber(double value)
{
    if (!std::isfinite(value))
        return "null";
    const double magnitude = std::fabs(value);
    double fraction = magnitude - static_cast<int>(magnitude);
    int zeros = 0;
    // Counts the multiplications by ten until the fraction reaches 1, which is one more than the
    // zeros after the point. 0.05 takes 2 and prints as 0.050000; 0.0000005 takes 7 and gets 16
    // decimals, where 6 would have shown it as zero. A whole number has fraction 0, which would
    // never reach 1, so the loop skips it.
    while (fraction < 1.0 && fraction != 0) {
        fraction *= 10;
        ++zeros;
    }
    return JsonNumber(value, zeros <= 6 ? "%.6f" : "%.16f");
}

// An encoding's values of the measures computed as the VMAF library computes
// them, laid out as that library's JSON log lays them out and under its
// names, so that a script written for its log reads them: frames[].frameNum
// (the pair's source frame) and .metrics, pooled_metrics.NAME.{min, max,
// mean, harmonic_mean}, aggregate_metrics. A name two measures on give (two
// VMAF models the library would both call "vmaf") is kept by the first; the
// other's value goes under its own key. Nothing when no such measure is on.
void WriteLibraryLog(std::ostream& out, const BatchResult& result, const EncodingResult& e)
{
    // One value that goes into the log: where to read it in a pair, and the name it is logged
    // under after clashes are settled.
    struct Logged {
        const Measure* measure;
        std::size_t column;
        std::string name;
    };
    std::vector<Logged> logged;
    std::vector<std::pair<std::string, double>> aggregates;
    // Looks at the names logged so far, through a reference, so the answer changes as the list
    // grows. This is how the first measure in layout order keeps a shared name and a later one
    // falls back to its key.
    auto taken = [&](const std::string& name) {
        return std::any_of(logged.begin(), logged.end(), [&](const Logged& l) { return l.name == name; });
    };
    for (const Measure* m : result.layout.On()) {
        if (!Measured(result, e, *m))
            continue;
        for (std::size_t c = 0; c < m->columns.size(); ++c)
            if (m->columns[c].logName)
                logged.push_back(Logged{m, c, taken(m->columns[c].logName) ? m->columns[c].key : m->columns[c].logName});
        // Aggregates are taken only from measures that have at least one column with a log name;
        // other measures' statistics stay out of the log even if their group has that name.
        for (std::size_t st = 0; st < m->statistics.size(); ++st)
            if (std::string(m->statistics[st].group) == "aggregate" && std::any_of(m->columns.begin(), m->columns.end(), [](const PairColumn& c) { return c.logName; }))
                aggregates.emplace_back(m->statistics[st].key, StatisticOf(result, e, *m, st));
    }
    if (logged.empty())
        return;
    // Starts with a comma because the caller has just closed its "frames" array and leaves the
    // object open. Returning above without output therefore keeps the JSON valid.
    out << ",\n     \"vmaf_log\": {\"frames\": [";
    for (std::size_t k = 0; k < e.pairs.size(); ++k) {
        const PairResult& p = e.pairs[k];
        out << (k ? "," : "") << "\n       {\"frameNum\": " << p.sourceFrame << ", \"metrics\": {";
        for (std::size_t i = 0; i < logged.size(); ++i)
            out << (i ? ", " : "") << JsonString(logged[i].name) << ": " << LibraryLogNumber(PairValue(result, p, *logged[i].measure, logged[i].column));
        out << "}}";
    }
    out << (e.pairs.empty() ? "]" : "\n      ]") << ",\n      \"pooled_metrics\": {";
    // Pooled from the pairs' values, as the library pools every value it logs.
    for (std::size_t i = 0; i < logged.size() && !e.pairs.empty(); ++i) {
        // Points straight at the numbers inside the pairs: a pair keeps the values of all measures
        // in one row, and the layout's Offset gives where this measure's part begins. The pointers
        // are valid only while e.pairs is unchanged.
        std::vector<const double*> values;
        for (const PairResult& p : e.pairs)
            values.push_back(&p.values[result.layout.Offset(*logged[i].measure) + logged[i].column]);
        const std::vector<double> pooled = LibraryPool(values, 1); // mean, harmonic mean, min, max
        // The library's order of names differs from the order LibraryPool returns, hence the
        // indices 2, 3, 0, 1.
        out << (i ? "," : "") << "\n       " << JsonString(logged[i].name) << ": {\"min\": " << LibraryLogNumber(pooled[2])
            << ", \"max\": " << LibraryLogNumber(pooled[3]) << ", \"mean\": " << LibraryLogNumber(pooled[0])
            << ", \"harmonic_mean\": " << LibraryLogNumber(pooled[1]) << "}";
    }
    out << "\n      },\n      \"aggregate_metrics\": {";
    for (std::size_t i = 0; i < aggregates.size(); ++i)
        out << (i ? ", " : "") << JsonString(aggregates[i].first) << ": " << LibraryLogNumber(aggregates[i].second);
    out << "}}";
}

// Writes one object by hand, without a JSON library, so each branch has to leave commas and
// brackets balanced. List items put their comma in front, from the second one on. The text ends in
// a newline, which WriteTestSetJson strips before embedding it.
void WriteJson(std::ostream& out, const BatchResult& result)
{
    const MeasureLayout& layout = result.layout;
    out << "{\n  \"source\": {\"file\": " << JsonString(result.source) << ", \"frames\": " << JsonCount(result.sourceFrameCount)
        << "},\n";
    // "count" is null when no limit was given, and "dist" is either a number or the string "auto",
    // so a reader has to accept both types.
    out << "  \"sampling\": {\"start\": " << result.start << ", \"step\": " << result.step
        << ", \"count\": " << (result.count ? std::to_string(*result.count) : "null")
        << ", \"dist\": " << (result.distAuto ? std::string("\"auto\"") : std::to_string(result.dist)) << ", \"skipped\": " << result.skipped
        << "},\n";
    out << "  \"ranked_by\": " << JsonString(result.rankBy) << ",\n";
    const std::vector<std::string> groups = GroupsInOrder(layout);
    out << "  \"encodings\": [";
    for (std::size_t i = 0; i < result.encodings.size(); ++i) {
        const EncodingResult& e = result.encodings[i];
        out << (i ? "," : "") << "\n    {\"file\": " << JsonString(e.file) << ", \"frames\": " << JsonCount(e.frameCount)
            << ", \"ranked\": " << (e.ranked ? "true" : "false") << ", \"pairs\": " << e.pairs.size() << ",\n";
        out << "     ";
        // The key is present only when the run has sets; an encoding outside any set then has null
        // under it.
        if (!result.sets.empty())
            out << "\"set\": " << (e.set.empty() ? "null" : JsonString(e.set)) << ", ";
        out << "\"file_bytes\": " << JsonCount(e.fileBytes) << ", \"video_bytes\": " << JsonCount(e.videoBytes)
            << ", \"video_bitrate_kbps\": " << JsonNumber(e.bitrateKbps, "%.3f") << ", \"duration_s\": " << JsonNumber(e.durationSeconds, "%.6f")
            << ", \"bits_per_pixel\": " << JsonNumber(e.bitsPerPixel, "%.6f") << ",\n";
        out << "     \"offset\": {\"found\": " << (e.offsetFound ? "true" : "false") << ", \"stretches\": [";
        for (std::size_t k = 0; k < e.offsets.size(); ++k) {
            const OffsetStretch& s = e.offsets[k];
            out << (k ? ", " : "") << "{\"source_frame\": " << s.firstFrame << ", \"offset\": " << s.offset
                << ", \"clear\": " << (s.match.clear ? "true" : "false") << ", \"confidence\": " << ConfidenceText(s.match.confidence) << "}";
        }
        out << "]}";
        // The object of an encoding that is not ranked ends here, without groups, "frames" or the
        // library log. Readers should look at "ranked" before they use those keys.
        if (!e.ranked) {
            out << "}";
            continue;
        }
        out << ",\n";
        // A group is written when a measure of it has values for the encoding.
        for (const std::string& group : groups) {
            // Once one measure has values, the loop below writes the whole group, including
            // statistics of measures that have none for this encoding. A group without any is left
            // out, not written empty. The comma after each group is always right, because "frames"
            // follows.
            bool any = false;
            for (const Measure* m : layout.On())
                for (const Statistic& st : m->statistics)
                    any = any || (group == st.group && Measured(result, e, *m));
            if (!any)
                continue;
            out << "     " << JsonString(group) << ": {";
            // The first match may come at any measure or index, so the comma cannot depend on a
            // loop counter; it is empty until one value has been written.
            const char* separator = "";
            for (const Measure* m : layout.On())
                for (std::size_t st = 0; st < m->statistics.size(); ++st)
                    if (group == m->statistics[st].group) {
                        out << separator << JsonString(m->statistics[st].key) << ": " << JsonValue(StatisticOf(result, e, *m, st), m->statistics[st].format);
                        separator = ", ";
                    }
            out << "},\n";
        }
        out << "     \"frames\": [";
        for (std::size_t k = 0; k < e.pairs.size(); ++k) {
            const PairResult& p = e.pairs[k];
            // The offset is given for each pair, as it can change along the clip: source frame 100
            // paired with 98 gives -2. A type of '?' and a negative bit count both stand for
            // unknown and become null.
            out << (k ? "," : "") << "\n      {\"source_frame\": " << p.sourceFrame << ", \"encoded_frame\": " << p.encodedFrame
                << ", \"offset\": " << p.encodedFrame - p.sourceFrame
                << ", \"type\": " << (p.encodedType == '?' ? std::string("null") : JsonString(std::string(1, p.encodedType)))
                << ", \"bits\": " << JsonCount(p.encodedBits);
            for (const Measure* m : layout.On())
                for (std::size_t c = 0; c < m->columns.size(); ++c)
                    if (m->columns[c].key)
                        out << ", " << JsonString(m->columns[c].key) << ": " << JsonValue(PairValue(result, p, *m, c), m->columns[c].format);
            out << "}";
        }
        out << (e.pairs.empty() ? "]" : "\n     ]");
        WriteLibraryLog(out, result, e);
        out << "}";
    }
    out << "\n  ],\n  \"ranking\": [";
    const auto ranking = Ranking(result);
    for (std::size_t i = 0; i < ranking.size(); ++i)
        out << (i ? ", " : "") << JsonString(ranking[i]->file);
    out << "]";
    if (!result.sets.empty()) {
        // Each delta with the statistic its curves use, found in every
        // encoding's object under group and key.
        out << ",\n  \"bd_method\": " << JsonString(MethodName(result.bdMethod)) << ",\n  \"bd_rate\": [";
        for (std::size_t i = 0; i < result.deltas.size(); ++i) {
            const SetDelta& d = result.deltas[i];
            // The delta holds the statistic as an index into its own measure's list. It is printed
            // as group and key with a dot between, so "average.x" refers to the key x in an
            // encoding's "average" object.
            const Statistic& st = d.measure->statistics[d.quality->statistic];
            out << (i ? "," : "") << "\n    {\"set\": " << JsonString(d.set) << ", \"anchor\": " << JsonString(d.anchor) << ", \"measure\": "
                << JsonString(d.measure->name) << ", \"curve\": " << JsonString(d.quality->name) << ", \"label\": " << JsonString(d.quality->label)
                << ", \"quality\": " << JsonString(std::string(st.group) + '.' + st.key)
                << ", \"larger_is_better\": " << (d.measure->largerIsBetter ? "true" : "false")
                << ", \"bd_rate_percent\": " << (d.delta.ratePercent ? JsonNumber(*d.delta.ratePercent, "%.6f") : "null")
                << ", \"bd_quality\": " << (d.delta.quality ? JsonNumber(*d.delta.quality, "%.6f") : "null");
            // Rate and quality can fail separately. If both fail for the same reason it is given
            // once; two different reasons are joined as "first; second". When both deltas exist
            // the key is omitted.
            std::string reason;
            if (!d.delta.ratePercent)
                reason = d.delta.rateReason;
            if (!d.delta.quality && d.delta.qualityReason != reason)
                reason += (reason.empty() ? "" : "; ") + d.delta.qualityReason;
            if (!reason.empty())
                out << ", \"reason\": " << JsonString(reason);
            out << "}";
        }
        out << (result.deltas.empty() ? "]" : "\n  ]");
    }
    out << "\n}\n";
}

} // namespace kalvimo::batch

namespace kalvimo::batch {
namespace {

// An empty class name marks the average over all classes. The table and the CSV show it as "all",
// while the JSON writes null.
std::string ClassText(const std::string& className)
{
    return className.empty() ? "all" : className;
}

} // namespace

// Gives each source a short block with bit rate, ranking value and deltas, not the full WriteTable
// output, and then the averages over the sources.
void WriteTestSetTable(std::ostream& out, const TestSetOutcome& outcome)
{
    out << "Test set: " << PathText(outcome.file) << ", " << Count(static_cast<std::int64_t>(outcome.sources.size()), "source") << "\n";
    for (const SourceResult& s : outcome.sources) {
        out << "\nSource " << QuotedPath(s.source->name) << (s.source->className.empty() ? "" : " (class " + PathText(s.source->className) + ")")
            << ": " << PathText(s.result.source) << "\n";
        Columns encodings("lllr");
        encodings.Add({"set", "encoding", "video kbit/s", RankingMeasure(s.result.rankBy)});
        for (const EncodingResult& e : s.result.encodings) {
            const Measure& m = *FindMeasure(s.result.rankBy);
            // The value is fetched only for a ranked encoding. An unknown bit rate shows as a
            // dash, so the row keeps its four cells.
            encodings.Add({PathText(e.set), PathText(e.file), std::isnan(e.bitrateKbps) ? std::string("-") : Formatted(e.bitrateKbps, "%.1f"),
                           e.ranked ? TableText(StatisticOf(s.result, e, m, m.rankStatistic), m.statistics[m.rankStatistic].format) : "not ranked"});
        }
        encodings.Write(out, "  ");
        // Also keeps sets.front() below from being read for a source that has no deltas.
        if (s.result.deltas.empty())
            continue;
        Columns deltas("llrr");
        deltas.Add({"set", "measure", "BD-rate", "BD-quality"});
        for (const SetDelta& d : s.result.deltas)
            deltas.Add({PathText(d.set), d.quality->label, DeltaPercentText(d.delta.ratePercent), DeltaQualityText(d.delta.quality, *d.measure)});
        out << "  Bjøntegaard deltas against the set " << QuotedPath(s.result.sets.front()) << ":\n";
        deltas.Write(out, "  ");
    }
    if (outcome.averages.empty())
        return;
    // Taken from the first source and named for all averages, so the sources are expected to share
    // one method, and there must be at least one source whenever there are averages.
    const BdMethod method = outcome.sources.front().result.bdMethod;
    out << "\nAverages of the sources' Bjøntegaard deltas (the arithmetic mean of the sources' numbers; curves by " << MethodText(method)
        << "; a source without a number is left out and named below):\n";
    Columns averages("lllrrr");
    averages.Add({"class", "set", "measure", "BD-rate", "BD-quality", "sources"});
    for (const AveragedDelta& a : outcome.averages) {
        // Sources counted plus sources left out give the total shown: 3 averaged and 1 left out
        // read "3 of 4".
        const std::size_t counted = static_cast<std::size_t>(a.averaged) + a.leftOut.size();
        averages.Add({PathText(ClassText(a.className)), PathText(a.set), a.quality->label, DeltaPercentText(a.ratePercent),
                      DeltaQualityText(a.bdQuality, *a.measure), std::to_string(a.averaged) + " of " + std::to_string(counted)});
    }
    averages.Write(out, "  ");
    // The reasons follow the table, one line for each source left out of an average, since they
    // are too long for a cell.
    for (const AveragedDelta& a : outcome.averages)
        for (const auto& [source, why] : a.leftOut)
            out << "  " << PathText(ClassText(a.className)) << ", " << PathText(a.set) << ", " << a.quality->label << ": " << QuotedPath(source)
                << " left out: " << PathText(why) << "\n";
}

// Source rows and average rows share eleven columns. A source row has 1 under sources and nothing
// under left_out; an average row leaves the source cell blank. Names of measures and curves are
// written without CsvText, so they must not contain commas or quotes.
void WriteTestSetCsv(std::ostream& out, const TestSetOutcome& outcome)
{
    out << "kind,class,source,set,anchor,measure,curve,bd_rate_percent,bd_quality,sources,left_out\n";
    const auto number = [](const std::optional<double>& v) { return v ? Formatted(*v, "%.6f") : std::string(); };
    for (const SourceResult& s : outcome.sources)
        for (const SetDelta& d : s.result.deltas)
            out << "source," << CsvText(s.source->className) << ',' << CsvText(s.source->name) << ',' << CsvText(d.set) << ',' << CsvText(d.anchor)
                << ',' << d.measure->name << ',' << d.quality->name << ',' << number(d.delta.ratePercent) << ',' << number(d.delta.quality)
                << ",1,\n";
    for (const AveragedDelta& a : outcome.averages) {
        // The names of the sources left out share one cell, separated by semicolons. Their reasons
        // are given in the table and the JSON only.
        std::string leftOut;
        for (const auto& [source, why] : a.leftOut)
            leftOut += (leftOut.empty() ? "" : ";") + source;
        out << "average," << CsvText(ClassText(a.className)) << ",," << CsvText(a.set) << ',' << CsvText(a.anchor) << ',' << a.measure->name << ','
            << a.quality->name << ',' << number(a.ratePercent) << ',' << number(a.bdQuality) << ',' << a.averaged << ',' << CsvText(leftOut)
            << "\n";
    }
}

void WriteTestSetJson(std::ostream& out, const TestSetOutcome& outcome)
{
    // A delta without a value becomes null, where the CSV has an empty cell.
    const auto number = [](const std::optional<double>& v) { return v ? JsonNumber(*v, "%.6f") : std::string("null"); };
    out << "{\n  \"test_set\": " << JsonString(outcome.file) << ",\n  \"sources\": [";
    for (std::size_t i = 0; i < outcome.sources.size(); ++i) {
        const SourceResult& s = outcome.sources[i];
        // The source's whole result is written to a string first so that the newline at its end
        // can be removed before the closing brace. Its lines keep the indentation they have as a
        // separate document, which means nothing in JSON.
        std::ostringstream run;
        WriteJson(run, s.result);
        std::string text = run.str();
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        out << (i ? "," : "") << "\n    {\"name\": " << JsonString(s.source->name) << ", \"class\": "
            << (s.source->className.empty() ? std::string("null") : JsonString(s.source->className)) << ", \"run\": " << text << "}";
    }
    out << "\n  ],\n  \"averages\": [";
    for (std::size_t i = 0; i < outcome.averages.size(); ++i) {
        const AveragedDelta& a = outcome.averages[i];
        // "sources" counts only those that entered the average; the others follow in "left_out",
        // each with its reason, so the total is the sum of the two.
        out << (i ? "," : "") << "\n    {\"class\": " << (a.className.empty() ? std::string("null") : JsonString(a.className))
            << ", \"set\": " << JsonString(a.set) << ", \"anchor\": " << JsonString(a.anchor) << ", \"measure\": " << JsonString(a.measure->name)
            << ", \"curve\": " << JsonString(a.quality->name) << ", \"label\": " << JsonString(a.quality->label)
            << ", \"bd_rate_percent\": " << number(a.ratePercent) << ", \"bd_quality\": " << number(a.bdQuality) << ", \"sources\": " << a.averaged
            << ", \"left_out\": [";
        for (std::size_t k = 0; k < a.leftOut.size(); ++k)
            out << (k ? ", " : "") << "{\"source\": " << JsonString(a.leftOut[k].first) << ", \"reason\": " << JsonString(a.leftOut[k].second) << "}";
        out << "]}";
    }
    out << (outcome.averages.empty() ? "]" : "\n  ]") << "\n}\n";
}

} // namespace kalvimo::batch
