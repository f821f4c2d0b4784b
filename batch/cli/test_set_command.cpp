/*
 * Compares each source of a JSON test set with its sets of encodings and averages the deltas over
 * the sources. RunTestSet parses its arguments, turns each source into a command line for
 * ParseArguments, and checks the output paths before anything is compared. A whole run then goes
 * to WriteTestSet; a run with --part compares only the shares ShareOut gives it and writes one
 * part file. MergeTestSet reads the part files back, rejoins each source's shares and ends in the
 * same WriteTestSet. Each SourceResult points into the vector of sources, so that vector must not
 * move.
 */
#include "test_set_command.h"

#include "command_line.h"
#include "output_file.h"
#include "option_table.h"
#include "progress.h"
#include "shares.h"
#include "reports.h"
#include "test_set_reports.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>

namespace kalvimo::batch {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The files a run or merge writes, each with its writer.
using TestSetFiles = std::vector<std::pair<std::unique_ptr<OutputFile>, std::function<void(std::ostream&, const TestSetOutcome&)>>>;

// The output files asked for, each checked now against the inputs.
TestSetFiles OutputsOf(const std::optional<std::string>& csv, const std::optional<std::string>& json, const std::optional<std::string>& report,
                       const std::vector<std::string>& inputs, const std::string& inputsAre)
{
    TestSetFiles files;
    const auto add = [&](const std::optional<std::string>& path, FileKind kind, const char* option,
                         std::function<void(std::ostream&, const TestSetOutcome&)> write) {
        // An option left out adds no entry, so files holds only what was asked for, in the order
        // csv, json, report.
        if (path)
            files.emplace_back(std::make_unique<OutputFile>(kind, option, *path, inputs, inputsAre), std::move(write));
    };
    add(csv, FileKind::Csv, "--csv", WriteTestSetCsv);
    add(json, FileKind::Json, "--json", WriteTestSetJson);
    add(report, FileKind::Report, "--report", WriteTestSetReport);
    return files;
}

// Warnings on stderr, the table on out, then the files; the exit code.
int WriteTestSet(TestSetOutcome& outcome, const TestSetFiles& files, std::ostream& out, std::ostream& err);

// What may follow "run" on the command line; the comparison's own options come from the test file
// instead.
struct RunOptions {
    std::string file;
    std::optional<std::string> csv, json, report;
    int threads = 0;
    bool help = false;
    bool quiet = false;
    bool check = false; // stop once the arguments, the test set and the outputs are checked
    int share = 0, shares = 0; // --part K/N: share K - 1 of N; 0 shares: the whole
};

// Reads the arguments from left to right, a later value replacing an earlier one of the same
// option. The rules that span several options are checked after the loop, once all of them are
// known.
RunOptions ParseRun(const std::vector<std::string>& arguments)
{
    RunOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--help" || a == "-h") {
            // Help ends the parsing at once, so it is given even without a test file or with a bad
            // argument after it.
            options.help = true;
            return options;
        }
        if (a == "--quiet" || a == "--check") {
            (a == "--quiet" ? options.quiet : options.check) = true;
            continue;
        }
        if (a == "--part") {
            if (i + 1 >= arguments.size())
                throw UsageError("--part needs a value");
            const std::string& value = arguments[++i];
            const std::size_t slash = value.find('/');
            // "2/4" gives slash 1, used 1 and usedN 1, so share becomes 1 and shares 4. Comparing
            // used and usedN with the lengths of the two pieces refuses "2x/4" and "2/4x", where
            // std::stoi alone would stop at the x without complaint.
            try {
                std::size_t used = 0;
                const int k = std::stoi(value.substr(0, slash), &used);
                std::size_t usedN = 0;
                // With no slash the second number is not parsed: slash + 1 would wrap round to 0
                // and read the first number again. n = 0 then fails the test below.
                const int n = slash == std::string::npos ? 0 : std::stoi(value.substr(slash + 1), &usedN);
                if (slash == std::string::npos || used != slash || usedN != value.size() - slash - 1 || n < 1 || n > 1024 || k < 1 || k > n)
                    throw std::invalid_argument(value);
                options.share = k - 1;
                options.shares = n;
            } catch (const std::logic_error&) {
                // std::stoi's own failures, no digits or a number too large for int, are logic
                // errors like the invalid_argument thrown above, so one handler words them all.
                throw UsageError("--part takes K/N, share K of N (1 <= K <= N <= 1024), not '" + value + "'");
            }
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
                    // The whole value must be used up, so "8x" is refused although std::stoi reads
                    // 8 from it; 0 is allowed and goes to the Executor unchanged.
                    if (used != value.size() || options.threads < 0 || options.threads > 1024)
                        throw std::invalid_argument(value);
                } catch (const std::logic_error&) {
                    throw UsageError("the value of --threads must be a number from 0 to 1024, not '" + value + "'");
                }
            }
            continue;
        }
        // rfind from position 0 can match only at the start, so this asks whether the argument
        // begins with a dash; a misspelt option is reported and not taken for the test file.
        if (a.rfind("-", 0) == 0)
            throw UsageError("run takes the test set's file and --csv, --json, --report, --threads, --quiet, --part, not " + a
                             + " (the comparison's options go in the test set's \"options\")");
        if (!options.file.empty())
            throw UsageError("run takes one test set's file, not '" + options.file + "' and '" + a + "'");
        options.file = a;
    }
    if (options.file.empty())
        throw UsageError("run needs the test set's file (kalvimo-compare run TEST.json)");
    // RunTestSet relies on this rule when it writes a part to the first and only output file.
    if (options.shares && (!options.json || options.csv || options.report))
        throw UsageError("a part of a test set (--part) writes only its --json file; give --csv and --report to merge");
    return options;
}

// A word of the test file: a string where one is asked.
std::string Text(const Json& j, const std::string& what, const std::string& file)
{
    // Without this test get would throw the JSON library's type error, which RunTestSet does not
    // catch.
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
    // The tests run from left to right, so [] is reached only on an object that has the key; on a
    // missing key it would insert a null.
    if (!doc.is_object() || !doc.contains("sources") || !doc["sources"].is_array() || doc["sources"].empty())
        throw UsageError(QuotedPath(file) + " is not a test set: it needs \"sources\", a list of objects with \"file\" and \"sets\"");
    const fs::path folder = fs::path(file).parent_path();
    // An absolute path, or a test file named without a folder, leaves the path as written;
    // otherwise "park.y4m" in "tests/all.json" becomes park.y4m inside tests. A pattern goes the
    // same way, as only its front changes.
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
        // sources holds the entries already accepted, so its size plus 1 is this one's number,
        // counted from 1.
        const std::string where = "source " + std::to_string(sources.size() + 1);
        if (!s.is_object() || !s.contains("file") || !s.contains("sets"))
            throw UsageError(QuotedPath(file) + ": " + where + " needs \"file\" and \"sets\"");
        TestSource source;
        const std::string clip = Text(s["file"], where + "'s \"file\"", file);
        // Without a "name" the clip's file name serves, less its folder and extension:
        // "clips/park.y4m" gives "park". Clips of the same name in two folders therefore clash
        // below until one is given a name.
        source.name = s.contains("name") ? Text(s["name"], where + "'s \"name\"", file) : fs::path(clip).stem().string();
        source.className = s.contains("class") ? Text(s["class"], where + "'s \"class\"", file) : "";
        for (const TestSource& other : sources)
            if (other.name == source.name)
                throw UsageError(QuotedPath(file) + ": two sources are called " + QuotedPath(source.name) + ": give each its own \"name\"");
        // The command line is built in a fixed order: the clip, a --set pair for each set, the
        // options shared by all sources, then the source's own. The sets keep the test file's
        // order, which decides the anchor.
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
                    // The list becomes one comma-separated value, each name resolved on its own:
                    // "a.mp4" and "b.mp4" with no folder to add give "a.mp4,b.mp4". This is why a
                    // comma inside a name is refused above.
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
            // ParseArguments gives a source the same checks as a comparison typed by hand. Its
            // errors are thrown again with the test file and the source in front, so that the user
            // can tell which entry to mend.
            parsed = ParseArguments(arguments);
        } catch (const UsageError& e) {
            throw UsageError(QuotedPath(file) + ", source " + QuotedPath(source.name) + ": " + e.what());
        }
        // Only parsed.comparison is kept below, so a setting outside it would be lost in silence;
        // the ones tested here are refused instead.
        if (parsed.help || parsed.check || parsed.frames || parsed.shares || !parsed.shareFiles.empty() || parsed.csvFile || parsed.jsonFile
            || parsed.reportFile || parsed.worstDir)
            throw UsageError(QuotedPath(file) + ", source " + QuotedPath(source.name)
                             + ": the test set's options are the comparison's; give --csv, --json and --report to run itself");
        source.options = parsed.comparison;
        sources.push_back(std::move(source));
    }
    return sources;
}

// A part's work: one source's comparison, or a share of it.
struct SourceShare {
    // An index into the sources given to ShareOut, also written as "index" in a part file.
    std::size_t source = 0;
    int share = 0, shares = 1; // share (from 0) of the source's comparison in `shares`
};

// What each of `shares` parts compares. With no more parts than sources,
// whole sources, the heaviest first, each to the part with the least work
// so far (work: the source's bytes times its clips); with more, each source
// is split into parts of its own, the spare parts going one at a time to
// the source with the most work per part.
std::vector<std::vector<SourceShare>> ShareOut(const std::vector<TestSource>& sources, int shares)
{
    // Each --part run works out the whole split for itself, so the runs need the same test set and
    // the same file sizes to agree on it. Ties are settled by position: the strict > below, the
    // stable sort and min_element each favour the earlier entry.
    std::vector<double> weight;
    for (const TestSource& s : sources) {
        std::error_code ec;
        const auto bytes = fs::file_size(s.options.source, ec);
        // A source of 1000 bytes with 8 encodings weighs 1000 * 9 = 9000. A size that cannot be
        // read, or an empty file, counts as 1 byte so that no weight is 0: such a source would
        // leave its part the least loaded, and a later part could end up with nothing.
        weight.push_back(static_cast<double>(ec ? 1 : std::max<std::uintmax_t>(bytes, 1)) * static_cast<double>(s.options.encodings.size() + 1));
    }
    std::vector<std::vector<SourceShare>> parts(static_cast<std::size_t>(shares));
    if (static_cast<std::size_t>(shares) > sources.size()) {
        std::vector<int> split(sources.size(), 1);
        // With weights 600 and 100 and 5 shares, 3 are spare. The first goes to source 0 (600
        // against 100), and so do the second (300 against 100) and the third (200 against 100), so
        // split ends as 4 and 1.
        for (std::size_t spare = static_cast<std::size_t>(shares) - sources.size(); spare > 0; --spare) {
            std::size_t most = 0;
            for (std::size_t i = 1; i < sources.size(); ++i)
                if (weight[i] / split[i] > weight[most] / split[most])
                    most = i;
            ++split[most];
        }
        // split adds up to shares, one for each source plus the spares, so part passes over each
        // entry of parts once and each gets exactly one share.
        std::size_t part = 0;
        for (std::size_t i = 0; i < sources.size(); ++i)
            for (int k = 0; k < split[i]; ++k)
                parts[part++].push_back(SourceShare{i, k, split[i]});
        return parts;
    }
    std::vector<std::size_t> order(sources.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weight[a] > weight[b]; });
    std::vector<double> load(parts.size(), 0);
    // Weights 50, 30, 40 and 10 in 2 parts: 50 goes to part 0, 40 to part 1, 30 to part 1 (40 is
    // less than 50) and 10 to part 0 (50 is less than 70), for loads of 60 and 70.
    for (std::size_t i : order) {
        const std::size_t least = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        parts[least].push_back(SourceShare{i});
        load[least] += weight[i];
    }
    // The sources were dealt out by weight; this puts each part back in the test file's order, in
    // which RunTestSet compares them.
    for (auto& p : parts)
        std::sort(p.begin(), p.end(), [](const SourceShare& a, const SourceShare& b) { return a.source < b.source; });
    return parts;
}

// 2: a source's comparison in shares of several parts.
constexpr int TestSetPartFormat = 2;

} // namespace

// Looks only at the first 64 bytes, which is enough because RunTestSet writes this key first;
// moving it down in the part file would break the test. A file that is empty or cannot be opened
// leaves head empty, and the answer is false.
bool IsTestSetPart(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(64, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return head.find("\"test_set_part\"") != std::string::npos;
}

// Reads the parts and checks that they belong to one split with none missing, gathers the entries
// of each source, then joins them. A refusal returns before the table or a file is written.
int MergeTestSet(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    std::vector<std::string> parts;
    std::optional<std::string> csv, json, report;
    TestSetFiles files;
    std::vector<TestSource> sources;
    TestSetOutcome outcome;
    try {
        // An argument without a dash is a part file; --quiet is taken but changes nothing here.
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string& a = arguments[i];
            if (a == "--csv" || a == "--json" || a == "--report") {
                if (i + 1 >= arguments.size())
                    throw UsageError(a + " needs a value");
                (a == "--csv" ? csv : a == "--json" ? json : report) = arguments[++i];
            } else if (a == "--quiet") {
            } else if (a.rfind("-", 0) == 0) {
                throw UsageError("merge of a test set's parts takes the parts and --csv, --json, --report, not " + a);
            } else {
                parts.push_back(a);
            }
        }
        // Every part of one split of one test set, each once; every source
        // in exactly one of them.
        std::vector<Json> docs;
        std::map<int, std::string> byShare;
        // -1 says that no part has been read yet: the first one sets shares, count and the test
        // set's name, and the later ones are held against them.
        int shares = -1;
        std::int64_t count = -1;
        for (const std::string& path : parts) {
            std::ifstream in(path, std::ios::binary);
            if (!in)
                throw UsageError("cannot read " + QuotedPath(path));
            const std::string notPart = QuotedPath(path) + " is not a part of a test set written by kalvimo-compare run --part";
            try {
                // docs keeps the parsed files to the end of the merge, since bySource points into
                // them. d is good only until the next push_back, so it must not be kept beyond
                // this pass.
                docs.push_back(Json::parse(in));
                const Json& d = docs.back();
                if (d.at("test_set_part").get<int>() != TestSetPartFormat)
                    throw UsageError(QuotedPath(path) + " was written by another version of kalvimo-compare: make the parts again with this one");
                const int k = d.at("share").get<int>(), n = d.at("shares").get<int>();
                if (shares < 0) {
                    shares = n;
                    count = d.at("sources").get<std::int64_t>();
                    outcome.file = d.at("test_set").get<std::string>();
                }
                if (n != shares || d.at("sources").get<std::int64_t>() != count || d.at("test_set").get<std::string>() != outcome.file)
                    throw UsageError(QuotedPath(path) + " is a part of another test set or split than " + QuotedPath(parts.front()));
                // emplace leaves an existing entry alone, so at still holds the earlier file and
                // the message can name both.
                if (const auto [at, added] = byShare.emplace(k, path); !added)
                    throw UsageError(QuotedPath(at->second) + " and " + QuotedPath(path) + " are both part " + std::to_string(k) + " of "
                                     + std::to_string(n));
            } catch (const Json::exception& e) {
                // at and get throw on a missing key or a wrong type, so JSON of another kind ends
                // here too; a UsageError thrown in the block goes past this handler to the outer
                // one.
                throw UsageError(notPart + " (" + e.what() + ")");
            }
        }
        // Parts 1 and 3 of 3 pass the loop above, and k = 2 is then reported here.
        for (int k = 1; k <= shares; ++k)
            if (!byShare.count(k))
                throw UsageError("part " + std::to_string(k) + " of " + std::to_string(shares) + " of the test set is missing");
        // Each source's comparison, whole in one part or in shares of several.
        std::vector<std::vector<std::pair<std::string, const Json*>>> bySource(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
        // A source split into shares gets an entry from each part that holds one. The pointers go
        // into docs, which must not change from here on.
        for (std::size_t p = 0; p < docs.size(); ++p)
            for (const Json& s : docs[p].at("parts")) {
                // The file counts index from 0, the messages from 1; it is tested before it serves
                // as a subscript.
                const std::int64_t index = s.at("index").get<std::int64_t>();
                if (index < 0 || index >= count)
                    throw UsageError(QuotedPath(parts[p]) + " holds source " + std::to_string(index + 1) + " of " + std::to_string(count)
                                     + ", which is not one of the test set's");
                auto& entries = bySource[static_cast<std::size_t>(index)];
                // Later entries must agree with the source's first one, as the name and class are
                // read from that one alone.
                if (!entries.empty() && (s.at("name") != entries.front().second->at("name") || s.at("class") != entries.front().second->at("class")))
                    throw UsageError(QuotedPath(parts[p]) + " and " + QuotedPath(entries.front().first) + " name source " + std::to_string(index + 1)
                                     + " otherwise");
                entries.emplace_back(parts[p], &s);
            }
        // Needed for more than speed: outcome keeps the address of each element, and a
        // reallocation in push_back would leave those pointers dangling.
        sources.reserve(bySource.size());
        for (const auto& entries : bySource) {
            if (entries.empty())
                throw UsageError("a source of the test set is in none of the parts");
            const Json& s = *entries.front().second;
            TestSource source;
            source.name = s.at("name").get<std::string>();
            // RunTestSet writes an empty class as null; this turns it back.
            source.className = s.at("class").is_null() ? "" : s.at("class").get<std::string>();
            sources.push_back(std::move(source));
            // Each text is labelled with its file and source. A source that was left whole gives a
            // single text and takes the same path as one in shares.
            std::vector<std::pair<std::string, std::string>> texts;
            for (const auto& [path, entry] : entries)
                texts.emplace_back(path + " (source '" + sources.back().name + "')", entry->at("part").get<std::string>());
            outcome.sources.push_back(SourceResult{&sources.back(), JoinShareTexts(texts, sources.back().options, PartOptions())});
        }
        files = OutputsOf(csv, json, report, parts, "one of the part files to merge");
    } catch (const UsageError& e) {
        err << "kalvimo-compare: " << PathText(e.what()) << "\n";
        return ExitBadArguments;
    } catch (const Json::exception& e) {
        // Errors in the entries under "parts" land here, as they are read after the loop over the
        // files and outside its own handler.
        err << "kalvimo-compare: a part of the test set is not one kalvimo-compare run --part wrote (" << PathText(e.what()) << ")\n";
        return ExitBadArguments;
    } catch (const BatchError& e) {
        err << "kalvimo-compare: " << PathText(e.what()) << "\n";
        return e.exitCode;
    }
    return WriteTestSet(outcome, files, out, err);
}

// The form shown has to keep in step with ReadTestSet, where a source must have "file" and "sets"
// but may leave out "name" and "class".
std::string TestSetHelp()
{
    return "Usage: kalvimo-compare run TEST.json [--csv FILE] [--json FILE] [--report FILE.html] [--threads N] [--quiet]\n"
           "       kalvimo-compare run TEST.json --part K/N --json FILE   (then: kalvimo-compare merge FILE...)\n"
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

// The arguments, the test file and the outputs are dealt with before the first comparison, so a
// mistake in the last source's entry costs no decoding of the others.
int RunTestSet(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool progressOnTerminal)
{
    RunOptions options;
    std::vector<TestSource> sources;
    TestSetFiles files;
    try {
        options = ParseRun(arguments);
        if (options.help) {
            out << TestSetHelp();
            return ExitDone;
        }
        sources = ReadTestSet(options.file);
        // The outputs are checked against each file the run reads: the test file, the sources and
        // all their encodings.
        std::vector<std::string> inputs{options.file};
        for (const TestSource& s : sources) {
            inputs.push_back(s.options.source);
            inputs.insert(inputs.end(), s.options.encodings.begin(), s.options.encodings.end());
        }
        files = OutputsOf(options.csv, options.json, options.report, inputs, "one of the test set's files");
    } catch (const UsageError& e) {
        err << "kalvimo-compare: " << PathText(e.what()) << "\nTry 'kalvimo-compare run --help'.\n";
        return ExitBadArguments;
    }

    std::vector<std::vector<SourceShare>> shared;
    if (options.shares)
        shared = ShareOut(sources, options.shares);
    // --check ends here, after the split is worked out but before the Executor is made.
    if (options.check)
        return ExitDone;
    // One Executor serves all the sources, which are compared one after another.
    const Executor executor(options.threads);
    if (options.shares) {
        // A part: its sources' comparisons as part files of one share each,
        // in one file that merge reads.
        const std::vector<SourceShare>& mine = shared[static_cast<std::size_t>(options.share)];
        const auto named = [&](const SourceShare& s) {
            return QuotedPath(sources[s.source].name)
                   + (s.shares > 1 ? " (share " + std::to_string(s.share + 1) + " of " + std::to_string(s.shares) + ")" : std::string());
        };
        // Covers all the parts and not just this one, so the messages of separate runs show
        // whether they split the test set alike.
        std::string said;
        for (std::size_t k = 0; k < shared.size(); ++k) {
            std::string names;
            for (const SourceShare& s : shared[k])
                names += (names.empty() ? "" : ", ") + named(s);
            said += (k ? "; " : "") + std::string("part ") + std::to_string(k + 1) + ": " + names;
        }
        if (!options.quiet)
            err << "kalvimo-compare: the test set's sources shared out" << (shared.size() > sources.size() ? ", each split in shares of its own" : " whole")
                << ": " << PathText(said) << "\n";
        std::ostringstream text;
        // IsTestSetPart needs "test_set_part" at the front. "share" is written from 1 while
        // "index" below counts from 0, and "sources" is the size of the whole test set, not of
        // this part; MergeTestSet depends on all three. dump quotes and escapes the strings.
        text << "{\n  \"test_set_part\": " << TestSetPartFormat << ",\n  \"test_set\": " << Json(options.file).dump() << ",\n  \"share\": "
             << options.share + 1 << ",\n  \"shares\": " << options.shares << ",\n  \"sources\": " << sources.size() << ",\n  \"parts\": [";
        for (std::size_t n = 0; n < mine.size(); ++n) {
            const TestSource& source = sources[mine[n].source];
            std::optional<ProgressDisplay> display;
            // Under --quiet display stays empty, and the comparison is given an empty
            // ProgressReport.
            if (!options.quiet) {
                err << "kalvimo-compare: source " << PathText(named(mine[n])) << "\n";
                display.emplace(err, progressOnTerminal ? ProgressStyle::Terminal : ProgressStyle::Log, source.options.encodings.size());
            }
            try {
                const ShareOutcome share =
                    CompareShare(source.options, mine[n].share, mine[n].shares, executor,
                                 display ? ProgressReport([&](const ComparisonProgress& p) { display->Report(p); }) : ProgressReport());
                // The display goes before the next message, since both use err.
                display.reset();
                if (!options.quiet && mine[n].shares > 1)
                    err << "kalvimo-compare: " << PathText(ShareText(share, mine[n].share, mine[n].shares, source.options.encodings.size())) << "\n";
                // The share's own JSON is stored as a string, escaped by dump, so that
                // MergeTestSet gets the exact text back to hand to JoinShareTexts.
                text << (n ? "," : "") << "\n    {\"index\": " << mine[n].source << ", \"name\": " << Json(source.name).dump() << ", \"class\": "
                     << (source.className.empty() ? std::string("null") : Json(source.className).dump())
                     << ", \"part\": " << Json(ShareJson(source.options, mine[n].share, mine[n].shares, share, PartOptions())).dump() << "}";
            } catch (const BatchError& e) {
                // One failed source ends the part without a file, since text is written only after
                // the loop; the shares already in it are lost.
                display.reset();
                err << "kalvimo-compare: source " << QuotedPath(source.name) << ": " << PathText(e.what()) << "\n";
                return e.exitCode;
            }
        }
        text << "\n  ]\n}\n";
        // Only the OutputFile of the pair is used: its writer takes a whole TestSetOutcome, which
        // a part does not have.
        if (const std::string problem = files.front().first->Write(text.str()); !problem.empty()) {
            err << "kalvimo-compare: " << PathText(problem) << ".\n";
            return ExitOutputFailed;
        }
        return ExitDone;
    }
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
            // The pointer to source stays good because sources is left alone once ReadTestSet has
            // filled it.
            outcome.sources.push_back(SourceResult{
                &source, Compare(source.options, executor,
                                 display ? ProgressReport([&](const ComparisonProgress& p) { display->Report(p); }) : ProgressReport())});
        } catch (const BatchError& e) {
            // A failure ends the run without averages or files, as numbers over the remaining
            // sources would not be the test set's.
            display.reset();
            err << "kalvimo-compare: source " << QuotedPath(source.name) << ": " << PathText(e.what()) << "\n";
            return e.exitCode;
        }
    }
    return WriteTestSet(outcome, files, out, err);
}

namespace {

// The common end of a run and a merge, called once outcome holds the result of every source.
int WriteTestSet(TestSetOutcome& outcome, const TestSetFiles& files, std::ostream& out, std::ostream& err)
{
    for (const SourceResult& s : outcome.sources)
        for (const Warning& warning : s.result.warnings)
            err << "kalvimo-compare: warning: source " << QuotedPath(s.source->name) << ": " << PathText(WarningText(warning)) << "\n";
    // Has to come before the table and the files, which are all made from outcome.
    outcome.averages = AverageDeltas(outcome.sources);
    WriteTestSetTable(out, outcome);
    // Sends the table off before the files are tried, so a failure there does not hold it back.
    out.flush();
    bool written = true;
    for (const auto& [file, write] : files) {
        std::ostringstream text;
        write(text, outcome);
        // Write returns an empty string on success and the problem otherwise. A failure does not
        // stop the loop: if the CSV cannot be written, the JSON is still tried.
        if (const std::string problem = file->Write(text.str()); !problem.empty()) {
            err << "kalvimo-compare: " << PathText(problem) << ".\n";
            written = false;
        }
    }
    // A failed file outranks an unranked encoding when both happen.
    if (!written)
        return ExitOutputFailed;
    // One unranked encoding in one source is enough for ExitIncomplete, although the table and the
    // files are already written.
    for (const SourceResult& s : outcome.sources)
        for (const EncodingResult& e : s.result.encodings)
            if (!e.ranked)
                return ExitIncomplete;
    return ExitDone;
}

} // namespace

} // namespace kalvimo::batch
