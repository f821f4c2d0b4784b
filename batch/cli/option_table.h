// kalvimo-compare's options, declared once: each entry gives an option's
// help, its parsing, and how parts (--part K/N, joined by merge) treat it.
// The help text, the parser, merge's refusals and the part file's options
// all walk this table.
#pragma once

#include "comparison_options.h"
#include "shares.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kalvimo::batch {

struct Options;

// Where an option's help stands in the help text.
enum class HelpSection { Sampling, Measures, Rate, Output, None };

// One line (or wrapped paragraph) of the help: "  --start N        first ...".
struct HelpRow {
    std::string shown; // "--start N"
    // The text after it: written as it stands, a further line under the first
    // for each '\n'; or, when wrapped, re-flowed at 76 columns.
    std::string text;
    bool wrapped = false;
};

// The parser's state that options other than their own value touch.
struct ParseState {
    Options& options;
    bool onlyFiles = false; // after "--": everything is a clip
    bool inSet = false;     // files that follow a --set join it (a pattern the shell expanded)
};

// How merge and the part files treat an option.
enum class PartRule {
    Free,          // not part of what a part found (outputs, --threads): merge takes it as a whole run does
    Agreed,        // shapes the result: written in each part file, the parts must agree, merge refuses it
    AgreedAllowed, // written in each part file and must agree, yet merge takes it (and the parts' value holds)
    Refused,       // a part's own (--part): merge refuses it, no part file holds it
};

struct OptionEntry {
    using Parse = std::function<void(ParseState&, const std::string& option, const std::string& value)>;
    using WritePart = std::function<std::string(const ComparisonOptions&)>;
    using ReadPart = std::function<void(const nlohmann::json&, ComparisonOptions&)>;
    // The fields in their order; those after parse may be left out.
    OptionEntry(std::string name, std::vector<std::string> aliases, bool takesValue, HelpSection section, std::vector<HelpRow> help, Parse parse,
                PartRule parts = PartRule::Free, std::string partKey = {}, WritePart writePart = {}, ReadPart readPart = {},
                std::vector<std::string> example = {})
        : name(std::move(name)), aliases(std::move(aliases)), takesValue(takesValue), section(section), help(std::move(help)),
          parse(std::move(parse)), parts(parts), partKey(std::move(partKey)), writePart(std::move(writePart)), readPart(std::move(readPart)),
          example(std::move(example))
    {
    }

    std::string name;                  // "--start"
    std::vector<std::string> aliases;  // "-h"
    bool takesValue = false;
    HelpSection section = HelpSection::None;
    std::vector<HelpRow> help;
    Parse parse;
    PartRule parts = PartRule::Free;
    // With Agreed and AgreedAllowed: the key in the part file's "options"
    // (options may share one) and how the value is written and read.
    std::string partKey;
    WritePart writePart;
    ReadPart readPart;
    // Arguments that give the option a value other than its default, the
    // encodings written as @ENCODINGS@ (comma-separated): so that what is
    // said of every option (parts must agree on it) can be tried on each.
    std::vector<std::string> example;
};

// The files of a --set's value: comma-separated names, a folder standing
// for the files in it (by name, hidden ones left out). A value that names
// an existing file whole is that file, commas and all. Throws UsageError
// for a folder without files.
std::vector<std::string> SetFiles(const std::string& list);

// Every option, in the help's order within each section.
const std::vector<OptionEntry>& OptionTable();

// The entry for a command-line word ("--start", "-h"), or nullptr.
const OptionEntry* FindOption(const std::string& word);

// The part file's options, from the table's Agreed and AgreedAllowed
// entries (one per key, named by every option that sets it).
std::vector<PartOption> PartOptions();

} // namespace kalvimo::batch
