#include "test_set_command.h"

#include "command_line.h"
#include "output_file.h"
#include "progress.h"
#include "reports.h"
#include "test_set_reports.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>

namespace kalvimo::batch {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct RunOptions {
    std::string file;
    std::optional<std::string> csv, json, report;
    int threads = 0;
    bool help = false;
    bool quiet = false;
};

RunOptions ParseRun(const std::vector<std::string>& arguments)
{
    RunOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--help" || a == "-h") {
            options.help = true;
            return options;
        }
        if (a == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (a == "--csv" || a == "--json" || a == "--report" || a == "--threads") {
            if (i + 1 >= arguments.size())
                throw UsageError(a + " needs a value");
            const std::string& value = arguments[++i];
            if (a == "--csv")
                options.csv = value;
            else if (a == "--json")
                options.json = value;
            else if (a == "--report")
                options.report = value;
            else {
                try {
                    std::size_t used = 0;
                    options.threads = std::stoi(value, &used);
                    if (used != value.size() || options.threads < 0 || options.threads > 1024)
                        throw std::invalid_argument(value);
                } catch (const std::logic_error&) {
                    throw UsageError("the value of --threads must be a number from 0 to 1024, not '" + value + "'");
                }
            }
            continue;
        }
        if (a.rfind("-", 0) == 0)
            throw UsageError("run takes the test set's file and --csv, --json, --report, --threads, --quiet, not " + a
                             + " (the comparison's options go in the test set's \"options\")");
        if (!options.file.empty())
            throw UsageError("run takes one test set's file, not '" + options.file + "' and '" + a + "'");
        options.file = a;
    }
    if (options.file.empty())
        throw UsageError("run needs the test set's file (kalvimo-compare run TEST.json)");
    return options;
}

// A word of the test file: a string where one is asked.
std::string Text(const Json& j, const std::string& what, const std::string& file)
{
    if (!j.is_string())
        throw UsageError(QuotedPath(file) + ": " + what + " must be a string");
    return j.get<std::string>();
}

// The test set's sources, each with the command line a run on it alone
// takes; paths relative to the test file's folder.
std::vector<TestSource> ReadTestSet(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw UsageError("cannot read the test set " + QuotedPath(file));
    Json doc;
    try {
        doc = Json::parse(in, nullptr, true, true);
    } catch (const Json::exception& e) {
        throw UsageError(QuotedPath(file) + " is not a test set in JSON (" + std::string(e.what()) + ")");
    }
    if (!doc.is_object() || !doc.contains("sources") || !doc["sources"].is_array() || doc["sources"].empty())
        throw UsageError(QuotedPath(file) + " is not a test set: it needs \"sources\", a list of objects with \"file\" and \"sets\"");
    const fs::path folder = fs::path(file).parent_path();
    const auto resolved = [&](const std::string& path) { return fs::path(path).is_absolute() || folder.empty() ? path : (folder / path).string(); };
    std::vector<std::string> shared;
    if (doc.contains("options")) {
        if (!doc["options"].is_array())
            throw UsageError(QuotedPath(file) + ": \"options\" must be a list of the comparison's options, as on the command line");
        for (const Json& o : doc["options"])
            shared.push_back(Text(o, "each of \"options\"", file));
    }
    std::vector<TestSource> sources;
    for (const Json& s : doc["sources"]) {
        const std::string where = "source " + std::to_string(sources.size() + 1);
        if (!s.is_object() || !s.contains("file") || !s.contains("sets"))
            throw UsageError(QuotedPath(file) + ": " + where + " needs \"file\" and \"sets\"");
        TestSource source;
        const std::string clip = Text(s["file"], where + "'s \"file\"", file);
        source.name = s.contains("name") ? Text(s["name"], where + "'s \"name\"", file) : fs::path(clip).stem().string();
        source.className = s.contains("class") ? Text(s["class"], where + "'s \"class\"", file) : "";
        for (const TestSource& other : sources)
            if (other.name == source.name)
                throw UsageError(QuotedPath(file) + ": two sources are called " + QuotedPath(source.name) + ": give each its own \"name\"");
        std::vector<std::string> arguments{resolved(clip)};
        if (!s["sets"].is_array() || s["sets"].empty())
            throw UsageError(QuotedPath(file) + ": the \"sets\" of " + QuotedPath(source.name)
                             + " must be a list of {\"name\": ..., \"files\": a pattern or a list of files}");
        for (const Json& set : s["sets"]) {
            if (!set.is_object() || !set.contains("name") || !set.contains("files"))
                throw UsageError(QuotedPath(file) + ": each set of " + QuotedPath(source.name) + " needs \"name\" and \"files\"");
            std::string files;
            if (set["files"].is_array()) {
                for (const Json& f : set["files"]) {
                    const std::string one = Text(f, "each of a set's \"files\"", file);
                    if (one.find(',') != std::string::npos)
                        throw UsageError(QuotedPath(file) + ": " + QuotedPath(one) + " has a comma in its name, which a set's list cannot hold");
                    files += (files.empty() ? "" : ",") + resolved(one);
                }
            } else {
                files = resolved(Text(set["files"], "a set's \"files\"", file));
            }
            arguments.push_back("--set");
            arguments.push_back(Text(set["name"], "a set's \"name\"", file) + "=" + files);
        }
        arguments.insert(arguments.end(), shared.begin(), shared.end());
        if (s.contains("options")) {
            if (!s["options"].is_array())
                throw UsageError(QuotedPath(file) + ": the \"options\" of " + QuotedPath(source.name) + " must be a list");
            for (const Json& o : s["options"])
                arguments.push_back(Text(o, "each of \"options\"", file));
        }
        Options parsed;
        try {
            parsed = ParseArguments(arguments);
        } catch (const UsageError& e) {
            throw UsageError(QuotedPath(file) + ", source " + QuotedPath(source.name) + ": " + e.what());
        }
        if (parsed.help || parsed.check || parsed.frames || parsed.shares || !parsed.shareFiles.empty() || parsed.csvFile || parsed.jsonFile
            || parsed.reportFile || parsed.worstDir)
            throw UsageError(QuotedPath(file) + ", source " + QuotedPath(source.name)
                             + ": the test set's options are the comparison's; give --csv, --json and --report to run itself");
        source.options = parsed.comparison;
        sources.push_back(std::move(source));
    }
    return sources;
}

} // namespace

std::string TestSetHelp()
{
    return "Usage: kalvimo-compare run TEST.json [--csv FILE] [--json FILE] [--report FILE.html] [--threads N] [--quiet]\n"
           "Compares each source of a test set with its sets of encodings (each source\n"
           "decoded once) and averages the sets' Bjontegaard deltas per class and over\n"
           "all sources (the arithmetic mean of the sources' numbers). TEST.json:\n"
           "  {\"options\": [\"--psnr\"],\n"
           "   \"sources\": [{\"name\": \"park\", \"class\": \"B\", \"file\": \"park.y4m\",\n"
           "                \"sets\": [{\"name\": \"x264\", \"files\": \"x264/park-*.mp4\"},\n"
           "                         {\"name\": \"x265\", \"files\": [\"x265/park-22.mp4\", ...]}]}]}\n"
           "Paths are relative to the test file's folder; a set's files are a pattern or a\n"
           "list; \"options\" (for every source, or in a source for it alone) are the\n"
           "comparison's options as on the command line; the first set is the anchor.\n";
}

int RunTestSet(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool progressOnTerminal)
{
    RunOptions options;
    std::vector<TestSource> sources;
    std::vector<std::pair<std::unique_ptr<OutputFile>, std::function<void(std::ostream&, const TestSetOutcome&)>>> files;
    try {
        options = ParseRun(arguments);
        if (options.help) {
            out << TestSetHelp();
            return ExitDone;
        }
        sources = ReadTestSet(options.file);
        std::vector<std::string> inputs{options.file};
        for (const TestSource& s : sources) {
            inputs.push_back(s.options.source);
            inputs.insert(inputs.end(), s.options.encodings.begin(), s.options.encodings.end());
        }
        const auto add = [&](const std::optional<std::string>& path, FileKind kind, const char* option,
                             std::function<void(std::ostream&, const TestSetOutcome&)> write) {
            if (path)
                files.emplace_back(std::make_unique<OutputFile>(kind, option, *path, inputs, "one of the test set's files"), std::move(write));
        };
        add(options.csv, FileKind::Csv, "--csv", WriteTestSetCsv);
        add(options.json, FileKind::Json, "--json", WriteTestSetJson);
        add(options.report, FileKind::Report, "--report", WriteTestSetReport);
    } catch (const UsageError& e) {
        err << "kalvimo-compare: " << PathText(e.what()) << "\nTry 'kalvimo-compare run --help'.\n";
        return ExitBadArguments;
    }

    const Executor executor(options.threads);
    TestSetOutcome outcome;
    outcome.file = options.file;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const TestSource& source = sources[i];
        // Each source's progress as a run on it alone shows it, after a line
        // naming it.
        std::optional<ProgressDisplay> display;
        if (!options.quiet) {
            err << "kalvimo-compare: source " << i + 1 << " of " << sources.size() << ": " << QuotedPath(source.name) << "\n";
            display.emplace(err, progressOnTerminal ? ProgressStyle::Terminal : ProgressStyle::Log, source.options.encodings.size());
        }
        try {
            outcome.sources.push_back(SourceResult{
                &source, Compare(source.options, executor,
                                 display ? ProgressReport([&](const ComparisonProgress& p) { display->Report(p); }) : ProgressReport())});
        } catch (const BatchError& e) {
            display.reset();
            err << "kalvimo-compare: source " << QuotedPath(source.name) << ": " << PathText(e.what()) << "\n";
            return e.exitCode;
        }
    }
    for (const SourceResult& s : outcome.sources)
        for (const Warning& warning : s.result.warnings)
            err << "kalvimo-compare: warning: source " << QuotedPath(s.source->name) << ": " << PathText(WarningText(warning)) << "\n";
    outcome.averages = AverageDeltas(outcome.sources);
    WriteTestSetTable(out, outcome);
    out.flush();
    bool written = true;
    for (const auto& [file, write] : files) {
        std::ostringstream text;
        write(text, outcome);
        if (const std::string problem = file->Write(text.str()); !problem.empty()) {
            err << "kalvimo-compare: " << PathText(problem) << ".\n";
            written = false;
        }
    }
    if (!written)
        return ExitOutputFailed;
    for (const SourceResult& s : outcome.sources)
        for (const EncodingResult& e : s.result.encodings)
            if (!e.ranked)
                return ExitIncomplete;
    return ExitDone;
}

} // namespace kalvimo::batch
