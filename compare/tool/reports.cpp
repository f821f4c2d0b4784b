/*
 * Turns a finished BatchResult into a text table for reading, and into CSV and JSON for other
 * programs. Each writer walks the encodings in their stored order: one that was not ranked is left
 * out of the CSV, but the table and the JSON still name it. The optional PSNR and SSIM columns
 * come from helpers that share one order, so their names, pair values and averages must be changed
 * together. The number helpers are shared too, so a value reads the same in whichever output shows
 * it. The writers only stream and do not look at the stream's state, so noticing a failed write is
 * up to the caller.
 */
#include "reports.h"

#include "number_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string_view>

namespace kalvimo::batch {
namespace {

// What a change of offset means for the encoding, in words.
std::string ChangeMeaning(std::int64_t before, std::int64_t after)
{
    // An offset is the encoded frame minus the source frame, so a falling offset means the
    // encoding has lost frames. From 0 to -3, source frame 103 matches encoded frame 100: "3
    // frames of the source missing". From 0 to 2 gives "2 frames repeated or inserted".
    const std::int64_t frames = std::llabs(after - before);
    const std::string count = Count(frames, "frame");
    return after < before ? count + " of the source missing" : count + " repeated or inserted";
}

// Columns of text, each as wide as its widest cell, two spaces apart,
// aligned as the alignment says column by column: 'l' left, 'r' right.
class Columns {
public:
    // A column past the end of the alignment is set to the right.
    explicit Columns(std::string alignment) : m_alignment(std::move(alignment)) {}
    void Add(std::vector<std::string> row) { m_rows.push_back(std::move(row)); }

    // Takes two passes, since no row can be padded before the widest cell of every column is
    // known.
    void Write(std::ostream& out, const std::string& indent) const
    {
        std::vector<std::size_t> widths;
        for (const auto& row : m_rows)
            for (std::size_t c = 0; c < row.size(); ++c) {
                // Rows may differ in length: the list grows to the longest row so far and never
                // shrinks, and a new column starts at width 0. Widths are counted in bytes, which
                // suits the ASCII numbers; file paths go in a left-aligned last column, where the
                // padding is not used.
                widths.resize(std::max(widths.size(), row.size()));
                widths[c] = std::max(widths[c], row[c].size());
            }
        for (const auto& row : m_rows) {
            out << indent;
            for (std::size_t c = 0; c < row.size(); ++c) {
                const std::string pad(widths[c] - row[c].size(), ' ');
                const bool left = c < m_alignment.size() && m_alignment[c] == 'l';
                // A left-aligned last cell gets no padding, so that lines do not end in spaces.
                out << (c ? "  " : "") << (left ? row[c] + (c + 1 < row.size() ? pad : "") : pad + row[c]);
            }
            out << "\n";
        }
    }

private:
    std::string m_alignment;
    std::vector<std::vector<std::string>> m_rows;
};

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b".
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
    // The apostrophe goes in before the quoting, so that it ends up inside the quotes: =A1,B1
    // becomes "'=A1,B1". Quotes alone would not help, because a spreadsheet removes them before it
    // looks at the cell.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos)
        return CsvField("'" + text);
    return CsvField(text);
}

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t Utf8Length(const std::string& text, std::size_t i)
{
    // Reads 0 past the end of the text. As 0 is not a continuation byte, a sequence cut off by the
    // end fails the checks below without a length test of its own.
    const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned lead = byte(i);
    const auto continuation = [&](std::size_t k) { return (byte(k) & 0xc0) == 0x80; };
    // Leads 0xc0 and 0xc1 are left out because they could only encode ASCII in two bytes, which
    // UTF-8 forbids. They reach the final return of 0, as does a stray continuation byte.
    if (lead >= 0xc2 && lead <= 0xdf)
        return continuation(i + 1) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        const unsigned second = byte(i + 1);
        // After 0xe0, a second byte below 0xa0 would be an overlong form; after 0xed, one from
        // 0xa0 up would be a surrogate (U+D800 to U+DFFF). Neither is valid UTF-8.
        const bool valid = continuation(i + 1) && continuation(i + 2) && !(lead == 0xe0 && second < 0xa0) && !(lead == 0xed && second >= 0xa0);
        return valid ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        const unsigned second = byte(i + 1);
        // After 0xf0, a second byte below 0x90 would be overlong; after 0xf4, one from 0x90 up
        // would lie beyond U+10FFFF, the last code point.
        const bool valid = continuation(i + 1) && continuation(i + 2) && continuation(i + 3) && !(lead == 0xf0 && second < 0x90)
                           && !(lead == 0xf4 && second >= 0x90);
        return valid ? 4 : 0;
    }
    return 0;
}

// A JSON string; bytes that are not UTF-8 (a file name from another
// encoding) become U+FFFD, so that the document stays valid.
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // A bad byte is replaced alone and the scan resumes at the next one, so valid text
            // after it survives: the bytes c3 41 give U+FFFD and then "A".
            const std::size_t length = Utf8Length(text, i);
            out += length ? text.substr(i, length) : "\xef\xbf\xbd";
            i += length ? length : 1;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out + '"';
}

// A negative count stands for a clip not read to its end and becomes null, so that a reader cannot
// take it for a number of frames; 0 remains a real count.
std::string JsonCount(std::int64_t count)
{
    return count < 0 ? "null" : std::to_string(count);
}

// The PSNR and SSIM columns a run has, in CSV order.
std::vector<std::string> QualityColumns(const BatchResult& result)
{
    // This order and length are what QualityValues and QualityAverages must match: WriteJson pairs
    // names with values by index, and the CSV rows line up with their header only by position.
    std::vector<std::string> columns;
    if (result.psnr)
        columns.insert(columns.end(), {"psnr_y", "psnr_u", "psnr_v", "psnr_avg"});
    if (result.ssim)
        columns.insert(columns.end(), {"ssim_y", "ssim_u", "ssim_v", "ssim_all"});
    return columns;
}

// A pair's PSNR and SSIM values in the order of QualityColumns (empty where
// they were not computed).
std::vector<std::string> QualityValues(const BatchResult& result, const PairResult& p)
{
    std::vector<std::string> values;
    // Whether the columns exist depends on the run, not on the pair. A pair without values still
    // adds four empty strings, or the columns after it would shift.
    if (result.psnr) {
        for (int c = 0; c < 3; ++c)
            values.push_back(p.psnr ? QualityText(p.psnr->psnr[c]) : "");
        values.push_back(p.psnr ? QualityText(p.psnr->psnrAverage) : "");
    }
    if (result.ssim) {
        for (int c = 0; c < 3; ++c)
            values.push_back(p.ssim ? QualityText(p.ssim->ssim[c]) : "");
        values.push_back(p.ssim ? QualityText(p.ssim->all) : "");
    }
    return values;
}

// An encoding's averages of PSNR and SSIM, in the order of QualityColumns.
std::vector<std::string> QualityAverages(const BatchResult& result, const EncodingResult& e)
{
    std::vector<std::string> values;
    // The NAN entries only fill the list when there are no totals; the loop body then adds empty
    // strings without formatting them. A NaN inside existing totals also comes out empty, through
    // QualityText.
    const auto& q = e.quality;
    if (result.psnr)
        for (double v : {q ? q->psnr[0] : NAN, q ? q->psnr[1] : NAN, q ? q->psnr[2] : NAN, q ? q->psnrAverage : NAN})
            values.push_back(q ? QualityText(v) : "");
    if (result.ssim)
        for (double v : {q ? q->ssim[0] : NAN, q ? q->ssim[1] : NAN, q ? q->ssim[2] : NAN, q ? q->ssimAll : NAN})
            values.push_back(q ? QualityText(v) : "");
    return values;
}

// A JSON value of a PSNR or SSIM: a number, or the string "inf".
std::string JsonQuality(const std::string& text)
{
    // JSON has no infinity, hence the quoted string. An empty text, meaning no value, becomes
    // null, and anything else goes out unquoted as a number.
    return text == "inf" ? "\"inf\"" : text.empty() ? "null" : text;
}

} // namespace

// The window's measures go through here for all three outputs; PSNR, SSIM and confidence have
// formats of their own below.
std::string NumberText(double value)
{
    return FormatNumber(value, ".");
}

// Only 1 takes the singular: "1 pair", but "0 pairs". The thing must be a word whose plural just
// adds an s.
std::string Count(std::int64_t n, const char* thing)
{
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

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

// The wording has to read well before " first", which WriteTable adds: "PSNR average, largest
// first".
std::string RankingMeasure(RankBy rankBy)
{
    switch (rankBy) {
    case RankBy::Psnr: return "PSNR average, largest";
    case RankBy::Ssim: return "SSIM average, largest";
    case RankBy::Generalized: break;
    }
    return "generalized average, smallest";
}

// Two decimals: 0.876 gives "0.88". WriteJson puts this text out as a bare number, so it must stay
// free of units or words.
std::string ConfidenceText(double confidence)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", confidence);
    return text;
}

// Joins the stretches on one line, for example "0 from source frame 0 (confidence 0.95), -3 from
// source frame 240 (confidence 0.80)". No stretches give an empty text.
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

void WriteTable(std::ostream& out, const BatchResult& result, bool withFrames)
{
    out << "Source: " << PathText(result.source) << "\n";
    // The first three source frames show the pattern: start 10 and step 5 read "10, 15, 20, ...".
    out << "Pairs: source frames " << result.start << ", " << result.start + result.step << ", " << result.start + 2 * result.step
        << ", ... " << (result.count ? std::to_string(*result.count) + " of them" : std::string("while the source and every encoding have frames"))
        << "; encoded frame = source frame ";
    // The sign is printed apart from the size, so a dist of -2 reads "source frame - 2" and not "+
    // -2".
    if (result.distAuto)
        out << "+ the offset found for each encoding\n";
    else
        out << (result.dist < 0 ? "- " : "+ ") << std::llabs(result.dist) << "\n";
    if (result.skipped > 0)
        out << Count(result.skipped, "pair") << " skipped for every encoding: a frame outside a clip\n";

    for (const EncodingResult& e : result.encodings) {
        out << "\n" << PathText(e.file) << ": " << (e.ranked ? Count(static_cast<std::int64_t>(e.pairs.size()), "pair") : std::string("no frames compared, not ranked")) << "\n";
        if (result.distAuto) {
            if (!e.offsetFound) {
                out << "  offset: no clear match within " << result.searched.lowest << " to " << result.searched.highest
                    << "; compared at 0\n";
            } else {
                // The first stretch stands alone; each later one also says where it begins and
                // what the change from the stretch before it means, so k - 1 is read only when k >
                // 0.
                for (std::size_t k = 0; k < e.offsets.size(); ++k) {
                    const OffsetStretch& s = e.offsets[k];
                    out << "  offset " << s.offset << " (found; confidence " << ConfidenceText(s.match.confidence) << ")";
                    if (k > 0)
                        out << " from source frame " << s.firstFrame << ": " << ChangeMeaning(e.offsets[k - 1].offset, s.offset);
                    out << "\n";
                }
            }
        }
        // Without pairs there are no averages to show. The encoding is named again below the
        // ranking, so that it does not seem forgotten.
        if (!e.ranked)
            continue;
        if (withFrames) {
            Columns frames("rrrrrrrr");
            frames.Add({"source", "encoded", "generalized", "luminance", "lum. extreme", "colour", "col. extreme", "coincidence"});
            for (const PairResult& p : e.pairs)
                frames.Add({std::to_string(p.sourceFrame), std::to_string(p.encodedFrame), NumberText(p.result.generalValue), NumberText(p.result.brightDiff),
                            NumberText(p.result.brightExtrem), NumberText(p.result.rgbDiff), NumberText(p.result.rgbExtrem), NumberText(p.result.coincPercent) + "%"});
            frames.Write(out, "  ");
        }
        // Despite their names, the sum members hold averages by now, so they are printed without
        // dividing by the number of pairs.
        const RunTotals& t = e.totals;
        Columns totals("lrr");
        totals.Add({"", "average", "maximum"});
        totals.Add({"generalized", NumberText(t.sumGeneral), NumberText(t.maxGeneral)});
        totals.Add({"luminance", NumberText(t.sumBright), NumberText(t.maxBright)});
        totals.Add({"colour", NumberText(t.sumRgb), NumberText(t.maxRgb)});
        totals.Add({"coincidence", NumberText(t.sumCoinc) + "%", NumberText(t.maxCoinc) + "%"});
        totals.Write(out, "  ");
        if (e.quality) {
            const QualityTotals& q = *e.quality;
            // In the table a blank would look like a slip, so NaN is put in words. The lambda
            // hides the function of the same name; the batch:: in its body is what reaches that
            // function.
            const auto QualityText = [](double v) { return std::isnan(v) ? std::string("not computed") : batch::QualityText(v); };
            Columns quality("lrr");
            quality.Add({"", "average", "worst"});
            if (result.psnr) {
                quality.Add({"PSNR Y", QualityText(q.psnr[0]), ""});
                quality.Add({"PSNR U", QualityText(q.psnr[1]), ""});
                quality.Add({"PSNR V", QualityText(q.psnr[2]), ""});
                // Only the overall figure has a worst value; the rows of the single planes leave
                // that cell blank.
                quality.Add({"PSNR average", QualityText(q.psnrAverage), QualityText(q.psnrWorst)});
            }
            if (result.ssim) {
                quality.Add({"SSIM Y", QualityText(q.ssim[0]), ""});
                quality.Add({"SSIM U", QualityText(q.ssim[1]), ""});
                quality.Add({"SSIM V", QualityText(q.ssim[2]), ""});
                quality.Add({"SSIM All", QualityText(q.ssimAll), QualityText(q.ssimWorst)});
            }
            quality.Write(out, "  ");
        }
    }

    out << "\nClosest to the source first (" << RankingMeasure(result.rankBy) << " first):\n";
    Columns ranking("rrl");
    // Places just count along the order Ranking gives, so encodings with equal values still get
    // different numbers.
    int place = 1;
    for (const EncodingResult* e : Ranking(result)) {
        std::string value = NumberText(e->totals.sumGeneral);
        // The value shown must be the one the ranking went by. A ranked encoding may lack it,
        // having pairs but no usable PSNR or SSIM, and then says so in words.
        if (result.rankBy == RankBy::Psnr)
            value = e->quality && !std::isnan(e->quality->psnrAverage) ? QualityText(e->quality->psnrAverage) + " dB" : "no PSNR";
        else if (result.rankBy == RankBy::Ssim)
            value = e->quality && !std::isnan(e->quality->ssimAll) ? QualityText(e->quality->ssimAll) : "no SSIM";
        ranking.Add({std::to_string(place++) + ".", value, PathText(e->file)});
    }
    ranking.Write(out, "  ");
    for (const EncodingResult& e : result.encodings)
        if (!e.ranked)
            out << "  not ranked: " << PathText(e.file) << " (no frames compared)\n";
}

void WriteCsv(std::ostream& out, const BatchResult& result)
{
    // Puts a comma before each value instead of between them, so that a run without PSNR and SSIM
    // adds nothing to a row, not even a stray comma.
    const auto extra = [&](const std::vector<std::string>& values) {
        std::string text;
        for (const std::string& v : values)
            text += ',' + v;
        return text;
    };
    // OutputFile knows an earlier result by its opening "encoding,kind,". If these first two names
    // change, files written before will be refused instead of replaced.
    out << "encoding,kind,source_frame,encoded_frame,offset,generalized,luminance,luminance_extreme,colour,colour_extreme,"
           "coincidence_percent"
        << extra(QualityColumns(result)) << "\n";
    // Blanks that keep the maximum rows as long as the header, as those rows carry no PSNR or
    // SSIM.
    const std::vector<std::string> none(QualityColumns(result).size());
    for (const EncodingResult& e : result.encodings) {
        if (!e.ranked)
            continue;
        const std::string file = CsvText(e.file);
        for (const PairResult& p : e.pairs)
            out << file << ",frame," << p.sourceFrame << ',' << p.encodedFrame << ',' << p.encodedFrame - p.sourceFrame << ','
                << NumberText(p.result.generalValue) << ',' << NumberText(p.result.brightDiff) << ',' << NumberText(p.result.brightExtrem) << ','
                << NumberText(p.result.rgbDiff) << ',' << NumberText(p.result.rgbExtrem) << ',' << NumberText(p.result.coincPercent)
                << extra(QualityValues(result, p)) << "\n";
        const RunTotals& t = e.totals;
        // The blanks stand for columns without a summary: source frame, encoded frame and offset,
        // then the two extremes. Their commas must stay in step with the header.
        out << file << ",average,,,," << NumberText(t.sumGeneral) << ',' << NumberText(t.sumBright) << ",," << NumberText(t.sumRgb) << ",," << NumberText(t.sumCoinc)
            << extra(QualityAverages(result, e)) << "\n";
        out << file << ",maximum,,,," << NumberText(t.maxGeneral) << ',' << NumberText(t.maxBright) << ",," << NumberText(t.maxRgb) << ",," << NumberText(t.maxCoinc)
            << extra(none) << "\n";
    }
}

void WriteJson(std::ostream& out, const BatchResult& result)
{
    // "source" must stay the first key, since OutputFile looks for it right after the opening
    // brace to recognise an earlier result that may be replaced.
    out << "{\n  \"source\": {\"file\": " << JsonString(result.source) << ", \"frames\": " << JsonCount(result.sourceFrameCount)
        << "},\n";
    // "dist" changes type: a number, or the string "auto", in which case the offsets are listed
    // under each encoding. A null count means that no limit was given.
    out << "  \"sampling\": {\"start\": " << result.start << ", \"step\": " << result.step
        << ", \"count\": " << (result.count ? std::to_string(*result.count) : "null")
        << ", \"dist\": " << (result.distAuto ? std::string("\"auto\"") : std::to_string(result.dist)) << ", \"skipped\": " << result.skipped
        << "},\n";
    out << "  \"ranked_by\": \"" << (result.rankBy == RankBy::Psnr ? "psnr" : result.rankBy == RankBy::Ssim ? "ssim" : "generalized") << "\",\n";
    out << "  \"encodings\": [";
    for (std::size_t i = 0; i < result.encodings.size(); ++i) {
        const EncodingResult& e = result.encodings[i];
        const RunTotals& t = e.totals;
        out << (i ? "," : "") << "\n    {\"file\": " << JsonString(e.file) << ", \"frames\": " << JsonCount(e.frameCount)
            << ", \"ranked\": " << (e.ranked ? "true" : "false") << ", \"pairs\": " << e.pairs.size() << ",\n";
        // Written before the check for ranking, so an encoding that was not ranked still reports
        // the offsets found for it.
        out << "     \"offset\": {\"found\": " << (e.offsetFound ? "true" : "false") << ", \"stretches\": [";
        for (std::size_t k = 0; k < e.offsets.size(); ++k) {
            const OffsetStretch& s = e.offsets[k];
            out << (k ? ", " : "") << "{\"source_frame\": " << s.firstFrame << ", \"offset\": " << s.offset
                << ", \"clear\": " << (s.match.clear ? "true" : "false") << ", \"confidence\": " << ConfidenceText(s.match.confidence) << "}";
        }
        out << "]}";
        // No comma has been written after the offset object, so the encoding can be closed here; a
        // ranked one goes on with the comma that opens "average".
        if (!e.ranked) {
            out << "}";
            continue;
        }
        const std::vector<std::string> columns = QualityColumns(result);
        // Each entry begins with a comma because it always follows "coincidence_percent"; with no
        // columns the text is empty and the object stays valid.
        const auto quality = [&](const std::vector<std::string>& values) {
            std::string text;
            for (std::size_t k = 0; k < columns.size(); ++k)
                text += ", \"" + columns[k] + "\": " + JsonQuality(values[k]);
            return text;
        };
        out << ",\n     \"average\": {\"generalized\": " << NumberText(t.sumGeneral) << ", \"luminance\": " << NumberText(t.sumBright)
            << ", \"colour\": " << NumberText(t.sumRgb) << ", \"coincidence_percent\": " << NumberText(t.sumCoinc) << quality(QualityAverages(result, e))
            << "},\n";
        // The key is left out altogether when there are no quality totals, so a reader must not
        // count on finding "worst".
        if (e.quality && (result.psnr || result.ssim)) {
            out << "     \"worst\": {";
            if (result.psnr)
                out << "\"psnr_avg\": " << JsonQuality(QualityText(e.quality->psnrWorst));
            // The comma is needed only when the PSNR entry came before it.
            if (result.ssim)
                out << (result.psnr ? ", " : "") << "\"ssim_all\": " << JsonQuality(QualityText(e.quality->ssimWorst));
            out << "},\n";
        }
        out << "     \"maximum\": {\"generalized\": " << NumberText(t.maxGeneral) << ", \"luminance\": " << NumberText(t.maxBright)
            << ", \"colour\": " << NumberText(t.maxRgb) << ", \"coincidence_percent\": " << NumberText(t.maxCoinc) << "},\n";
        out << "     \"frames\": [";
        for (std::size_t k = 0; k < e.pairs.size(); ++k) {
            const PairResult& p = e.pairs[k];
            out << (k ? "," : "") << "\n      {\"source_frame\": " << p.sourceFrame << ", \"encoded_frame\": " << p.encodedFrame
                << ", \"offset\": " << p.encodedFrame - p.sourceFrame << ", \"generalized\": " << NumberText(p.result.generalValue)
                << ", \"luminance\": " << NumberText(p.result.brightDiff) << ", \"luminance_extreme\": " << NumberText(p.result.brightExtrem)
                << ", \"colour\": " << NumberText(p.result.rgbDiff) << ", \"colour_extreme\": " << NumberText(p.result.rgbExtrem)
                << ", \"coincidence_percent\": " << NumberText(p.result.coincPercent) << quality(QualityValues(result, p)) << "}";
        }
        // With no pairs the list closes at once as []; otherwise the bracket goes on a line of its
        // own after the last pair.
        out << (e.pairs.empty() ? "]}" : "\n     ]}");
    }
    // File names in ranking order, the best first; the list is empty when nothing was ranked.
    out << "\n  ],\n  \"ranking\": [";
    const auto ranking = Ranking(result);
    for (std::size_t i = 0; i < ranking.size(); ++i)
        out << (i ? ", " : "") << JsonString(ranking[i]->file);
    out << "]\n}\n";
}

} // namespace kalvimo::batch
