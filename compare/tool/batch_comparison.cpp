#include "batch_comparison.h"

#include "frame_stream.h"
#include "number_format.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>

namespace kalvimo::batch {
namespace {

std::string Text(double value)
{
    return FormatNumber(value, ".");
}

std::int64_t ParseInteger(const std::string& option, const std::string& text)
{
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [last, ec] = std::from_chars(text.data(), end, value);
    // Frame numbers and offsets within plus or minus a billion: far beyond any clip.
    if (ec != std::errc{} || last != end || value < -1'000'000'000 || value > 1'000'000'000)
        throw UsageError("the value of " + option + " must be a whole number, not '" + text + "'");
    return value;
}

kalvimo::FrameView View(const media::Picture& p)
{
    return kalvimo::FrameView{p.bits, p.stride, p.width, p.height};
}

std::string Name(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

std::string SizeText(const media::Picture& p)
{
    return std::to_string(p.width) + " x " + std::to_string(p.height);
}

struct Encoding {
    std::unique_ptr<media::FrameStream> stream;
    EncodingResult result;
    bool active = true;
};

std::string MissingFrame(const std::string& file, std::int64_t frame, const media::FrameStream& stream)
{
    std::string text = "frame " + std::to_string(frame) + " of '" + file + "' does not exist: ";
    if (frame < 0)
        text += "frames are counted from 0";
    else
        text += "the clip has " + std::to_string(stream.FrameCount()) + " frames";
    return text + ". Give --skip-missing to skip pairs outside a clip.";
}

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

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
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
    }
    return out + '"';
}

std::string JsonCount(std::int64_t count)
{
    return count < 0 ? "null" : std::to_string(count);
}

} // namespace

std::string HelpText()
{
    return R"(Usage: kalvimo-compare SOURCE ENCODED [ENCODED ...] [options]

Compares every ENCODED clip with SOURCE frame by frame and tells which
encoding is closest to the source. The measures are Kalvimo's: the share of
identical pixels, the RGB colour distance, the luminance difference and the
generalized value (3 x luminance + colour) / 4, each 0 for identical frames
and 1000 for white against black, cut to four decimals. All clips must have
the same frame size. The source is decoded once, however many encodings.

Sampling (frames are counted from 0; without these options every frame
that both clips have is compared):
  --start N        first source frame (default 0, or -dist when dist < 0)
  --step N         distance between sampled source frames (default 1)
  --count N        number of frame pairs
  --dist N         offset of the encoding's frame: source frame f is paired
                   with encoded frame f + N (default 0)
  --skip-missing   skip pairs whose frame lies outside a clip (and say how
                   many) instead of stopping with an error

Output:
  --frames         a row per frame pair in the table on stdout
  --csv FILE       every per-pair value and the totals as CSV
  --json FILE      the same as JSON
  --verbose        how many frames of each clip were decoded, on stderr
  --help           this text

The table ends with the encodings ordered by their generalized average,
smallest (closest to the source) first. Progress goes to stderr when it is
a terminal.

Exit codes: 0 done, 1 a clip could not be read (or the sizes differ),
2 bad arguments (or a pair outside a clip without --skip-missing).
)";
}

Options ParseArguments(const std::vector<std::string>& arguments)
{
    Options options;
    std::vector<std::string> files;
    bool onlyFiles = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (onlyFiles || a.empty() || a[0] != '-' || a == "-") {
            files.push_back(a);
            continue;
        }
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw UsageError(a + " needs a value");
            return arguments[++i];
        };
        if (a == "--") {
            onlyFiles = true;
        } else if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a == "--start") {
            options.start = ParseInteger(a, value());
            if (*options.start < 0)
                throw UsageError("--start must be 0 or more");
        } else if (a == "--step") {
            options.step = ParseInteger(a, value());
            if (*options.step < 1)
                throw UsageError("--step must be 1 or more");
        } else if (a == "--count") {
            options.count = ParseInteger(a, value());
            if (*options.count < 1)
                throw UsageError("--count must be 1 or more");
        } else if (a == "--dist") {
            options.dist = ParseInteger(a, value());
        } else if (a == "--frames") {
            options.frames = true;
        } else if (a == "--skip-missing") {
            options.skipMissing = true;
        } else if (a == "--verbose") {
            options.verbose = true;
        } else if (a == "--csv") {
            options.csvFile = value();
        } else if (a == "--json") {
            options.jsonFile = value();
        } else {
            throw UsageError("unknown option " + a);
        }
    }
    if (options.help)
        return options;
    if (files.size() < 2)
        throw UsageError(files.empty() ? "no clips given" : "no encoding given to compare with the source");
    options.source = files[0];
    options.encodings.assign(files.begin() + 1, files.end());
    return options;
}

BatchResult Compare(const Options& options, const std::function<void(std::int64_t)>& progress)
{
    BatchResult result;
    result.source = options.source;
    result.dist = options.dist.value_or(0);
    result.step = options.step.value_or(1);
    result.start = options.start.value_or(std::max<std::int64_t>(0, -result.dist));
    result.count = options.count;

    const auto open = [&](const std::string& file, std::int64_t first) {
        try {
            return media::FrameStream::Open(file, media::FrameSelection{first, result.step});
        } catch (const media::MediaError& e) {
            throw BatchError(ExitUnreadableClip, e.what());
        }
    };
    auto source = open(options.source, result.start);
    std::vector<Encoding> encodings;
    for (const std::string& file : options.encodings) {
        Encoding e{open(file, result.start + result.dist), {}, true};
        e.result.file = file;
        if (e.stream->Width() != source->Width() || e.stream->Height() != source->Height())
            throw BatchError(ExitUnreadableClip, "'" + Name(file) + "' is " + std::to_string(e.stream->Width()) + " x "
                                                     + std::to_string(e.stream->Height()) + " pixels and the source '"
                                                     + Name(options.source) + "' " + std::to_string(source->Width()) + " x "
                                                     + std::to_string(source->Height()) + ": only frames of one size can be compared.");
        if (media::ColoursConflict(e.stream->Colours(), source->Colours()))
            result.warnings.push_back("'" + Name(file) + "' states " + media::DescribeColours(e.stream->Colours()) + " and the source '"
                                      + Name(options.source) + "' " + media::DescribeColours(source->Colours())
                                      + ": the same samples then mean different colours, and the comparison counts the difference.");
        encodings.push_back(std::move(e));
    }

    try {
        for (std::int64_t i = 0; !result.count || i < *result.count; ++i) {
            const std::int64_t f = result.start + result.step * i;
            const auto original = source->Frame(f);
            if (!original) {
                if (!result.count)
                    break;
                if (!options.skipMissing)
                    throw BatchError(ExitBadArguments, MissingFrame(options.source, f, *source));
                for (Encoding& e : encodings)
                    ++e.result.skipped;
                continue;
            }
            bool anyActive = false;
            for (Encoding& e : encodings) {
                if (!e.active)
                    continue;
                const std::int64_t g = f + result.dist;
                const auto encoded = e.stream->Frame(g);
                if (!encoded) {
                    if (!result.count) {
                        e.active = false;
                        continue;
                    }
                    if (!options.skipMissing)
                        throw BatchError(ExitBadArguments, MissingFrame(e.result.file, g, *e.stream));
                    ++e.result.skipped;
                    anyActive = true;
                    continue;
                }
                anyActive = true;
                if (encoded->width != original->width || encoded->height != original->height)
                    throw BatchError(ExitUnreadableClip, "frame " + std::to_string(g) + " of '" + Name(e.result.file) + "' is "
                                                             + SizeText(*encoded) + " and frame " + std::to_string(f) + " of the source '"
                                                             + Name(options.source) + "' " + SizeText(*original)
                                                             + ": the frame size changes within a clip, and only frames of one size "
                                                               "can be compared.");
                const FrameResult r = CompareFrame(View(*original), View(*encoded));
                e.result.pairs.push_back(PairResult{f, g, r});
                AddToTotals(e.result.totals, r);
            }
            if (!anyActive)
                break;
            if (progress)
                progress(i + 1);
        }
    } catch (const media::MediaError& e) {
        throw BatchError(ExitUnreadableClip, e.what());
    }

    result.sourceFrameCount = source->FrameCount();
    result.sourceFramesDecoded = source->FramesDecoded();
    for (Encoding& e : encodings) {
        AverageTotals(e.result.totals, static_cast<int>(e.result.pairs.size()));
        e.result.frameCount = e.stream->FrameCount();
        e.result.framesDecoded = e.stream->FramesDecoded();
        result.encodings.push_back(std::move(e.result));
    }
    return result;
}

std::vector<const EncodingResult*> Ranking(const BatchResult& result)
{
    std::vector<const EncodingResult*> ranking;
    for (const EncodingResult& e : result.encodings)
        ranking.push_back(&e);
    std::stable_sort(ranking.begin(), ranking.end(),
                     [](const EncodingResult* a, const EncodingResult* b) { return a->totals.sumGeneral < b->totals.sumGeneral; });
    return ranking;
}

void WriteTable(std::ostream& out, const BatchResult& result, bool withFrames)
{
    out << "Source: " << result.source << "\n";
    out << "Pairs: source frames " << result.start << ", " << result.start + result.step << ", " << result.start + 2 * result.step
        << ", ... " << (result.count ? std::to_string(*result.count) + " of them" : std::string("while both clips have frames"))
        << "; encoded frame = source frame " << (result.dist < 0 ? "- " : "+ ") << std::llabs(result.dist) << "\n";

    for (const EncodingResult& e : result.encodings) {
        out << "\n" << e.file << ": " << e.pairs.size() << " pairs";
        if (e.skipped)
            out << ", " << e.skipped << " skipped (a frame outside a clip)";
        out << "\n";
        if (withFrames) {
            out << "  " << std::setw(8) << "source" << std::setw(9) << "encoded" << std::setw(13) << "generalized" << std::setw(11)
                << "luminance" << std::setw(13) << "lum. extreme" << std::setw(11) << "colour" << std::setw(13) << "col. extreme"
                << std::setw(13) << "coincidence" << "\n";
            for (const PairResult& p : e.pairs)
                out << "  " << std::setw(8) << p.sourceFrame << std::setw(9) << p.encodedFrame << std::setw(13) << Text(p.result.generalValue)
                    << std::setw(11) << Text(p.result.brightDiff) << std::setw(13) << Text(p.result.brightExtrem) << std::setw(11)
                    << Text(p.result.rgbDiff) << std::setw(13) << Text(p.result.rgbExtrem) << std::setw(13)
                    << Text(p.result.coincPercent) + "%" << "\n";
        }
        const RunTotals& t = e.totals;
        out << "  " << std::left << std::setw(13) << "" << std::right << std::setw(12) << "average" << std::setw(12) << "maximum" << "\n";
        const auto row = [&](const char* name, const std::string& average, const std::string& maximum) {
            out << "  " << std::left << std::setw(13) << name << std::right << std::setw(12) << average << std::setw(12) << maximum << "\n";
        };
        row("generalized", Text(t.sumGeneral), Text(t.maxGeneral));
        row("luminance", Text(t.sumBright), Text(t.maxBright));
        row("colour", Text(t.sumRgb), Text(t.maxRgb));
        row("coincidence", Text(t.sumCoinc) + "%", Text(t.maxCoinc) + "%");
    }

    out << "\nClosest to the source first (generalized average):\n";
    int place = 1;
    for (const EncodingResult* e : Ranking(result))
        out << "  " << place++ << ". " << std::setw(10) << Text(e->totals.sumGeneral) << "  " << e->file << "\n";
}

void WriteCsv(std::ostream& out, const BatchResult& result)
{
    out << "encoding,kind,source_frame,encoded_frame,generalized,luminance,luminance_extreme,colour,colour_extreme,coincidence_percent\n";
    for (const EncodingResult& e : result.encodings) {
        const std::string file = CsvField(e.file);
        for (const PairResult& p : e.pairs)
            out << file << ",frame," << p.sourceFrame << ',' << p.encodedFrame << ',' << Text(p.result.generalValue) << ','
                << Text(p.result.brightDiff) << ',' << Text(p.result.brightExtrem) << ',' << Text(p.result.rgbDiff) << ','
                << Text(p.result.rgbExtrem) << ',' << Text(p.result.coincPercent) << "\n";
        const RunTotals& t = e.totals;
        out << file << ",average,,," << Text(t.sumGeneral) << ',' << Text(t.sumBright) << ",," << Text(t.sumRgb) << ",," << Text(t.sumCoinc)
            << "\n";
        out << file << ",maximum,,," << Text(t.maxGeneral) << ',' << Text(t.maxBright) << ",," << Text(t.maxRgb) << ",," << Text(t.maxCoinc)
            << "\n";
    }
}

void WriteJson(std::ostream& out, const BatchResult& result)
{
    out << "{\n  \"source\": {\"file\": " << JsonString(result.source) << ", \"frames\": " << JsonCount(result.sourceFrameCount)
        << "},\n";
    out << "  \"sampling\": {\"start\": " << result.start << ", \"step\": " << result.step
        << ", \"count\": " << (result.count ? std::to_string(*result.count) : "null") << ", \"dist\": " << result.dist << "},\n";
    out << "  \"encodings\": [";
    for (std::size_t i = 0; i < result.encodings.size(); ++i) {
        const EncodingResult& e = result.encodings[i];
        const RunTotals& t = e.totals;
        out << (i ? "," : "") << "\n    {\"file\": " << JsonString(e.file) << ", \"frames\": " << JsonCount(e.frameCount)
            << ", \"pairs\": " << e.pairs.size() << ", \"skipped\": " << e.skipped << ",\n";
        out << "     \"average\": {\"generalized\": " << Text(t.sumGeneral) << ", \"luminance\": " << Text(t.sumBright)
            << ", \"colour\": " << Text(t.sumRgb) << ", \"coincidence_percent\": " << Text(t.sumCoinc) << "},\n";
        out << "     \"maximum\": {\"generalized\": " << Text(t.maxGeneral) << ", \"luminance\": " << Text(t.maxBright)
            << ", \"colour\": " << Text(t.maxRgb) << ", \"coincidence_percent\": " << Text(t.maxCoinc) << "},\n";
        out << "     \"frames\": [";
        for (std::size_t k = 0; k < e.pairs.size(); ++k) {
            const PairResult& p = e.pairs[k];
            out << (k ? "," : "") << "\n      {\"source_frame\": " << p.sourceFrame << ", \"encoded_frame\": " << p.encodedFrame
                << ", \"generalized\": " << Text(p.result.generalValue) << ", \"luminance\": " << Text(p.result.brightDiff)
                << ", \"luminance_extreme\": " << Text(p.result.brightExtrem) << ", \"colour\": " << Text(p.result.rgbDiff)
                << ", \"colour_extreme\": " << Text(p.result.rgbExtrem) << ", \"coincidence_percent\": " << Text(p.result.coincPercent)
                << "}";
        }
        out << (e.pairs.empty() ? "]}" : "\n     ]}");
    }
    out << "\n  ],\n  \"ranking\": [";
    const auto ranking = Ranking(result);
    for (std::size_t i = 0; i < ranking.size(); ++i)
        out << (i ? ", " : "") << JsonString(ranking[i]->file);
    out << "]\n}\n";
}

int Main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool progressOnTerminal)
{
    Options options;
    try {
        options = ParseArguments(arguments);
    } catch (const UsageError& e) {
        err << "kalvimo-compare: " << e.what() << "\nTry 'kalvimo-compare --help'.\n";
        return ExitBadArguments;
    }
    if (options.help) {
        out << HelpText();
        return ExitDone;
    }

    BatchResult result;
    try {
        std::int64_t shown = -1;
        result = Compare(options, [&](std::int64_t done) {
            if (progressOnTerminal && done / 25 != shown) {
                shown = done / 25;
                err << "\r  " << done << " pairs" << std::flush;
            }
        });
        if (progressOnTerminal)
            err << "\r\033[K" << std::flush;
    } catch (const BatchError& e) {
        if (progressOnTerminal)
            err << "\n";
        err << "kalvimo-compare: " << e.what() << "\n";
        return e.exitCode;
    }

    for (const std::string& warning : result.warnings)
        err << "kalvimo-compare: warning: " << warning << "\n";
    WriteTable(out, result, options.frames);
    for (const EncodingResult& e : result.encodings)
        if (e.skipped)
            err << "kalvimo-compare: " << e.skipped << " pairs of '" << e.file << "' skipped: a frame outside a clip\n";
    if (options.verbose) {
        err << "kalvimo-compare: " << result.source << ": " << result.sourceFramesDecoded << " frames decoded\n";
        for (const EncodingResult& e : result.encodings)
            err << "kalvimo-compare: " << e.file << ": " << e.framesDecoded << " frames decoded\n";
    }

    const auto write = [&](const std::string& file, void (*writer)(std::ostream&, const BatchResult&)) {
        if (file.empty())
            return true;
        std::ofstream stream(file, std::ios::binary);
        if (stream)
            writer(stream, result);
        if (!stream) {
            err << "kalvimo-compare: cannot write '" << file << "'\n";
            return false;
        }
        return true;
    };
    if (!write(options.csvFile, WriteCsv) || !write(options.jsonFile, WriteJson))
        return ExitBadArguments;
    return ExitDone;
}

} // namespace kalvimo::batch
