#include "batch_comparison.h"

#include "clip_reader.h"
#include "frame_stream.h"
#include "number_format.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iomanip>
#include <limits>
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
    std::unique_ptr<ClipReader> reader;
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
                   with encoded frame f + N (default 0). The tool checks it
                   against the pictures and warns on stderr when another
                   offset within 30 frames matches clearly better, or when
                   the offset changes along the clip (a frame dropped or
                   repeated)
  --dist auto      find each encoding's offset within 30 frames of 0, and
                   where it changes along the clip, and compare each pair at
                   the offset of its stretch (reads every clip twice)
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
            const std::string& text = value();
            options.distAuto = text == "auto";
            if (options.distAuto)
                options.dist.reset();
            else
                options.dist = ParseInteger(a, text);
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

namespace {

// How far either side of the offset given (or of 0 with --dist auto) the
// offset search looks, in frames.
constexpr std::int64_t SearchRadius = 30;
// Consecutive source frames the search looks at from each sampled one.
constexpr std::int64_t SearchRun = 5;

std::int64_t OffsetAt(const std::vector<OffsetStretch>& stretches, std::int64_t sourceFrame)
{
    std::int64_t offset = stretches.empty() ? 0 : stretches.front().offset;
    for (const OffsetStretch& s : stretches)
        if (s.firstFrame <= sourceFrame)
            offset = s.offset;
    return offset;
}

bool Clear(const std::vector<OffsetStretch>& stretches)
{
    return std::any_of(stretches.begin(), stretches.end(), [](const OffsetStretch& s) { return s.match.clear; });
}

std::string Confidence(double confidence)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", confidence);
    return text;
}

// "0 from source frame 0 (confidence 0.85), -1 from source frame 512
// (confidence 0.91)".
std::string DescribeStretches(const std::vector<OffsetStretch>& stretches)
{
    std::string text;
    for (const OffsetStretch& s : stretches) {
        text += text.empty() ? "" : ", ";
        text += std::to_string(s.offset) + " from source frame " + std::to_string(s.firstFrame) + " (confidence "
                + Confidence(s.match.confidence) + ")";
    }
    return text;
}

// What a change of offset means for the encoding, in words.
std::string ChangeMeaning(std::int64_t before, std::int64_t after)
{
    const std::int64_t frames = std::llabs(after - before);
    const std::string count = std::to_string(frames) + (frames == 1 ? " frame" : " frames");
    return after < before ? count + " of the source missing" : count + " repeated or inserted";
}

} // namespace

BatchResult Compare(const Options& options, const std::function<void(std::int64_t)>& progress)
{
    BatchResult result;
    result.source = options.source;
    result.distAuto = options.distAuto;
    result.dist = options.dist.value_or(0);
    result.step = options.step.value_or(1);
    result.start = options.start.value_or(std::max<std::int64_t>(0, -result.dist));
    result.count = options.count;
    result.searched = OffsetRange{result.dist - SearchRadius, result.dist + SearchRadius};

    // The search looks at runs of source frames from each sampled one, and
    // at the encodings' frames within the searched offsets of those.
    const std::int64_t run = result.count ? SearchRun : 1;
    const std::int64_t windows = result.count ? *result.count : std::numeric_limits<std::int64_t>::max();
    const FrameWindows sourceWindows{result.start, result.step, windows, 0, run - 1};
    const FrameWindows encodingWindows{result.start, result.step, windows, result.searched.lowest, result.searched.highest + run - 1};
    const auto sampled = [start = result.start, step = result.step, count = windows](std::int64_t f) {
        return f >= start && (f - start) % step == 0 && (f - start) / step < count;
    };
    const auto open = [&](const std::string& file, std::function<bool(std::int64_t)> compared, std::optional<FrameWindows> thumbnails) {
        try {
            return std::make_unique<ClipReader>(file, std::move(compared), thumbnails);
        } catch (const media::MediaError& e) {
            throw BatchError(ExitUnreadableClip, e.what());
        }
    };

    // With --dist auto, a first pass reads the thumbnails of every clip (at
    // once, each on a thread of its own) and finds each encoding's offsets;
    // the comparison then reads the clips again. Otherwise the comparison
    // pass reads the thumbnails on the way, and the search checks the offset
    // given.
    std::vector<std::vector<OffsetStretch>> found(options.encodings.size());
    if (options.distAuto) {
        auto source = open(options.source, nullptr, sourceWindows);
        std::vector<std::unique_ptr<ClipReader>> readers;
        for (const std::string& file : options.encodings)
            readers.push_back(open(file, nullptr, encodingWindows));
        try {
            std::vector<std::future<void>> reading;
            reading.push_back(std::async(std::launch::async, [&] { source->ReadThumbnails(); }));
            for (auto& reader : readers)
                reading.push_back(std::async(std::launch::async, [&reader] { reader->ReadThumbnails(); }));
            for (auto& r : reading)
                r.get();
        } catch (const media::MediaError& e) {
            throw BatchError(ExitUnreadableClip, e.what());
        }
        const std::vector<std::int64_t> frames = source->ThumbnailFrames();
        for (std::size_t k = 0; k < readers.size(); ++k) {
            found[k] = TraceOffset(source->Lookup(), readers[k]->Lookup(), frames, result.searched);
            if (!Clear(found[k]))
                found[k] = {OffsetStretch{result.start, 0, found[k].empty() ? OffsetMatch{} : found[k].front().match}};
        }
    }

    auto source = open(options.source, sampled, options.distAuto ? std::nullopt : std::optional(sourceWindows));
    std::vector<Encoding> encodings;
    for (std::size_t k = 0; k < options.encodings.size(); ++k) {
        const std::string& file = options.encodings[k];
        std::function<bool(std::int64_t)> compared;
        if (options.distAuto) {
            // Each source frame's partner at the offset of its stretch.
            compared = [sampled, stretches = found[k]](std::int64_t g) {
                for (const OffsetStretch& s : stretches)
                    if (sampled(g - s.offset) && OffsetAt(stretches, g - s.offset) == s.offset)
                        return true;
                return false;
            };
        } else {
            compared = [sampled, dist = result.dist](std::int64_t g) { return sampled(g - dist); };
        }
        Encoding e{open(file, compared, options.distAuto ? std::nullopt : std::optional(encodingWindows)), {}, true};
        e.result.file = file;
        e.result.offsets = found[k];
        e.result.offsetFound = options.distAuto && Clear(found[k]);
        const media::FrameStream& stream = e.reader->Stream();
        const media::FrameStream& original = source->Stream();
        if (stream.Width() != original.Width() || stream.Height() != original.Height())
            throw BatchError(ExitUnreadableClip, "'" + Name(file) + "' is " + std::to_string(stream.Width()) + " x "
                                                     + std::to_string(stream.Height()) + " pixels and the source '"
                                                     + Name(options.source) + "' " + std::to_string(original.Width()) + " x "
                                                     + std::to_string(original.Height()) + ": only frames of one size can be compared.");
        if (media::ColoursConflict(stream.Colours(), original.Colours()))
            result.warnings.push_back("'" + Name(file) + "' states " + media::DescribeColours(stream.Colours()) + " and the source '"
                                      + Name(options.source) + "' " + media::DescribeColours(original.Colours())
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
                    throw BatchError(ExitBadArguments, MissingFrame(options.source, f, source->Stream()));
                for (Encoding& e : encodings)
                    ++e.result.skipped;
                continue;
            }
            bool anyActive = false;
            for (Encoding& e : encodings) {
                if (!e.active)
                    continue;
                const std::int64_t g = f + (options.distAuto ? OffsetAt(e.result.offsets, f) : result.dist);
                if (!result.count && g < 0) {
                    // An encoding that starts later: no partner yet.
                    anyActive = true;
                    continue;
                }
                const auto encoded = e.reader->Frame(g);
                if (!encoded) {
                    if (!result.count) {
                        e.active = false;
                        continue;
                    }
                    if (!options.skipMissing)
                        throw BatchError(ExitBadArguments, MissingFrame(e.result.file, g, e.reader->Stream()));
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

        if (!options.distAuto) {
            // The frames on both sides of the last pair that the search
            // still looks at, then the offset the pictures suggest.
            std::int64_t lastEncoded = -1;
            for (Encoding& e : encodings) {
                e.reader->ReadThumbnails(source->LastRead() + result.searched.highest + run - 1);
                lastEncoded = std::max(lastEncoded, e.reader->LastRead());
            }
            source->ReadThumbnails(lastEncoded - result.searched.lowest);
            const std::vector<std::int64_t> frames = source->ThumbnailFrames();
            for (Encoding& e : encodings) {
                e.result.offsets = TraceOffset(source->Lookup(), e.reader->Lookup(), frames, result.searched);
                const auto& stretches = e.result.offsets;
                if (stretches.size() > 1) {
                    result.warnings.push_back("the offset of '" + Name(e.result.file) + "' changes along the clip: " + DescribeStretches(stretches)
                                              + ". Give --dist auto to compare each stretch at its own offset.");
                } else if (stretches.size() == 1 && stretches[0].match.clear && stretches[0].offset != result.dist) {
                    result.warnings.push_back("'" + Name(e.result.file) + "' matches the source best at offset "
                                              + std::to_string(stretches[0].offset) + ", not " + std::to_string(result.dist)
                                              + " (confidence " + Confidence(stretches[0].match.confidence) + "). Give --dist "
                                              + std::to_string(stretches[0].offset) + " or --dist auto.");
                }
            }
        }
    } catch (const media::MediaError& e) {
        throw BatchError(ExitUnreadableClip, e.what());
    }

    result.sourceFrameCount = source->Stream().FrameCount();
    result.sourceFramesDecoded = source->Stream().FramesDecoded();
    for (Encoding& e : encodings) {
        AverageTotals(e.result.totals, static_cast<int>(e.result.pairs.size()));
        e.result.frameCount = e.reader->Stream().FrameCount();
        e.result.framesDecoded = e.reader->Stream().FramesDecoded();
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
        << "; encoded frame = source frame ";
    if (result.distAuto)
        out << "+ the offset found for each encoding\n";
    else
        out << (result.dist < 0 ? "- " : "+ ") << std::llabs(result.dist) << "\n";

    for (const EncodingResult& e : result.encodings) {
        out << "\n" << e.file << ": " << e.pairs.size() << " pairs";
        if (e.skipped)
            out << ", " << e.skipped << " skipped (a frame outside a clip)";
        out << "\n";
        if (result.distAuto) {
            if (!e.offsetFound) {
                out << "  offset: no clear match within " << result.searched.lowest << " to " << result.searched.highest
                    << "; compared at 0\n";
            } else {
                for (std::size_t k = 0; k < e.offsets.size(); ++k) {
                    const OffsetStretch& s = e.offsets[k];
                    out << "  offset " << s.offset << " (found; confidence " << Confidence(s.match.confidence) << ")";
                    if (k > 0)
                        out << " from source frame " << s.firstFrame << ": " << ChangeMeaning(e.offsets[k - 1].offset, s.offset);
                    out << "\n";
                }
            }
        }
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
    out << "encoding,kind,source_frame,encoded_frame,offset,generalized,luminance,luminance_extreme,colour,colour_extreme,"
           "coincidence_percent\n";
    for (const EncodingResult& e : result.encodings) {
        const std::string file = CsvField(e.file);
        for (const PairResult& p : e.pairs)
            out << file << ",frame," << p.sourceFrame << ',' << p.encodedFrame << ',' << p.encodedFrame - p.sourceFrame << ','
                << Text(p.result.generalValue) << ','
                << Text(p.result.brightDiff) << ',' << Text(p.result.brightExtrem) << ',' << Text(p.result.rgbDiff) << ','
                << Text(p.result.rgbExtrem) << ',' << Text(p.result.coincPercent) << "\n";
        const RunTotals& t = e.totals;
        out << file << ",average,,,," << Text(t.sumGeneral) << ',' << Text(t.sumBright) << ",," << Text(t.sumRgb) << ",," << Text(t.sumCoinc)
            << "\n";
        out << file << ",maximum,,,," << Text(t.maxGeneral) << ',' << Text(t.maxBright) << ",," << Text(t.maxRgb) << ",," << Text(t.maxCoinc)
            << "\n";
    }
}

void WriteJson(std::ostream& out, const BatchResult& result)
{
    out << "{\n  \"source\": {\"file\": " << JsonString(result.source) << ", \"frames\": " << JsonCount(result.sourceFrameCount)
        << "},\n";
    out << "  \"sampling\": {\"start\": " << result.start << ", \"step\": " << result.step
        << ", \"count\": " << (result.count ? std::to_string(*result.count) : "null")
        << ", \"dist\": " << (result.distAuto ? std::string("\"auto\"") : std::to_string(result.dist)) << "},\n";
    out << "  \"encodings\": [";
    for (std::size_t i = 0; i < result.encodings.size(); ++i) {
        const EncodingResult& e = result.encodings[i];
        const RunTotals& t = e.totals;
        out << (i ? "," : "") << "\n    {\"file\": " << JsonString(e.file) << ", \"frames\": " << JsonCount(e.frameCount)
            << ", \"pairs\": " << e.pairs.size() << ", \"skipped\": " << e.skipped << ",\n";
        out << "     \"average\": {\"generalized\": " << Text(t.sumGeneral) << ", \"luminance\": " << Text(t.sumBright)
            << ", \"colour\": " << Text(t.sumRgb) << ", \"coincidence_percent\": " << Text(t.sumCoinc) << "},\n";
        out << "     \"offset\": {\"found\": " << (e.offsetFound ? "true" : "false") << ", \"stretches\": [";
        for (std::size_t k = 0; k < e.offsets.size(); ++k) {
            const OffsetStretch& s = e.offsets[k];
            out << (k ? ", " : "") << "{\"source_frame\": " << s.firstFrame << ", \"offset\": " << s.offset
                << ", \"clear\": " << (s.match.clear ? "true" : "false") << ", \"confidence\": " << Confidence(s.match.confidence) << "}";
        }
        out << "]},\n";
        out << "     \"maximum\": {\"generalized\": " << Text(t.maxGeneral) << ", \"luminance\": " << Text(t.maxBright)
            << ", \"colour\": " << Text(t.maxRgb) << ", \"coincidence_percent\": " << Text(t.maxCoinc) << "},\n";
        out << "     \"frames\": [";
        for (std::size_t k = 0; k < e.pairs.size(); ++k) {
            const PairResult& p = e.pairs[k];
            out << (k ? "," : "") << "\n      {\"source_frame\": " << p.sourceFrame << ", \"encoded_frame\": " << p.encodedFrame
                << ", \"offset\": " << p.encodedFrame - p.sourceFrame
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
