/*
 * Builds, once, the table that ties an option to the output it asks for: a test on the Options, a
 * path, and callbacks that check or write. The entries keep nothing of a run; their callbacks read
 * the Options and RunOutcome they are handed, so one table serves every call. Entries for a stream
 * or file fill write, while folder entries leave it empty and fill checkFolder and pictures. The
 * order of the push_back calls is the order callers see.
 */
#include "output_registry.h"

#include "command_line.h"
#include "html_report.h"
#include "option_table.h"
#include "reports.h"
#include "shares.h"
#include "worst_pictures.h"
#include "worst_viewer.h"

#include <ostream>

namespace kalvimo::batch {
namespace {

std::vector<OutputEntry> MakeRegistry()
{
    // Makes given and path from one member pointer, so the two cannot look at different fields.
    // The path is empty exactly when given is false.
    const auto file = [](std::optional<std::string> Options::*member) {
        return std::pair{[member](const Options& o) { return (o.*member).has_value(); }, [member](const Options& o) { return o.*member; }};
    };
    std::vector<OutputEntry> registry;
    registry.push_back({OutputKind::Table, "--frames", Destination::StandardOutput, std::nullopt, false, [](const Options& o) { return o.frames; }, {},
                        [](std::ostream& out, const RunOutcome& run) { WriteTable(out, *run.result, run.options.frames); }});
    const auto [csvGiven, csvPath] = file(&Options::csvFile);
    registry.push_back({OutputKind::Csv, "--csv", Destination::File, FileKind::Csv, false, csvGiven, csvPath,
                        [](std::ostream& out, const RunOutcome& run) { WriteCsv(out, *run.result); }});
    const auto [jsonGiven, jsonPath] = file(&Options::jsonFile);
    registry.push_back({OutputKind::Json, "--json", Destination::File, FileKind::Json, false, jsonGiven, jsonPath,
                        [](std::ostream& out, const RunOutcome& run) { WriteJson(out, *run.result); }});
    const auto [reportGiven, reportPath] = file(&Options::reportFile);
    // The pictures come as a pointer that is null until they are made: this writer has them only
    // if the run sets it before the call, whatever the order of the entries.
    registry.push_back({OutputKind::Report, "--report", Destination::File, FileKind::Report, false, reportGiven, reportPath,
                        [](std::ostream& out, const RunOutcome& run) { WriteReport(out, *run.result, run.reportPictures); }});
    // The report's full-size pictures, in a folder named after it.
    registry.push_back({OutputKind::ReportPictures, "--report", Destination::Folder, FileKind::WorstPicture, false, reportGiven,
                        [](const Options& o) { return o.reportFile ? std::optional(ReportFolder(*o.reportFile)) : std::nullopt; }, {},
                        [](const Options& o, const std::string& folder, const std::vector<std::string>& inputs) {
                            CheckReportFolder(folder, o.comparison.encodings, inputs);
                        },
                        [](const RunOutcome& run, const std::string&) -> std::unique_ptr<PictureSink> {
                            // Dereferences reportFile unchecked, so this may run only when
                            // reportGiven holds. The folder goes unused because ReportPictures
                            // gets the report's own path.
                            return std::make_unique<ReportPictures>(*run.result, *run.options.reportFile, run.inputs);
                        }});
    const auto [worstGiven, worstPath] = file(&Options::worstDir);
    registry.push_back({OutputKind::WorstPictures, "--worst-dir", Destination::Folder, FileKind::WorstPicture, false, worstGiven, worstPath, {},
                        [](const Options& o, const std::string& folder, const std::vector<std::string>& inputs) {
                            CheckWorstFolder(folder, o.comparison.encodings, inputs);
                        },
                        [](const RunOutcome& run, const std::string& folder) { return WorstPictureWriter(*run.result, folder, run.inputs); }});
    // A part's file goes where --json names it.
    registry.push_back({OutputKind::Part, "--json", Destination::File, FileKind::Json, true, jsonGiven, jsonPath, [](std::ostream& out, const RunOutcome& run) {
                            // Needs run.share, where the other writers need run.result. With
                            // --json out.json this entry and the Json one both report given and
                            // the same path; only ofPart tells them apart.
                            out << ShareJson(run.options.comparison, run.options.share, run.options.shares, *run.share, PartOptions());
                        }});
    return registry;
}

} // namespace

const std::vector<OutputEntry>& OutputRegistry()
{
    // Built on the first call, and not changed after it, so references to entries stay valid until
    // the program ends.
    static const std::vector<OutputEntry> registry = MakeRegistry();
    return registry;
}

} // namespace kalvimo::batch
