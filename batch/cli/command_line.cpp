#include "command_line.h"

#include "html_report.h"
#include "output_file.h"
#include "reports.h"
#include "shares.h"
#include "worst_pictures.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>

namespace kalvimo::batch {
namespace {

// Frame numbers, counts and offsets within plus or minus a billion: far
// beyond any clip.
constexpr std::int64_t Largest = 1'000'000'000;

std::int64_t ParseInteger(const std::string& option, const std::string& text, std::int64_t lowest, std::int64_t highest)
{
    const std::string range = " from " + std::to_string(lowest) + " to " + std::to_string(highest);
    const std::size_t skip = !text.empty() && text[0] == '+' ? 1 : 0;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [last, ec] = std::from_chars(text.data() + skip, end, value);
    if (ec == std::errc::result_out_of_range || (ec == std::errc{} && last == end && (value < lowest || value > highest)))
        throw UsageError("the value of " + option + " must lie" + range + ", not " + text);
    if (ec != std::errc{} || last != end || text.empty() || (skip && text.size() > 1 && text[1] == '-'))
        throw UsageError("the value of " + option + " must be a whole number" + range + ", not '" + text + "'");
    return value;
}

// text after lead, wrapped at 76 columns under the lead's width.
std::string Wrapped(const std::string& lead, const std::string& text)
{
    constexpr std::size_t Width = 76;
    std::string out = lead, word;
    std::size_t column = lead.size();
    std::istringstream words(text);
    bool first = true;
    while (words >> word) {
        if (!first && column + 1 + word.size() > Width) {
            out += "\n" + std::string(lead.size(), ' ');
            column = lead.size();
            first = true;
        }
        out += (first ? "" : " ") + word;
        column += (first ? 0 : 1) + word.size();
        first = false;
    }
    return out + "\n";
}

// The files of a --set's value: comma-separated names, a folder standing
// for the files in it (by name, hidden ones left out). A value that names
// an existing file whole is that file, commas and all.
std::vector<std::string> SetFiles(const std::string& list)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_regular_file(list, ec))
        return {list};
    std::vector<std::string> files;
    std::size_t from = 0;
    while (from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        const std::string name = list.substr(from, comma - from);
        from = comma + 1;
        if (name.empty())
            continue;
        if (!fs::is_directory(name, ec)) {
            files.push_back(name);
            continue;
        }
        std::vector<std::string> inside;
        for (const auto& entry : fs::directory_iterator(name, ec))
            if (entry.is_regular_file(ec) && entry.path().filename().string()[0] != '.')
                inside.push_back(entry.path().string());
        if (inside.empty())
            throw UsageError("the folder " + QuotedPath(name) + " given to --set holds no file");
        std::sort(inside.begin(), inside.end());
        files.insert(files.end(), inside.begin(), inside.end());
    }
    return files;
}

// The sets as curves need: named apart, at least BdLeastPoints files each,
// and no file in two places.
void CheckSets(const ComparisonOptions& options, const std::vector<std::string>& alone)
{
    std::vector<std::pair<std::string, std::string>> seen; // file, where
    for (const std::string& file : alone)
        seen.emplace_back(file, "given alone");
    for (std::size_t i = 0; i < options.sets.size(); ++i) {
        const EncodingSet& set = options.sets[i];
        for (std::size_t k = 0; k < i; ++k)
            if (options.sets[k].name == set.name)
                throw UsageError("two sets are called " + QuotedPath(set.name) + ": give each set its own name");
        if (set.files.size() < BdLeastPoints)
            throw UsageError("the set " + QuotedPath(set.name) + " has " + Count(static_cast<std::int64_t>(set.files.size()), "encoding") + ": a curve needs "
                             + std::to_string(BdLeastPoints) + " or more, each at another rate");
        for (const std::string& file : set.files) {
            const std::string here = "in the set " + QuotedPath(set.name);
            for (const auto& [other, where] : seen)
                if (other == file || SameFile(other, file))
                    throw UsageError(QuotedPath(file) + " is given twice (" + where + " and " + here + "): each encoding is one point of one set");
            if (file == options.source || SameFile(file, options.source))
                throw UsageError(QuotedPath(file) + " " + here + " is the source");
            seen.emplace_back(file, here);
        }
    }
}

} // namespace

std::string HelpText()
{
    std::string text = R"(Usage: kalvimo-compare SOURCE ENCODED [ENCODED ...] [options]
       kalvimo-compare SOURCE --set NAME=FILES --set NAME=FILES ... [options]
       kalvimo-compare SOURCE ENCODED [ENCODED ...] [options] --part K/N --json FILE
       kalvimo-compare merge FILE [FILE ...] [--csv F] [--json F] [--report F]

Compares every ENCODED clip with SOURCE frame by frame and tells which
encoding is closest to the source. The measures are Kalvimo's: the share of
identical pixels, the RGB colour distance, the luminance difference and the
generalized value (3 x luminance + colour) / 4, each 0 for identical frames
and 1000 for white against black, cut to four decimals. The two frames of
every pair must have the same size (clips that change size together are
compared). The source is decoded once, however many encodings, and every
encoding is ranked over the same source frames.

Sampling (frames are counted from 0; without these options every frame that
the source and every encoding have is compared):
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
  --skip-missing   skip pairs whose frame lies outside a clip, for every
                   encoding alike, instead of stopping with an error
Numbers go up to 1000000000.

Measures beside Kalvimo's, on the decoded Y, U and V planes of the same
pairs: PSNR and SSIM as FFmpeg's psnr and ssim filters compute them ("inf"
for identical pictures; averages as those filters give them), VMAF as the
VMAF library computes it on x86-64 (its mean, harmonic mean and minimum):
@MEASURES@
Rate and quality (each encoding's file size, video bit rate and bits per
pixel are always given):
  --set NAME=FILES encodings of the source by one encoder at 4 or more rates:
                   FILES separated by commas, a folder of them, or a shell
                   pattern (the files that follow the option join the set).
                   Repeat for each encoder; the first set is the anchor.
                   Each set's curve (video bit rate against each measure's
                   ranking value) is compared with the anchor's by the
                   Bjontegaard delta: BD-rate, the average difference in
                   bits at equal quality in percent (negative: the set saves
                   bits), and BD-quality at equal rate (positive: better)
  --bd-method M    pchip (the default): the curves by monotone cubic pieces,
                   as today's common test conditions; cubic: by a
                   polynomial of degree 3, as first proposed
Output:
  --frames         a row per frame pair in the table on stdout
  --csv FILE       every per-pair value and the totals as CSV
  --json FILE      the same as JSON
  --report FILE    one HTML file: the clips, the ranking, a plot of every
                   measure over the pairs, and each encoding's worst pairs
                   as pictures; it needs nothing else to be read
  --worst N        worst pairs per encoding in the report (default 5)
  --worst-dir DIR  also write the worst pairs' pictures as PNG files
  --verbose        how many frames of each clip were decoded, on stderr
  --threads N      the threads a run works on: N workers at once, each
                   comparing a segment of the source between key frames
                   with its partners and reading its clips beside it; 1
                   runs the whole comparison on one thread. The results are
                   the same to the last digit for any N. The default, the
                   fastest, is the cores divided by the number of clips.
                   Fewer work at once where their frames would take more
                   than about 400 MB (a 2160p pair: one)
  --help           this text
  --               what follows is a clip, even if it begins with -

The table ends with the encodings ordered by their generalized average,
smallest (closest to the source) first. Warnings (clips of different
lengths, frame rates or stated colours, damaged clips, a better offset) and
progress, when it is a terminal, go to stderr. FILE is written whole or not
at all: an existing file is replaced only by a complete one, and only when
it is empty or an earlier result of this tool of the same kind.

Across machines: --part K/N compares only the K-th of N shares of the
source (whole segments, the same for every K) and writes what it found to
the --json FILE; 'kalvimo-compare merge' then joins the N files into exactly
the table, CSV, JSON and report one run over the whole writes. It refuses
(exit code 2) files of other clips or options, and a missing or doubled
share. With --dist auto every share first reads the clips' thumbnails in
full, as a whole run does, so that all find the same offsets. A damaged
clip is compared whole by one share.

Exit codes: 0 done; 1 a clip could not be read, or a frame of an encoding
differs in size from its source frame; 2 bad arguments, an output FILE refused (one
of the clips, a file this tool did not write, a read-only file) or one that
cannot be created, or a pair outside a clip without --skip-missing; 3 an
encoding had no frame pair to compare, so it is not ranked; 4 an output FILE
or the table could not be written.
)";
    // The measures' options, from their table.
    std::string lines;
    std::vector<std::string> smaller, larger;
    for (const Measure& m : Measures()) {
        if (!m.always)
            lines += Wrapped("  --" + std::string(m.name) + std::string(15 - std::string(m.name).size(), ' '), m.help);
        (m.largerIsBetter ? larger : smaller).push_back(m.name);
    }
    lines += Wrapped("  --rank-by M      ", "rank by " + ListedWith(smaller, "or") + " (the default, smallest first), " + ListedWith(larger, "or")
                                                 + " (largest first; turns the measure on)");
    text.replace(text.find("@MEASURES@"), 10, lines);
    return text;
}

Options ParseArguments(const std::vector<std::string>& arguments)
{
    Options options;
    std::vector<std::string> files;
    bool onlyFiles = false;
    bool inSet = false; // files that follow a --set join it (a pattern the shell expanded)
    const bool merge = !arguments.empty() && arguments[0] == "merge";
    for (std::size_t i = merge ? 1 : 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (onlyFiles || a.empty() || a[0] != '-' || a == "-") {
            if (inSet) {
                const std::vector<std::string> more = SetFiles(a);
                options.comparison.sets.back().files.insert(options.comparison.sets.back().files.end(), more.begin(), more.end());
            } else {
                files.push_back(a);
            }
            continue;
        }
        inSet = false;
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
            options.comparison.start = ParseInteger(a, value(), 0, Largest);
        } else if (a == "--step") {
            options.comparison.step = ParseInteger(a, value(), 1, Largest);
        } else if (a == "--count") {
            options.comparison.count = ParseInteger(a, value(), 1, Largest);
        } else if (a == "--dist") {
            const std::string& text = value();
            options.comparison.distAuto = text == "auto";
            if (options.comparison.distAuto)
                options.comparison.dist.reset();
            else
                options.comparison.dist = ParseInteger(a, text, -Largest, Largest);
        } else if (a == "--frames") {
            options.frames = true;
        } else if (a == "--skip-missing") {
            options.comparison.skipMissing = true;
        } else if (a == "--verbose") {
            options.verbose = true;
        } else if (a == "--threads") {
            options.comparison.threads = static_cast<int>(ParseInteger(a, value(), 1, 1024));
        } else if (a == "--part") {
            const std::string& text = value();
            const std::size_t slash = text.find('/');
            if (slash == std::string::npos)
                throw UsageError("--part takes K/N, the K-th of N shares (1 <= K <= N), not '" + text + "'");
            options.shares = static_cast<int>(ParseInteger(a, text.substr(slash + 1), 1, 100000));
            options.share = static_cast<int>(ParseInteger(a, text.substr(0, slash), 1, options.shares)) - 1;
        } else if (a == "--rank-by") {
            const std::string& by = value();
            if (!FindMeasure(by)) {
                std::vector<std::string> names;
                for (const Measure& m : Measures())
                    names.push_back(m.name);
                throw UsageError("--rank-by takes " + ListedWith(names, "or") + ", not '" + by + "'");
            }
            options.comparison.rankBy = by;
        } else if (const Measure* m = a.size() > 2 ? FindMeasure(a.substr(2)) : nullptr; m && !m->always) {
            if (std::find(options.comparison.measures.begin(), options.comparison.measures.end(), m->name) == options.comparison.measures.end())
                options.comparison.measures.push_back(m->name);
        } else if (a == "--report") {
            options.reportFile = value();
        } else if (a == "--worst") {
            options.worst = static_cast<int>(ParseInteger(a, value(), 0, 100));
        } else if (a == "--worst-dir") {
            options.worstDir = value();
        } else if (a == "--set") {
            const std::string& text = value();
            const std::size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0)
                throw UsageError("--set takes NAME=FILES, not '" + text + "'");
            options.comparison.sets.push_back(EncodingSet{text.substr(0, equals), SetFiles(text.substr(equals + 1))});
            inSet = true;
        } else if (a == "--bd-method") {
            const std::string& method = value();
            if (method != "pchip" && method != "cubic")
                throw UsageError("--bd-method takes pchip or cubic, not '" + method + "'");
            options.comparison.bdMethod = method == "pchip" ? BdMethod::Pchip : BdMethod::Cubic;
        } else if (a == "--csv") {
            options.csvFile = value();
        } else if (a == "--json") {
            options.jsonFile = value();
        } else {
            throw UsageError("unknown option " + a);
        }
    }
    // Ranking by a measure turns it on.
    if (!FindMeasure(options.comparison.rankBy)->always && std::find(options.comparison.measures.begin(), options.comparison.measures.end(), options.comparison.rankBy) == options.comparison.measures.end())
        options.comparison.measures.push_back(options.comparison.rankBy);

    if (options.help)
        return options;
    if (merge) {
        if (options.comparison.start || options.comparison.step || options.comparison.count || options.comparison.dist || options.comparison.distAuto || options.comparison.skipMissing || !options.comparison.measures.empty()
            || !options.comparison.sets.empty() || options.comparison.bdMethod != BdMethod::Pchip || options.comparison.rankBy != GeneralizedMeasure || options.shares)
            throw UsageError("merge takes the shares' files and what to write (--csv, --json, --report, --worst-dir, --frames): the "
                             "comparison's options are those the shares were made with");
        if (files.empty())
            throw UsageError("merge needs the files of the shares (kalvimo-compare ... --part K/N --json FILE)");
        options.shareFiles = files;
        return options;
    }
    if (options.shares && !options.jsonFile)
        throw UsageError("--part needs --json FILE, the file the share is written to (join the shares with 'kalvimo-compare merge')");
    if (options.shares && (options.csvFile || options.reportFile || options.worstDir || options.frames))
        throw UsageError("a share (--part) writes only its --json file; give --csv, --report, --worst-dir and --frames to merge");
    if (!options.comparison.sets.empty()) {
        if (files.empty())
            throw UsageError("no source given: give SOURCE before the first --set");
        options.comparison.source = files[0];
        options.comparison.encodings.assign(files.begin() + 1, files.end());
        CheckSets(options.comparison, options.comparison.encodings);
        for (const EncodingSet& set : options.comparison.sets)
            options.comparison.encodings.insert(options.comparison.encodings.end(), set.files.begin(), set.files.end());
        return options;
    }
    if (files.size() < 2)
        throw UsageError(files.empty() ? "no clips given" : "no encoding given to compare with the source");
    options.comparison.source = files[0];
    options.comparison.encodings.assign(files.begin() + 1, files.end());
    return options;
}

namespace {

int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool progressOnTerminal)
{
    Options options;
    std::vector<OutputFile> outputs;
    std::vector<std::string> inputs;
    try {
        options = ParseArguments(arguments);
        if (options.help) {
            out << HelpText();
            return ExitDone;
        }
        inputs = options.shareFiles.empty() ? options.comparison.encodings : options.shareFiles;
        if (options.shareFiles.empty())
            inputs.push_back(options.comparison.source);
        // One file for two options is named as such, before either is checked.
        std::vector<std::pair<std::string, std::string>> named; // option, path
        for (const auto& [option, path] : {std::pair{"--csv", &options.csvFile}, {"--json", &options.jsonFile}, {"--report", &options.reportFile}})
            if (*path)
                named.emplace_back(option, **path);
        for (std::size_t i = 0; i < named.size(); ++i)
            for (std::size_t k = i + 1; k < named.size(); ++k)
                if (!named[i].second.empty() && SameFile(named[i].second, named[k].second))
                    throw UsageError(named[i].first + " and " + named[k].first + " both name '" + named[k].second + "': give each its own file");
        for (const auto& [option, path] : named)
            outputs.emplace_back(option, path, inputs);
        if (options.worstDir)
            CheckWorstFolder(*options.worstDir, options.comparison.encodings, inputs);
    } catch (const UsageError& e) {
        err << "kalvimo-compare: " << e.what() << "\nTry 'kalvimo-compare --help'.\n";
        return ExitBadArguments;
    }

    // The worst pairs' pictures are kept for what shows them: the report, the
    // worst pictures, or a part whose merge may write those.
    options.comparison.worstKept = options.reportFile || options.worstDir || options.shares ? options.worst : 0;
    // Every thread the run works on comes from here.
    const Executor executor(options.comparison.threads);
    BatchResult result;
    try {
        if (options.shares) {
            const std::string problem = outputs.front().Write(ShareJson(options.comparison, options.share, options.shares,
                                                                        CompareShare(options.comparison, options.share, options.shares, executor)));
            if (problem.empty())
                return ExitDone;
            err << "kalvimo-compare: " << problem << ".\n";
            return ExitOutputFailed;
        }
        std::int64_t shown = -1;
        if (!options.shareFiles.empty())
            result = JoinShareFiles(options.shareFiles, options.comparison);
        else
        result = Compare(options.comparison, executor, [&](std::int64_t done) {
            if (progressOnTerminal && done / 25 != shown) {
                shown = done / 25;
                err << "\r  " << Count(done, "pair") << std::flush;
            }
        });
        if (progressOnTerminal)
            err << "\r\033[K" << std::flush;
    } catch (const BatchError& e) {
        if (progressOnTerminal)
            err << "\n";
        err << "kalvimo-compare: " << e.what() << "\n";
        return e.exitCode;
    } catch (const UsageError& e) {
        err << "kalvimo-compare: " << e.what() << "\n";
        return ExitBadArguments;
    }

    for (const Warning& warning : result.warnings)
        err << "kalvimo-compare: warning: " << WarningText(warning) << "\n";
    // A reader that went away (| head) ends the table quietly; any other
    // failure to write it (a full disk) is an output that failed.
    errno = 0;
    WriteTable(out, result, options.frames);
    out.flush();
    const int tableError = out ? 0 : errno;
    bool written = true;
    if (!out && tableError != EPIPE) {
        err << "kalvimo-compare: cannot write the table to standard output"
            << (tableError ? " (" + std::string(std::strerror(tableError)) + ")" : std::string()) << ".\n";
        written = false;
    }
    if (options.verbose) {
        err << "kalvimo-compare: " << result.source << ": " << result.sourceFramesDecoded << " frames decoded\n";
        for (const EncodingResult& e : result.encodings)
            err << "kalvimo-compare: " << e.file << ": " << e.framesDecoded << " frames decoded\n";
    }

    // Every output is tried, whatever became of the others.
    const auto attempt = [&](const std::string& what, const std::function<std::string()>& write) {
        std::string problem;
        try {
            problem = write();
        } catch (const std::exception& e) {
            problem = "cannot write " + what + " (" + e.what() + ")";
        }
        if (!problem.empty()) {
            err << "kalvimo-compare: " << problem << ".\n";
            written = false;
        }
    };
    for (const OutputFile& file : outputs)
        attempt("'" + file.Path() + "'", [&] {
            std::ostringstream text;
            if (file.Option() == "--csv")
                WriteCsv(text, result);
            else if (file.Option() == "--json")
                WriteJson(text, result);
            else
                WriteReport(text, result);
            return file.Write(text.str());
        });
    if (options.worstDir)
        attempt("the worst pairs' pictures", [&] { return WriteWorstPictures(result, *options.worstDir, inputs); });
    if (!written)
        return ExitOutputFailed;
    for (const EncodingResult& e : result.encodings)
        if (!e.ranked)
            return ExitIncomplete;
    return ExitDone;
}

} // namespace

int Main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool progressOnTerminal)
{
    // What no step above expects (memory running out for an enormous frame,
    // say) still ends with a message and an exit code, not an abort.
    try {
        return Run(arguments, out, err, progressOnTerminal);
    } catch (const std::exception& e) {
        err << "\nkalvimo-compare: " << e.what() << "\n";
        return ExitUnreadableClip;
    }
}

} // namespace kalvimo::batch
