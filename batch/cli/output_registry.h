// What kalvimo-compare can write, one entry per kind: what asks for it,
// what is checked of it before any decoding, and its writer. A run picks
// its outputs from here, and from nowhere else.
#pragma once

#include "comparison.h"
#include "output_file.h"
#include "worst_pictures.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvimo::batch {

struct Options;
class ReportPictures;

enum class OutputKind { Csv, Json, Report, ReportPictures, WorstPictures, Table, Part };

enum class Destination {
    StandardOutput, // written first, before anything is said of the run on stderr
    File,           // an OutputFile: checked before decoding, replaced whole or not at all
    Folder,         // files in a folder, checked before decoding: the worst pairs' pictures
};

// What a run found, for the writers: a part's outcome, or a whole
// comparison's (or a merge's) result.
struct RunOutcome {
    const Options& options;
    const BatchResult* result = nullptr; // all but the part file
    const ShareOutcome* share = nullptr; // the part file
    const std::vector<std::string>& inputs;
    const ReportPictures* reportPictures = nullptr; // the report's pictures, once made
};

struct OutputEntry {
    OutputKind kind;
    std::string option; // what names it or asks for it ("--csv"; "--frames" for the table's rows)
    Destination destination;
    // File: what it holds, as an earlier result it may replace is recognised.
    std::optional<FileKind> fileKind;
    bool ofPart; // written by a part (--part K/N) run, which writes nothing else
    // Asked for on the command line (the table: its rows).
    std::function<bool(const Options&)> given;
    // File and Folder: where it goes, when given.
    std::function<std::optional<std::string>(const Options&)> path;
    // StandardOutput and File: the contents.
    std::function<void(std::ostream&, const RunOutcome&)> write;
    // Folder: throws UsageError when the folder cannot take the files.
    std::function<void(const Options&, const std::string& folder, const std::vector<std::string>& inputs)> checkFolder = {};
    // Folder: what writes the files, given the worst pairs' pictures as
    // their frames are decoded again (once for every folder).
    std::function<std::unique_ptr<PictureSink>(const RunOutcome&, const std::string& folder)> pictures = {};
};

// Every output kind, in the order a run writes them (StandardOutput first).
const std::vector<OutputEntry>& OutputRegistry();

} // namespace kalvimo::batch
