/*
 * Turns a command line into settings, runs the comparison, share or merge they ask for, and writes
 * the results. Main hands test sets to their own functions and the rest to Run. Run checks the
 * arguments and output destinations before any clip is compared, then passes one RunOutcome to
 * each chosen output. The option table drives both the parsing and the help, and the output
 * registry decides what is written, so the two must agree with each other. Errors in the arguments
 * travel as UsageError and become an exit code in Run.
 */
#include "command_line.h"
#include "test_set_command.h"

#include "html_report.h"
#include "option_table.h"
#include "output_registry.h"
#include "output_file.h"
#include "progress.h"
#include "reports.h"
#include "shares.h"
#include "worst_pictures.h"
#include "worst_viewer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>

namespace kalvimo::batch {
namespace {

// text after lead, wrapped at 76 columns under the lead's width.
std::string Wrapped(const std::string& lead, const std::string& text)
{
    constexpr std::size_t Width = 76;
    std::string out = lead, word;
    std::size_t column = lead.size();
    // Reading word by word also folds line breaks and runs of blanks in the text into single
    // spaces.
    std::istringstream words(text);
    bool first = true;
    while (words >> word) {
        // The 1 is the space before the word: at column 70 a word of 5 letters still fits, one of
        // 6 starts a new line. The first word of a line is placed whatever its length, so an
        // overlong word runs past the width and is not split.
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

// The sets as curves need: named apart, at least BdLeastPoints files each,
// and no file in two places.
void CheckSets(const ComparisonOptions& options, const std::vector<std::string>& alone)
{
    std::vector<std::pair<std::string, std::string>> seen; // file, where
    // Entered before the sets are walked, so that a set repeating one of these files is caught and
    // the message can say where it stood first.
    for (const std::string& file : alone)
        seen.emplace_back(file, "given alone");
    for (std::size_t i = 0; i < options.sets.size(); ++i) {
        const EncodingSet& set = options.sets[i];
        // Looks only at earlier sets, so a set is not compared with itself and each pair is tested
        // once.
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
            // Entered only after its own checks, or the file would be found to repeat itself. The
            // next file of the same set is then tested against it too.
            seen.emplace_back(file, here);
        }
    }
}

// A row of the help: the option as shown, in a column of 17, then its text.
std::string HelpLines(const HelpRow& row)
{
    // A name of 12 characters gets 5 blanks, so its text starts after column 19, counting the two
    // in front. A name of 17 or more gets a single blank, and its text is indented further than
    // its neighbours'.
    const std::string lead = "  " + row.shown + std::string(row.shown.size() < 17 ? 17 - row.shown.size() : 1, ' ');
    if (row.wrapped)
        return Wrapped(lead, row.text);
    std::string out = lead;
    // Text that is not to be wrapped keeps its own line breaks; each new line is indented to the
    // width of the lead.
    for (const char c : row.text)
        out += c == '\n' ? "\n" + std::string(lead.size(), ' ') : std::string(1, c);
    return out + "\n";
}

// The outputs of a whole run or a merge, as messages list them: the files
// first, then the table's rows.
std::vector<const OutputEntry*> WholeRunOutputs()
{
    std::vector<const OutputEntry*> outputs;
    // One pass for each group: entries that do not go to standard output, then those that do, each
    // in the registry's order. The pointers stay good because OutputRegistry() has to hand out the
    // same lasting object on every call.
    for (const bool table : {false, true})
        for (const OutputEntry& output : OutputRegistry())
            if (!output.ofPart && (output.destination == Destination::StandardOutput) == table)
                outputs.push_back(&output);
    return outputs;
}

} // namespace

// Fills four marks in a fixed text with rows from the option table, so an option's help is written
// beside the option and not here.
std::string HelpText()
{
    std::string text = R"(Usage: kalvimo-compare SOURCE ENCODED [ENCODED ...] [options]
       kalvimo-compare SOURCE --set NAME=FILES --set NAME=FILES ... [options]
       kalvimo-compare SOURCE ENCODED [ENCODED ...] [options] --part K/N --json FILE
       kalvimo-compare merge FILE [FILE ...] [--csv F] [--json F] [--report F]
       kalvimo-compare run TEST.json [--csv F] [--json F] [--report F] (a test set
       of many sources; kalvimo-compare run --help says more)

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
@SAMPLING@Numbers go up to 1000000000.

Measures beside Kalvimo's, on the decoded Y, U and V planes of the same
pairs: PSNR and SSIM as FFmpeg's psnr and ssim filters compute them ("inf"
for identical pictures; averages as those filters give them), VMAF as the
VMAF library computes it on x86-64 (its mean, harmonic mean and minimum):
@MEASURES@
Rate and quality (each encoding's file size, video bit rate and bits per
pixel are always given):
@RATE@Output:
@OUTPUT@
The table ends with the encodings ordered by their generalized average,
smallest (closest to the source) first. Warnings (clips of different
lengths, frame rates or stated colours, damaged clips, a better offset) go
to stderr, and so does the progress (unless --quiet): on a terminal one
line that changes as pairs are made, with their total, speed and the time
left; elsewhere a line every 5 seconds. FILE is written whole or not
at all: an existing file is replaced only by a complete one, and only when
it is empty or an earlier result of this tool of the same kind.

Across machines: --part K/N compares only the K-th of N shares of the
source (whole segments, the same for every K; where the key frames leave
too few segments, groups of the encodings as well, when every encoding
pairs the same source frames) and writes what it found to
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
    // Each section's options, from the option table.
    for (const auto& [section, mark] : {std::pair{HelpSection::Sampling, "@SAMPLING@"}, {HelpSection::Measures, "@MEASURES@"},
                                        {HelpSection::Rate, "@RATE@"}, {HelpSection::Output, "@OUTPUT@"}}) {
        // Each row ends with its own line break, which is why some marks stand directly before the
        // text that follows them.
        std::string lines;
        for (const OptionEntry& entry : OptionTable())
            if (entry.section == section)
                for (const HelpRow& row : entry.help)
                    lines += HelpLines(row);
        // Each mark has to occur in the text: for a missing one find returns npos, and replace
        // then throws std::out_of_range.
        text.replace(text.find(mark), std::string(mark).size(), lines);
    }
    return text;
}

// Reads the arguments once from left to right, each option through its table entry, and then
// applies the rules that need the whole line. Those are the measures to turn on, the settings that
// exclude each other, and what merge, a share, sets or plain clips each require. A broken rule
// throws UsageError.
Options ParseArguments(const std::vector<std::string>& arguments)
{
    Options options;
    ParseState state{options};
    std::vector<std::string> files;
    std::vector<const OptionEntry*> given;
    const bool merge = !arguments.empty() && arguments[0] == "merge";
    for (std::size_t i = merge ? 1 : 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // An empty argument and a lone "-" count as file names. Once an option has set onlyFiles,
        // so does everything after it, even with a leading dash.
        if (state.onlyFiles || a.empty() || a[0] != '-' || a == "-") {
            // File names after a set belong to that set until the next option. back() relies on
            // inSet being raised only when a set has been added.
            if (state.inSet) {
                const std::vector<std::string> more = SetFiles(a);
                options.comparison.sets.back().files.insert(options.comparison.sets.back().files.end(), more.begin(), more.end());
            } else {
                files.push_back(a);
            }
            continue;
        }
        // Cleared before parse is called, so the option that opens a set can raise it again.
        state.inSet = false;
        const OptionEntry* entry = FindOption(a);
        if (!entry)
            throw UsageError("unknown option " + a);
        std::string value;
        if (entry->takesValue) {
            if (i + 1 >= arguments.size())
                throw UsageError(a + " needs a value");
            // The next argument is taken as it stands, so a value may begin with a dash: "--dist
            // -3" passes -3 and does not look for an option of that name.
            value = arguments[++i];
        }
        entry->parse(state, a, value);
        // Remembered for merge, which can judge the options only by their table entries once the
        // loop is over.
        given.push_back(entry);
    }
    // Ranking by a measure, or picking its curves' quality, turns it on.
    std::vector<std::string> needed{options.comparison.rankBy};
    for (const std::string& quality : options.comparison.bdQualities)
        needed.push_back(FindBdQuality(quality).first->name);
    // A measure that is always computed is not added, nor one already listed, so the list gains no
    // duplicates. The names must be known by now, as the result of FindMeasure is used directly.
    for (const std::string& name : needed)
        if (!FindMeasure(name)->always && std::find(options.comparison.measures.begin(), options.comparison.measures.end(), name) == options.comparison.measures.end())
            options.comparison.measures.push_back(name);
    // Two settings of one measure of the VMAF library give their values the
    // same names: one at a time, however they were turned on.
    for (const std::string& name : options.comparison.measures)
        if (const char* other = FindMeasure(name)->sameLogAs;
            other && std::find(options.comparison.measures.begin(), options.comparison.measures.end(), other) != options.comparison.measures.end())
            throw UsageError("--" + std::string(other) + " and --" + name
                             + " are two settings of one measure of the VMAF library, under the same names: give one");

    // Leaves before the files are counted, so --help works without clips. The loop above has still
    // read the whole line, and an unknown option beside --help is refused.
    if (options.help)
        return options;
    if (merge) {
        // Options with another part rule pass, among them those that say where merge writes.
        for (const OptionEntry* entry : given)
            if (entry->parts == PartRule::Agreed || entry->parts == PartRule::Refused) {
                std::string outputs;
                for (const OutputEntry* output : WholeRunOutputs())
                    outputs += (outputs.empty() ? "" : ", ") + output->option;
                throw UsageError("merge takes the shares' files and what to write (" + outputs + "): the "
                                 "comparison's options are those the shares were made with");
            }
        if (files.empty())
            throw UsageError("merge needs the files of the shares (kalvimo-compare ... --part K/N --json FILE)");
        // A list that is not empty is how Run recognises a merge; the check above makes sure of
        // it.
        options.shareFiles = files;
        return options;
    }
    if (options.shares) {
        // A part writes its part file alone; the other outputs are merge's
        // to write (named files first, then the table's rows).
        const auto ofPart = [](const OutputEntry& output) { return output.ofPart; };
        // The result is used without comparing it with end(), so the registry must keep an entry
        // marked ofPart.
        const OutputEntry& part = *std::find_if(OutputRegistry().begin(), OutputRegistry().end(), ofPart);
        if (!part.path(options))
            throw UsageError("--part needs " + part.option + " FILE, the file the share is written to (join the shares with 'kalvimo-compare merge')");
        std::vector<std::string> others;
        bool refused = false;
        // A whole run may have an output under the same option name as the part file, so that name
        // is passed over. The loop goes on after the first refused output because the message
        // lists all the others.
        for (const OutputEntry* output : WholeRunOutputs())
            if (output->option != part.option) {
                others.push_back(output->option);
                refused = refused || output->given(options);
            }
        if (refused)
            throw UsageError("a share (--part) writes only its " + part.option + " file; give " + ListedWith(others, "and") + " to merge");
    }
    if (!options.comparison.sets.empty()) {
        if (files.empty())
            throw UsageError("no source given: give SOURCE before the first --set");
        options.comparison.source = files[0];
        options.comparison.encodings.assign(files.begin() + 1, files.end());
        // Has to come before the sets' files join the encodings: with them already in the list,
        // each would be reported as given twice.
        CheckSets(options.comparison, options.comparison.encodings);
        // The encodings given alone come first, then each set's files in the order of the sets.
        for (const EncodingSet& set : options.comparison.sets)
            options.comparison.encodings.insert(options.comparison.encodings.end(), set.files.begin(), set.files.end());
        return options;
    }
    // The source and at least one encoding are needed; files[0] below depends on this check.
    if (files.size() < 2)
        throw UsageError(files.empty() ? "no clips given" : "no encoding given to compare with the source");
    options.comparison.source = files[0];
    options.comparison.encodings.assign(files.begin() + 1, files.end());
    return options;
}

// Puts into words what a share compared, or why it had nothing to do. k counts from 0 and is shown
// from 1, so k = 0 of n = 4 reads "part 1 of 4". The cases are tested in order: a comparison done
// whole, an empty share, a source of one segment, and a run of segments.
std::string ShareText(const ShareOutcome& share, int k, int n, std::size_t encodingCount)
{
    const std::string part = "part " + std::to_string(k + 1) + " of " + std::to_string(n);
    const std::size_t segments = share.jobs.size();
    // Why the encodings were not shared out instead, where that would have
    // kept the part busy.
    const std::string instead = share.notByEncodings.empty() ? "" : "; the encodings are not shared out instead: " + share.notByEncodings;
    if (share.whole) {
        if (share.wholeBecause == ShareOutcome::WholeBecause::NotAsForetold)
            return part + " compares the whole comparison: its encodings did not pair the frames their lengths foretell (damage, or frames "
                          "that are not where their timestamps put them), so it compares every encoding from the clips' starts";
        // One part does the whole work and the others have no indices; only those others add why
        // the encodings were not shared out.
        return part + (share.indices.empty() ? " has nothing to compare: " : " compares the whole comparison: ")
               + "its clips cannot be read from their key frames (no timestamps of their own, damage, or a single key frame), so the first "
                 "part compares everything"
               + (share.indices.empty() ? instead : "");
    }
    std::string encodings;
    // encodingsFrom counts from 0 and encodingsTo is one past the last: 2 and 4 read "encodings 3
    // to 4", 2 and 3 read "encoding 3".
    if (share.groups > 1)
        encodings = (share.encodingsTo - share.encodingsFrom == 1 ? " encoding " : " encodings " + std::to_string(share.encodingsFrom + 1) + " to ")
                    + std::to_string(share.encodingsTo) + " of " + std::to_string(encodingCount);
    // Must stay ahead of front() and back() below, which need at least one index.
    if (share.indices.empty())
        return part + " has nothing to compare: the clips' key frames cut the source into " + Count(static_cast<std::int64_t>(segments), "segment")
               + " only, and the other parts" + (share.groups > 1 ? " of its group of encodings" : "") + " compare " + (segments == 1 ? "it" : "them")
               + instead;
    // jobs holds the segments of the whole source, indices the ones this share took. The text
    // gives one range from the first to the last, so the indices must ascend without gaps.
    const SegmentJob& first = share.jobs[share.indices.front()];
    const SegmentJob& last = share.jobs[share.indices.back()];
    const std::string groups = share.groups > 1 ? "; the encodings shared out in " + std::to_string(share.groups) + " groups" : "";
    if (segments == 1)
        return part + " compares" + encodings + " over the whole source (its key frames do not cut it into shares" + groups + ")";
    // end is one past the last frame: a share from 120 with end 240 reads "120 to 239". The final
    // segment is shown as "the end" instead of a number.
    return part + " compares" + encodings + (encodings.empty() ? "" : " over") + " source frames " + std::to_string(first.first) + " to "
           + (last.final ? std::string("the end") : std::to_string(last.end - 1)) + " (" + std::to_string(share.indices.size()) + " of "
           + Count(static_cast<std::int64_t>(segments), "segment") + " cut at the clips' key frames" + groups + ")";
}

namespace {

// Every message on stderr goes through PathText, as the table's names do: a
// file name (or the media layer's text quoting one) cannot break a line.
int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool progressOnTerminal)
{
    Options options;
    std::vector<const OutputEntry*> chosen;          // what this run writes, in the registry's order
    std::vector<std::optional<OutputFile>> files;    // chosen's, where it is a file
    std::vector<std::string> inputs;
    // This block settles what can be refused before the work starts, so a mistyped option or a
    // refused output file does not come to light after a long comparison.
    try {
        options = ParseArguments(arguments);
        if (options.help) {
            out << HelpText();
            return ExitDone;
        }
        // The files this run reads, handed to each output file and folder so that it can be
        // checked against them.
        inputs = options.shareFiles.empty() ? options.comparison.encodings : options.shareFiles;
        if (options.shareFiles.empty())
            inputs.push_back(options.comparison.source);
        const bool part = options.shares > 0;
        // Standard output is chosen without being asked for, files and folders only when a path
        // was given. A part takes only entries marked ofPart, a whole run or merge only the
        // others.
        for (const OutputEntry& output : OutputRegistry())
            if (output.ofPart == part && (output.destination == Destination::StandardOutput || output.path(options)))
                chosen.push_back(&output);
        // One file for two options is named as such, before either is checked.
        for (std::size_t i = 0; i < chosen.size(); ++i)
            for (std::size_t k = i + 1; k < chosen.size(); ++k)
                if (chosen[i]->destination == Destination::File && chosen[k]->destination == Destination::File) {
                    const std::string a = *chosen[i]->path(options), b = *chosen[k]->path(options);
                    // An empty path is left to the check of the file itself.
                    if (!a.empty() && SameFile(a, b))
                        throw UsageError(chosen[i]->option + " and " + chosen[k]->option + " both name " + QuotedPath(b) + ": give each its own file");
                }
        // Gets one place for each chosen output, empty for the table and for folders, so files[i]
        // belongs to chosen[i] in the loops below.
        for (const OutputEntry* output : chosen) {
            files.emplace_back();
            if (output->destination == Destination::File)
                files.back().emplace(*output->fileKind, output->option, *output->path(options), inputs,
                                     options.shareFiles.empty() ? "one of the clips to compare" : "one of the part files to merge");
            else if (output->destination == Destination::Folder)
                output->checkFolder(options, *output->path(options), inputs);
        }
    } catch (const UsageError& e) {
        err << "kalvimo-compare: " << PathText(e.what()) << "\nTry 'kalvimo-compare --help'.\n";
        return ExitBadArguments;
    }
    // A check ends here, with arguments and outputs tested and no clip compared.
    if (options.check)
        return ExitDone;

    // The worst pairs are named for what shows them: the report, the worst
    // pictures, or a part whose merge may write those.
    options.comparison.worstKept = options.reportFile || options.worstDir || options.shares ? options.worst : 0;
    // Every thread the run works on comes from here.
    const Executor executor(options.comparison.threads);
    // Progress where pairs are made (merge only reads its files); its line
    // is cleared before anything else is written to stderr.
    std::optional<ProgressDisplay> display;
    if (!options.quiet && options.shareFiles.empty())
        display.emplace(err, progressOnTerminal ? ProgressStyle::Terminal : ProgressStyle::Log, options.comparison.encodings.size());
    // Without a display the report stays an empty function. Otherwise it refers to display, which
    // therefore has to outlive the comparison.
    const ProgressReport progress = display ? ProgressReport([&](const ComparisonProgress& p) { display->Report(p); }) : ProgressReport();
    const auto clearProgress = [&] {
        if (display)
            display->Clear();
    };
    BatchResult result;
    try {
        if (options.shares) {
            const ShareOutcome share = CompareShare(options.comparison, options.share, options.shares, executor, progress);
            clearProgress();
            if (!options.quiet)
                err << "kalvimo-compare: " << ShareText(share, options.share, options.shares, options.comparison.encodings.size()) << "\n";
            // A share has no BatchResult, so the pointer to it is null and the output works from
            // the ShareOutcome.
            const RunOutcome run{options, nullptr, &share, inputs};
            std::string problem;
            for (std::size_t i = 0; i < chosen.size() && problem.empty(); ++i) {
                // The text is built in memory and written in one call, so a failure while it is
                // being made leaves no half-written file.
                std::ostringstream text;
                chosen[i]->write(text, run);
                problem = files[i]->Write(text.str());
            }
            if (problem.empty())
                return ExitDone;
            err << "kalvimo-compare: " << PathText(problem) << ".\n";
            return ExitOutputFailed;
        }
        if (!options.shareFiles.empty())
            result = JoinShareFiles(options.shareFiles, options.comparison, PartOptions());
        else
            result = Compare(options.comparison, executor, progress);
        clearProgress();
    } catch (const BatchError& e) {
        clearProgress();
        err << "kalvimo-compare: " << PathText(e.what()) << "\n";
        // BatchError brings its own exit code, so the place that throws decides between an
        // unreadable clip and other failures.
        return e.exitCode;
    } catch (const UsageError& e) {
        // A UsageError can still arise once the work has begun; it gives the same exit code as a
        // bad argument but does not point to --help.
        clearProgress();
        err << "kalvimo-compare: " << PathText(e.what()) << "\n";
        return ExitBadArguments;
    }

    for (const Warning& warning : result.warnings)
        err << "kalvimo-compare: warning: " << PathText(WarningText(warning)) << "\n";
    // Not const, because reportPictures is filled in further down. It holds the address of result,
    // which must stay in place until the last output is written.
    RunOutcome run{options, &result, nullptr, inputs};
    bool written = true;
    // The table goes first, so it is out before any picture is decoded or file written, whatever
    // becomes of those.
    for (const OutputEntry* output : chosen) {
        if (output->destination != Destination::StandardOutput)
            continue;
        // A reader that went away (| head) ends the table quietly; any other
        // failure to write it (a full disk) is an output that failed.
        errno = 0;
        output->write(out, run);
        out.flush();
        // Read straight after the flush, before another call can change errno. The flush matters:
        // without it, text still in the buffer could fail later, unnoticed. errno was set to 0
        // above so that an old value is not taken for the cause.
        const int tableError = out ? 0 : errno;
        if (!out && tableError != EPIPE) {
            err << "kalvimo-compare: cannot write the table to standard output"
                << (tableError ? " (" + std::string(std::strerror(tableError)) + ")" : std::string()) << ".\n";
            written = false;
        }
    }
    if (options.verbose) {
        err << "kalvimo-compare: " << PathText(result.source) << ": " << result.sourceFramesDecoded << " frames decoded\n";
        for (const EncodingResult& e : result.encodings)
            err << "kalvimo-compare: " << PathText(e.file) << ": " << e.framesDecoded << " frames decoded\n";
    }

    // Every output is tried, whatever became of the others.
    const auto attempt = [&](const std::string& what, const std::function<std::string()>& write) {
        // Empty means success. An exception is turned into the same kind of text, so one output
        // that throws does not stop the next. written only ever goes from true to false, so a
        // later success cannot hide a failure.
        std::string problem;
        try {
            problem = write();
        } catch (const std::exception& e) {
            problem = "cannot write " + what + " (" + e.what() + ")";
        }
        if (!problem.empty()) {
            err << "kalvimo-compare: " << PathText(problem) << ".\n";
            written = false;
        }
    };
    // The worst pairs' pictures, their frames decoded again once for every
    // folder that shows them, each writing what it makes of a pair as it
    // comes; then the files (the report with its pictures' previews).
    std::vector<std::unique_ptr<PictureSink>> sinks;
    for (const OutputEntry* output : chosen)
        if (output->destination == Destination::Folder) {
            // The folders come before the files because the report takes its previews from
            // run.reportPictures. That pointer refers to a sink owned by sinks, which lives until
            // Run returns.
            sinks.push_back(output->pictures(run, *output->path(options)));
            if (const auto* pictures = dynamic_cast<const ReportPictures*>(sinks.back().get()))
                run.reportPictures = pictures;
        }
    if (!sinks.empty()) {
        std::string failure;
        PngMaker pngs(executor);
        try {
            ShowWorstPairs(result, executor, [&](std::size_t k, std::size_t place, const PairPictures& pictures) {
                // The PNGs of a pair are made once and given to each sink, so a second folder
                // costs no second encoding. k is the encoding and place the pair's position in its
                // list of worst pairs.
                const PairPngs files = pngs.Make(result.encodings[k].worst[place].sourceFrame, pictures);
                for (const auto& sink : sinks)
                    sink->Take(k, place, pictures, files);
            });
        } catch (const BatchError& e) {
            // Cuts the full stops at the end, as attempt adds one of its own: "cannot read a."
            // becomes "cannot read a".
            failure = std::string(e.what()).substr(0, std::string(e.what()).find_last_not_of('.') + 1);
        } catch (const media::MediaError& e) {
            failure = std::string("cannot write the worst pairs' pictures (") + e.what() + ")";
        }
        // A frame that could not be shown fails every folder: said once.
        for (const auto& sink : sinks) {
            // Finish is called on each sink even after a failure; its own message is passed on
            // only when there is no common one to give.
            const std::string problem = sink->Finish();
            if (failure.empty())
                attempt("the worst pairs' pictures", [&] { return problem; });
        }
        if (!failure.empty())
            attempt("the worst pairs' pictures", [&] { return failure; });
    }
    // Goes by index because files[i] is the file of chosen[i]; entries that are not files have
    // nothing to write here.
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const OutputEntry& output = *chosen[i];
        if (output.destination == Destination::File)
            attempt(QuotedPath(files[i]->Path()), [&] {
                std::ostringstream text;
                output.write(text, run);
                return files[i]->Write(text.str());
            });
    }
    // A failed output outranks an encoding without a rank: if both happen, the exit code is the
    // one for the output.
    if (!written)
        return ExitOutputFailed;
    // One unranked encoding is enough for the incomplete code, though the results of the others
    // have been written.
    for (const EncodingResult& e : result.encodings)
        if (!e.ranked)
            return ExitIncomplete;
    return ExitDone;
}

} // namespace

// Chooses between a test set and a plain comparison by the first word. out receives the help and
// the table, err the messages and the progress.
int Main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool progressOnTerminal)
{
    // What no step above expects (memory running out for an enormous frame,
    // say) still ends with a message and an exit code, not an abort (the
    // progress line is cleared on the way out of Run).
    try {
        // The size test guards arguments[1]. Only the first argument after "merge" decides which
        // kind of merge it is, and the word itself is dropped before the call.
        if (arguments.size() > 1 && arguments.front() == "merge" && IsTestSetPart(arguments[1]))
            return MergeTestSet(std::vector<std::string>(arguments.begin() + 1, arguments.end()), out, err);
        if (!arguments.empty() && arguments.front() == "run")
            return RunTestSet(std::vector<std::string>(arguments.begin() + 1, arguments.end()), out, err, progressOnTerminal);
        return Run(arguments, out, err, progressOnTerminal);
    } catch (const std::exception& e) {
        // A failure nobody foresaw shares its exit code with an unreadable clip, so a script sees
        // that no complete result was made.
        err << "kalvimo-compare: " << PathText(e.what()) << "\n";
        return ExitUnreadableClip;
    }
}

} // namespace kalvimo::batch
