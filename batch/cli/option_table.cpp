/*
 * Defines the program's options as one table and looks them up. MakeTable fills it with one entry
 * per option: its names, its help lines, a handler that checks the value and writes it into the
 * ParseState, and, for options that parts of a shared comparison have in common, a key with
 * functions that write and read the setting as JSON. OptionTable builds the table once, FindOption
 * finds the entry for a word, and PartOptions reduces the entries to one per key. Several handlers
 * look at what earlier options left in the state, so the order of the arguments can matter. Bad
 * values are reported by throwing UsageError.
 */
#include "option_table.h"

#include "command_line.h"
#include "errors.h"
#include "path_text.h"
#include "reports.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <glob.h>

namespace kalvimo::batch {
namespace {

// Frame numbers, counts and offsets within plus or minus a billion: far
// beyond any clip.
constexpr std::int64_t Largest = 1'000'000'000;

// Parses the whole text as a decimal number and checks it against both limits, which are
// themselves allowed. Two messages tell the user what went wrong: a number outside the limits, or
// text that is no whole number. With limits 1 to 100, "250" gets the first and "12x" the second.
std::int64_t ParseInteger(const std::string& option, const std::string& text, std::int64_t lowest, std::int64_t highest)
{
    const std::string range = " from " + std::to_string(lowest) + " to " + std::to_string(highest);
    // std::from_chars takes a leading minus but no plus, so one plus is stepped over by hand: "+5"
    // is read from its second character and gives 5.
    const std::size_t skip = !text.empty() && text[0] == '+' ? 1 : 0;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [last, ec] = std::from_chars(text.data() + skip, end, value);
    // A number too large for 64 bits comes back as result_out_of_range with value left untouched,
    // so the error code has to be tested along with the limits. The test for last == end keeps a
    // number with trailing text, such as "500x", for the message below even when its digits exceed
    // the limit.
    if (ec == std::errc::result_out_of_range || (ec == std::errc{} && last == end && (value < lowest || value > highest)))
        throw UsageError("the value of " + option + " must lie" + range + ", not " + text);
    // Catches text without digits, such as an empty value or a lone "+", and text with something
    // after the digits. The last condition is for "+-5": once the plus is skipped, from_chars
    // would accept the rest as -5.
    if (ec != std::errc{} || last != end || text.empty() || (skip && text.size() > 1 && text[1] == '-'))
        throw UsageError("the value of " + option + " must be a whole number" + range + ", not '" + text + "'");
    return value;
}

} // namespace

// Turns the FILES text of --set into a list of paths, item by item in the order given. An item may
// be a file, a folder or a pattern. A plain name that doesn't exist is passed on as it is, without
// an error here, and an empty text gives an empty list.
std::vector<std::string> SetFiles(const std::string& list)
{
    namespace fs = std::filesystem;
    // The checks below take this error code so that a path that can't be examined counts as "no"
    // instead of throwing a filesystem_error. Its value is not looked at.
    std::error_code ec;
    // The whole text is tried as one file before it is split, so an existing file whose name
    // contains a comma can still be given, as long as it is the only one.
    if (fs::is_regular_file(list, ec))
        return {list};
    std::vector<std::string> files;
    std::size_t from = 0;
    // The last item has no comma after it, so its end is the text's size, and from then becomes
    // size + 1, which ends the loop. For "a,b" the items are cut at 0 and 2, and from goes 0, 2,
    // 4. The <= lets from equal the size after a trailing comma; that yields an empty name, which
    // is skipped like the one in "a,,b".
    while (from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        const std::string name = list.substr(from, comma - from);
        from = comma + 1;
        if (name.empty())
            continue;
        // An existing path comes before a pattern, so a file really named "clip[1].mp4" is taken
        // literally and not as a pattern for "clip1.mp4".
        if (!fs::exists(name, ec) && name.find_first_of("*?[") != std::string::npos) {
            // A pattern the shell left alone (it was quoted, or the option's
            // NAME= made it one word): the files it matches, in order.
            glob_t matched{};
            // Without GLOB_NOSORT, glob returns its matches sorted, so they need no sorting here.
            // Folders among the matches are dropped by the check in the loop, not opened.
            const int found = glob(name.c_str(), 0, nullptr, &matched);
            for (std::size_t i = 0; found == 0 && i < matched.gl_pathc; ++i)
                if (fs::is_regular_file(matched.gl_pathv[i], ec))
                    files.emplace_back(matched.gl_pathv[i]);
            // The count is read before globfree releases the matches, and globfree runs before the
            // throw so that the error path frees them too. The paths in files are copies and
            // outlive the call.
            const bool none = found != 0 || matched.gl_pathc == 0;
            globfree(&matched);
            if (none)
                throw UsageError("no file matches the pattern " + QuotedPath(name) + " given to --set");
            continue;
        }
        if (!fs::is_directory(name, ec)) {
            files.push_back(name);
            continue;
        }
        // Only the folder's own regular files are taken: subfolders are not entered, and names
        // beginning with a dot are left out. A folder that can't be opened gives an empty
        // iteration and so ends in the same error as an empty one.
        std::vector<std::string> inside;
        for (const auto& entry : fs::directory_iterator(name, ec))
            if (entry.is_regular_file(ec) && entry.path().filename().string()[0] != '.')
                inside.push_back(entry.path().string());
        if (inside.empty())
            throw UsageError("the folder " + QuotedPath(name) + " given to --set holds no file");
        // A directory is iterated in no specified order, so the names are sorted to give the same
        // list on each run. The order is by characters, not by number: "x_10.mp4" comes before
        // "x_2.mp4". Just this folder's files are sorted; the items of the list keep their places.
        std::sort(inside.begin(), inside.end());
        files.insert(files.end(), inside.begin(), inside.end());
    }
    return files;
}

namespace {

// An entry whose part form is one member of ComparisonOptions.
template <typename T>
OptionEntry InParts(OptionEntry entry, PartRule rule, std::string key, T ComparisonOptions::*member)
{
    // These four fields are overwritten whatever the entry held, which is why callers pass {} for
    // them: the placeholders merely let the example words after them be given by position. The
    // member pointer is captured by value, so both functions work on whichever ComparisonOptions
    // they are handed, and its type T selects how the value is written and read.
    entry.parts = rule;
    entry.partKey = std::move(key);
    entry.writePart = [member](const ComparisonOptions& o) { return PartValue(o.*member); };
    entry.readPart = [member](const nlohmann::json& j, ComparisonOptions& o) { ReadPartValue(j, o.*member); };
    return entry;
}

// Builds the entries in the order that FindOption and PartOptions walk them. The handlers outlive
// this call, so they must capture locals such as names, qualities and turnOn by value; a reference
// would dangle as soon as the table is returned.
std::vector<OptionEntry> MakeTable()
{
    using S = HelpSection;
    std::vector<OptionEntry> table;
    // Makes a handler for an optional number in ComparisonOptions with its own lowest value and
    // the common upper limit Largest. --step and --count start at 1, so a zero step or zero pairs
    // are refused during parsing, while --start may be 0. Giving the option again replaces the
    // earlier value.
    const auto integer = [](std::optional<std::int64_t> ComparisonOptions::*member, std::int64_t lowest) {
        return [member, lowest](ParseState& s, const std::string& option, const std::string& value) {
            s.options.comparison.*member = ParseInteger(option, value, lowest, Largest);
        };
    };

    // Sampling.
    table.push_back(InParts({"--start", {}, true, S::Sampling, {{"--start N", "first source frame (default 0, or -dist when dist < 0)"}},
                             integer(&ComparisonOptions::start, 0), {}, {}, {}, {}, {"--start", "1"}},
                            PartRule::Agreed, "start", &ComparisonOptions::start));
    table.push_back(InParts({"--step", {}, true, S::Sampling, {{"--step N", "distance between sampled source frames (default 1)"}},
                             integer(&ComparisonOptions::step, 1), {}, {}, {}, {}, {"--step", "2"}},
                            PartRule::Agreed, "step", &ComparisonOptions::step));
    table.push_back(InParts({"--count", {}, true, S::Sampling, {{"--count N", "number of frame pairs"}}, integer(&ComparisonOptions::count, 1), {}, {},
                             {}, {}, {"--count", "3"}},
                            PartRule::Agreed, "count", &ComparisonOptions::count));
    {
        // This entry is written out without InParts because its setting lives in two members,
        // distAuto and dist, while InParts ties a key to a single one.
        OptionEntry dist{"--dist",
                         {},
                         true,
                         S::Sampling,
                         {{"--dist N", "offset of the encoding's frame: source frame f is paired\n"
                                       "with encoded frame f + N (default 0). The tool checks it\n"
                                       "against the pictures and warns on stderr when another\n"
                                       "offset within 30 frames matches clearly better, or when\n"
                                       "the offset changes along the clip (a frame dropped or\n"
                                       "repeated)"},
                          {"--dist auto", "find each encoding's offset within 30 frames of 0, and\n"
                                          "where it changes along the clip, and compare each pair at\n"
                                          "the offset of its stretch (reads every clip twice)"}},
                         [](ParseState& s, const std::string& option, const std::string& value) {
                             ComparisonOptions& c = s.options.comparison;
                             // Both members are set on each use, so the last --dist wins entirely:
                             // "--dist 3 --dist auto" leaves no number behind, and "--dist auto
                             // --dist 3" turns the search off again. Code that reads them can rely
                             // on dist being empty whenever distAuto is true.
                             c.distAuto = value == "auto";
                             if (c.distAuto)
                                 c.dist.reset();
                             else
                                 c.dist = ParseInteger(option, value, -Largest, Largest);
                         },
                         PartRule::Agreed,
                         "dist",
                         // "auto", a number, or null for none given.
                         [](const ComparisonOptions& o) { return o.distAuto ? std::string("\"auto\"") : PartValue(o.dist); },
                         [](const nlohmann::json& j, ComparisonOptions& o) {
                             // The JSON type tells the two forms apart: the writer puts quotes
                             // around auto, so a string means the search and anything else is read
                             // as the optional number. Another string is refused, so that a
                             // damaged or foreign value is not taken for auto.
                             o.distAuto = j.is_string();
                             if (o.distAuto && j.get_ref<const std::string&>() != "auto")
                                 throw std::runtime_error("\"auto\" or a number expected");
                             // Cleared first so that a number already in o can't survive beside
                             // auto.
                             o.dist.reset();
                             if (!o.distAuto)
                                 ReadPartValue(j, o.dist);
                         },
                         {"--dist", "-1"}};
        table.push_back(std::move(dist));
    }
    table.push_back(InParts({"--skip-missing", {}, false, S::Sampling,
                             {{"--skip-missing", "skip pairs whose frame lies outside a clip, for every\n"
                                                 "encoding alike, instead of stopping with an error"}},
                             [](ParseState& s, const std::string&, const std::string&) { s.options.comparison.skipMissing = true; }, {}, {}, {}, {},
                             {"--skip-missing"}},
                            PartRule::Agreed, "skip_missing", &ComparisonOptions::skipMissing));

    // The measures' switches, from their table; --rank-by after them.
    std::vector<std::string> names, smaller, larger;
    // One pass over the measures both adds their switches and collects the names that --rank-by
    // needs for its help, its error message and its example, so that entry has to be made after
    // this loop.
    for (const Measure& m : Measures()) {
        names.push_back(m.name);
        (m.largerIsBetter ? larger : smaller).push_back(m.name);
        // A measure that is always computed needs no switch, but its name was collected above, so
        // it can still be ranked by.
        if (m.always)
            continue;
        const std::string name = m.name;
        table.push_back(InParts({"--" + name, {}, false, S::Measures, {{"--" + name, m.help, true}},
                                 [name, other = m.sameLogAs](ParseState& s, const std::string&, const std::string&) {
                                     std::vector<std::string>& on = s.options.comparison.measures;
                                     // Two measures that log under the same names can't run
                                     // together, as their results could not be told apart. The
                                     // check sees just what is already on, so a pair is caught in
                                     // either order only if each of the two names the other in
                                     // sameLogAs.
                                     if (other && std::find(on.begin(), on.end(), other) != on.end())
                                         throw UsageError("--" + std::string(other) + " and --" + name
                                                          + " are two settings of one measure of the VMAF library, under the same names: give one");
                                     // Keeps each name once, so repeating a switch, or giving it
                                     // after a --ctc set that includes it, changes nothing.
                                     if (std::find(on.begin(), on.end(), name) == on.end())
                                         on.push_back(name);
                                 },
                                 {}, {}, {}, {}, {"--" + name}},
                                PartRule::Agreed, "measures", &ComparisonOptions::measures));
    }
    // The codec groups' sets of measures, each as the VMAF library's `vmaf`
    // command computes them with its preset (--aom_ctc v7.0, --nflx_ctc v1.0).
    const auto turnOn = [](ParseState& s, const std::string& option, const std::vector<std::string>& measures) {
        // Applies the rules of the single switches to a list of measures, so that --ctc and
        // --vmaf-model fill the same measures member and can be combined with the switches. Names
        // already on are skipped, and a clash in sameLogAs is refused with the option that caused
        // it in the message.
        std::vector<std::string>& on = s.options.comparison.measures;
        for (const std::string& name : measures) {
            // The names come from the program's own lists, not from the user, so an unknown one is
            // a mistake in the program and raises logic_error instead of UsageError. A measure
            // renamed in one place and not in the other shows up here.
            const Measure* m = FindMeasure(name);
            if (!m)
                throw std::logic_error(option + " names a measure the tool lacks: " + name);
            if (m->sameLogAs && std::find(on.begin(), on.end(), m->sameLogAs) != on.end())
                throw UsageError(option + " turns on --" + name + ": --" + m->sameLogAs + " and --" + name
                                 + " are two settings of one measure of the VMAF library, under the same names: give one");
            if (std::find(on.begin(), on.end(), name) == on.end())
                on.push_back(name);
        }
    };
    table.push_back(InParts({"--ctc", {}, true, S::Measures,
                             {{"--ctc SET", "the measures of a codec group's test conditions, as the VMAF library's vmaf command computes them: aom (its --aom_ctc v7.0: "
                                                + CtcMeasuresText(CtcSet::Aom) + ") or nflx (its --nflx_ctc v1.0: " + CtcMeasuresText(CtcSet::Netflix) + ")",
                               true}},
                             [turnOn](ParseState& s, const std::string& option, const std::string& set) {
                                 if (set != "aom" && set != "nflx")
                                     throw UsageError("--ctc takes aom or nflx, not '" + set + "'");
                                 // The value was checked just above, so whatever is not aom can
                                 // only be nflx here. A third set needs a change in both places.
                                 turnOn(s, option, CtcMeasures(set == "aom" ? CtcSet::Aom : CtcSet::Netflix));
                             },
                             {}, {}, {}, {}, {"--ctc", "nflx"}},
                            PartRule::Agreed, "measures", &ComparisonOptions::measures));
    table.push_back(InParts({"--vmaf-model", {}, true, S::Measures,
                             {{"--vmaf-model M", "a VMAF model to compute: vmaf_v0.6.1 (--vmaf's), vmaf_v0.6.1neg, vmaf_4k_v0.6.1 or vmaf_4k_v0.6.1neg; once per model",
                               true}},
                             [turnOn](ParseState& s, const std::string& option, const std::string& model) {
                                 const char* measure = VmafModelMeasure(model);
                                 if (!measure)
                                     throw UsageError("--vmaf-model takes vmaf_v0.6.1, vmaf_v0.6.1neg, vmaf_4k_v0.6.1 or vmaf_4k_v0.6.1neg, not '" + model + "'");
                                 turnOn(s, option, {measure});
                             },
                             {}, {}, {}, {}, {"--vmaf-model", "vmaf_v0.6.1neg"}},
                            PartRule::Agreed, "measures", &ComparisonOptions::measures));
    // CAMBI judged for the encode, as the library's enc_width, enc_height
    // and enc_bitdepth judge it, within the ranges that library takes.
    table.push_back(InParts({"--cambi-encode-size", {}, true, S::Measures,
                             {{"--cambi-encode-size WxH", "CAMBI judges banding for an encode of that size, the pictures compared being it scaled "
                                                          "(the VMAF library's enc_width and enc_height: 180..7680 x 150..7680, one side at least 216)",
                               true}},
                             [](ParseState& s, const std::string& option, const std::string& size) {
                                 // The text is split at the first x and each side must be a whole
                                 // number by itself, so "1280x720x2" fails on "720x2" and "x720"
                                 // fails on the empty width.
                                 const std::size_t x = size.find('x');
                                 if (x == std::string::npos)
                                     throw UsageError(option + " takes WIDTHxHEIGHT, not '" + size + "'");
                                 const std::int64_t w = ParseInteger(option, size.substr(0, x), 180, 7680);
                                 const std::int64_t h = ParseInteger(option, size.substr(x + 1), 150, 7680);
                                 // Each side has its own lower limit, but both may not be small at
                                 // once: 200x200 passes the two ranges and is refused here, while
                                 // 180x216 is accepted.
                                 if (w < 216 && h < 216)
                                     throw UsageError(option + " takes a size with one side of at least 216, not '" + size + "'");
                                 // The size is rebuilt from the parsed numbers, so that different
                                 // spellings give one text: "+1280x0720" is stored as "1280x720",
                                 // and parts given the same size in different forms still agree.
                                 s.options.comparison.cambiEncodeSize = std::to_string(w) + "x" + std::to_string(h);
                             },
                             {}, {}, {}, {}, {"--cambi-encode-size", "1280x720"}},
                            PartRule::Agreed, "cambi_encode_size", &ComparisonOptions::cambiEncodeSize));
    table.push_back(InParts({"--cambi-encode-depth", {}, true, S::Measures,
                             {{"--cambi-encode-depth BITS", "CAMBI judges banding for an encode of that bit depth, 6..16 (the VMAF library's enc_bitdepth)", true}},
                             [](ParseState& s, const std::string& option, const std::string& bits) {
                                 s.options.comparison.cambiEncodeDepth = ParseInteger(option, bits, 6, 16);
                             },
                             {}, {}, {}, {}, {"--cambi-encode-depth", "8"}},
                            PartRule::Agreed, "cambi_encode_depth", &ComparisonOptions::cambiEncodeDepth));
    table.push_back(InParts({"--rank-by", {}, true, S::Measures,
                             {{"--rank-by M", "rank by " + ListedWith(smaller, "or") + " (the default, smallest first), " + ListedWith(larger, "or")
                                                  + " (largest first; turns the measure on)",
                               true}},
                             [names](ParseState& s, const std::string&, const std::string& by) {
                                 // Any known measure is accepted, including those without a
                                 // switch. Only the name is stored here; the measure is not added
                                 // to the measures list by this handler.
                                 if (!FindMeasure(by))
                                     throw UsageError("--rank-by takes " + ListedWith(names, "or") + ", not '" + by + "'");
                                 s.options.comparison.rankBy = by;
                             },
                             {}, {}, {}, {}, {"--rank-by", larger.empty() ? smaller.back() : larger.front()}},
                            PartRule::Agreed, "rank_by", &ComparisonOptions::rankBy));

    // Rate and quality.
    table.push_back(InParts({"--set", {}, true, S::Rate,
                             {{"--set NAME=FILES", "encodings of the source by one encoder at 4 or more rates:\n"
                                                   "FILES separated by commas, a folder of them, or a pattern\n"
                                                   "(--set x264='x264_*.mp4'; files that follow the option\n"
                                                   "join the set too, as a pattern the shell expands gives).\n"
                                                   "Repeat for each encoder; the first set is the anchor.\n"
                                                   "Each set's curve (video bit rate against each measure's\n"
                                                   "ranking value) is compared with the anchor's by the\n"
                                                   "Bjontegaard delta: BD-rate, the average difference in\n"
                                                   "bits at equal quality in percent (negative: the set saves\n"
                                                   "bits), and BD-quality at equal rate (positive: better)"}},
                             [](ParseState& s, const std::string&, const std::string& text) {
                                 // The first equals sign ends the name, so the file names may
                                 // contain others: "a=b=c.mp4" is the set a with the file
                                 // "b=c.mp4". An empty name is refused. The number of files is not
                                 // checked here, since more may still join the set.
                                 const std::size_t equals = text.find('=');
                                 if (equals == std::string::npos || equals == 0)
                                     throw UsageError("--set takes NAME=FILES, not '" + text + "'");
                                 s.options.comparison.sets.push_back(EncodingSet{text.substr(0, equals), SetFiles(text.substr(equals + 1))});
                                 // Marks that a set is open, so that file arguments after this
                                 // option can be added to it rather than taken as separate clips.
                                 s.inSet = true;
                             },
                             {}, {}, {}, {}, {"--set", "anchor=@ENCODINGS@"}},
                            PartRule::Agreed, "sets", &ComparisonOptions::sets));
    table.push_back(InParts({"--bd-method", {}, true, S::Rate,
                             {{"--bd-method M", "pchip (the default): the curves by monotone cubic pieces,\n"
                                                "as today's common test conditions; cubic: by a\n"
                                                "polynomial of degree 3, as first proposed"}},
                             [](ParseState& s, const std::string&, const std::string& method) {
                                 if (method != "pchip" && method != "cubic")
                                     throw UsageError("--bd-method takes pchip or cubic, not '" + method + "'");
                                 s.options.comparison.bdMethod = method == "pchip" ? BdMethod::Pchip : BdMethod::Cubic;
                             },
                             {}, {}, {}, {}, {"--bd-method", "cubic"}},
                            PartRule::Agreed, "bd_method", &ComparisonOptions::bdMethod));
    // Collected for the error message alone; the check itself goes through FindBdQuality.
    std::vector<std::string> qualities;
    for (const Measure& m : Measures())
        for (const BdQuality& q : m.bdQualities)
            qualities.push_back(q.name);
    table.push_back(InParts({"--bd-quality", {}, true, S::Rate,
                             {{"--bd-quality Q", "the quality a measure's curves use, also turning the\n"
                                                 "measure on: psnr-y (PSNR's default), -u, -v, -yuv\n"
                                                 "(Y, U, V weighted 6:1:1), -avg (all samples pooled), each\n"
                                                 "as FFmpeg pools PSNR (the PSNR of the mean squared error)\n"
                                                 "or with -mean after it, the mean of the frames' PSNR;\n"
                                                 "ssim-all (the default), ssim-y, -u, -v; vmaf (the\n"
                                                 "default) or vmaf-harmonic; for the codec groups'\n"
                                                 "measures apsnr-y, -cb, -cr, ctc-psnr-y, float-ssim,\n"
                                                 "ms-ssim, psnr-hvs, psnr-hvs-y, ciede2000, vmaf-neg, ...\n"
                                                 "(a name it lacks lists them all). The deltas list every\n"
                                                 "quality pooled as the chosen one. Once per measure"}},
                             [qualities](ParseState& s, const std::string&, const std::string& name) {
                                 // The lookup gives the quality together with the measure it
                                 // belongs to, and a null quality means the name is unknown. Names
                                 // already in bdQualities have passed this check, so the lookup in
                                 // the loop below finds them.
                                 const auto [measure, quality] = FindBdQuality(name);
                                 if (!quality)
                                     throw UsageError("--bd-quality takes " + ListedWith(qualities, "or") + ", not '" + name + "'");
                                 // Each measure may have one chosen quality. After psnr-y,
                                 // psnr-yuv is refused because both belong to PSNR, and repeating
                                 // psnr-y is refused in the same way, unlike a repeated measure
                                 // switch.
                                 for (const std::string& other : s.options.comparison.bdQualities)
                                     if (FindBdQuality(other).first == measure)
                                         throw UsageError("--bd-quality " + other + " and " + name + " both pick the curves of " + measure->title
                                                          + ": give one");
                                 s.options.comparison.bdQualities.push_back(name);
                             },
                             {}, {}, {}, {}, {"--bd-quality", "psnr-yuv"}},
                            PartRule::Agreed, "bd_quality", &ComparisonOptions::bdQualities));

    // Output.
    const auto file = [](std::optional<std::string> Options::*member) {
        return [member](ParseState& s, const std::string&, const std::string& value) { s.options.*member = value; };
    };
    table.push_back({"--frames", {}, false, S::Output, {{"--frames", "a row per frame pair in the table on stdout"}},
                     [](ParseState& s, const std::string&, const std::string&) { s.options.frames = true; }});
    table.push_back({"--csv", {}, true, S::Output, {{"--csv FILE", "every per-pair value and the totals as CSV"}}, file(&Options::csvFile)});
    table.push_back({"--json", {}, true, S::Output, {{"--json FILE", "the same as JSON"}}, file(&Options::jsonFile)});
    table.push_back({"--report", {}, true, S::Output,
                     {{"--report FILE", "one HTML file: the clips, the ranking, a plot of every\n"
                                        "measure over the pairs, and each encoding's worst pairs\n"
                                        "as pictures, which it shows at full size from the folder\n"
                                        "FILE_files beside it; it needs nothing else to be read"}},
                     file(&Options::reportFile)});
    // A part keeps the worst pairs its merge may show; merge shows the
    // parts' (its own --worst is taken and has no effect).
    table.push_back(InParts({"--worst", {}, true, S::Output, {{"--worst N", "worst pairs per encoding, by the measure that ranks,\n"
                                                                                         "in the report and --worst-dir (default 5)"}},
                             [](ParseState& s, const std::string& option, const std::string& value) {
                                 // The handler sets Options::worst, whereas the part form carries
                                 // ComparisonOptions::worstKept, a different field; a change to
                                 // one must keep the other in step. The limit of 100 makes the
                                 // cast to int lossless, and 0 is allowed.
                                 s.options.worst = static_cast<int>(ParseInteger(option, value, 0, 100));
                             },
                             {}, {}, {}, {}, {"--worst", "2"}},
                            PartRule::AgreedAllowed, "worst", &ComparisonOptions::worstKept));
    table.push_back({"--worst-dir", {}, true, S::Output, {{"--worst-dir DIR", "also write the worst pairs' pictures as PNG files, at the\n"
                                                                                     "frames' full size"}},
                     file(&Options::worstDir)});
    table.push_back({"--verbose", {}, false, S::Output, {{"--verbose", "how many frames of each clip were decoded, on stderr"}},
                     [](ParseState& s, const std::string&, const std::string&) { s.options.verbose = true; }});
    table.push_back({"--quiet", {}, false, S::Output, {{"--quiet", "no progress on stderr; warnings and errors still print"}},
                     [](ParseState& s, const std::string&, const std::string&) { s.options.quiet = true; }});
    table.push_back({"--threads", {}, true, S::Output,
                     {{"--threads N", "the threads a run works on: N workers at once, each\n"
                                      "comparing a segment of the source between key frames\n"
                                      "with its partners and reading its clips beside it; 1\n"
                                      "runs the whole comparison on one thread. The results are\n"
                                      "the same to the last digit for any N. The default, the\n"
                                      "fastest, is the cores divided by the number of clips.\n"
                                      "Fewer work at once where their frames would take more\n"
                                      "than about 400 MB (a 2160p pair: one)"}},
                     [](ParseState& s, const std::string& option, const std::string& value) {
                         // Limits of 1 to 1024 keep the value within int and refuse 0. The entry
                         // has no part key, so parts may run with different numbers of threads.
                         s.options.comparison.threads = static_cast<int>(ParseInteger(option, value, 1, 1024));
                     }});
    table.push_back({"--check", {}, false, S::Output,
                     {{"--check", "check the arguments and the output files, then stop\n"
                                  "without reading a clip (exit code 0 or 2): for a script\n"
                                  "that submits the run elsewhere"}},
                     [](ParseState& s, const std::string&, const std::string&) { s.options.check = true; }});
    table.push_back({"--help", {"-h"}, false, S::Output, {{"--help", "this text"}},
                     [](ParseState& s, const std::string&, const std::string&) { s.options.help = true; }});
    table.push_back({"--", {}, false, S::Output, {{"--", "what follows is a clip, even if it begins with -"}},
                     [](ParseState& s, const std::string&, const std::string&) { s.onlyFiles = true; }});

    // Across machines: in the usage lines and their own paragraph.
    table.push_back({"--part", {}, true, S::None, {},
                     [](ParseState& s, const std::string& option, const std::string& text) {
                         const std::size_t slash = text.find('/');
                         if (slash == std::string::npos)
                             throw UsageError("--part takes K/N, the K-th of N shares (1 <= K <= N), not '" + text + "'");
                         // N is read first because it is the upper limit for K. "2/3" gives shares
                         // = 3 and share = 1, as shares are counted from 0 inside the program;
                         // "0/3" and "4/3" are refused. Since N is at least 1, shares == 0 remains
                         // free to mean the whole comparison.
                         s.options.shares = static_cast<int>(ParseInteger(option, text.substr(slash + 1), 1, 100000));
                         s.options.share = static_cast<int>(ParseInteger(option, text.substr(0, slash), 1, s.options.shares)) - 1;
                     },
                     PartRule::Refused});
    return table;
}

} // namespace

const std::vector<OptionEntry>& OptionTable()
{
    // Built on the first call and kept until the program ends, so the entries never move and the
    // pointers FindOption returns stay valid. The initialisation of a local static is safe when
    // threads make the first call together.
    static const std::vector<OptionEntry> table = MakeTable();
    return table;
}

// Finds the entry whose name or alias equals the word exactly, so abbreviations are not recognised
// and a form such as "--step=2" must be split before the call. Returns nullptr for an unknown
// word, which the caller has to check.
const OptionEntry* FindOption(const std::string& word)
{
    for (const OptionEntry& entry : OptionTable())
        if (entry.name == word || std::find(entry.aliases.begin(), entry.aliases.end(), word) != entry.aliases.end())
            return &entry;
    return nullptr;
}

// Lists the settings that parts must agree on, one per key and in table order. Several options can
// set the same member, as the measure switches, --ctc and --vmaf-model all do under "measures",
// and such a setting must be written and compared once.
std::vector<PartOption> PartOptions()
{
    std::vector<PartOption> options;
    for (const OptionEntry& entry : OptionTable()) {
        if (entry.parts != PartRule::Agreed && entry.parts != PartRule::AgreedAllowed)
            continue;
        const auto same = std::find_if(options.begin(), options.end(), [&](const PartOption& o) { return o.key == entry.partKey; });
        if (same == options.end()) {
            // The first entry with a key supplies the functions for all that share it. Entries
            // with the same key must therefore refer to the same member, or the others' settings
            // would be left out.
            options.push_back({entry.name, entry.partKey, entry.writePart, entry.readPart});
            continue;
        }
        // Options sharing a key are named together: "--psnr, --ssim or --vmaf".
        std::vector<std::string> names;
        // The names are gathered from the whole table whenever a key repeats, so a third or fourth
        // entry just builds the same text again. The rule is not tested here: any entry with this
        // key is named.
        for (const OptionEntry& other : OptionTable())
            if (other.partKey == entry.partKey)
                names.push_back(other.name);
        same->name = ListedWith(names, "or");
    }
    return options;
}

} // namespace kalvimo::batch
