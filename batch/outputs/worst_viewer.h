// The report's worst pairs: each pair's pictures at the frames' full size
// in a folder beside the report (lossless PNG, a source frame's once for
// every encoding that has it), small JPEG previews inside the page, and a
// viewer in the page (its script and styles inline, nothing from the
// network) that loads a pair's full-size pictures by their relative paths
// and shows the source and the encoding under a split that moves, zoomed
// to single pixels without smoothing, or where they differ with the scale
// of the difference. Without script, or without the folder, the page
// still shows the previews and the captions.
#pragma once

#include "result.h"
#include "worst_pictures.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kalvimo::batch {

// The folder of report's full-size pictures: beside it, named after it
// without its extension and "_files" ("out/report.html": "out/report_files"),
// where the page's viewer looks for them (the page itself does not name
// it).
std::string ReportFolder(const std::string& report);

// Throws UsageError when the report's folder cannot take the pictures of
// these encodings (CheckPictureFolder).
void CheckReportFolder(const std::string& folder, const std::vector<std::string>& encodings, const std::vector<std::string>& inputs);

// What the report shows of its worst pairs' pictures: the previews, and the
// full-size pictures written into the report's folder, made one pair at a
// time as the clips are decoded again.
class ReportPictures final : public PictureSink {
public:
    // report: the report's path, whose folder is ReportFolder(report).
    ReportPictures(const BatchResult& result, const std::string& report, const std::vector<std::string>& inputs);

    void Take(std::size_t encoding, std::size_t place, const PairPictures& pictures, const PairPngs& pngs) override;
    std::string Finish() override;

    // A preview (JPEG bytes) and the full-size picture's file in the folder.
    struct Shown {
        std::string preview, file;
    };
    struct ShownPair {
        int width = 0, height = 0;               // of the full-size pictures
        int previewWidth = 0, previewHeight = 0; // of the previews, the source's too
        Shown encoded, difference;
    };
    // Nullptr for a pair, or a source frame, not shown (decoding stopped).
    const ShownPair* Pair(std::size_t encoding, std::size_t place) const;
    const Shown* Source(std::int64_t frame) const;

private:
    const BatchResult& m_result;
    PictureFolder m_folder;
    std::string m_problem;
    std::map<std::int64_t, Shown> m_sources;
    std::map<std::pair<std::size_t, std::size_t>, ShownPair> m_pairs;
};

// The report's section of worst pairs: for each encoding of ranking, its
// worst pairs with every measure's values and their previews (those of
// pictures, when given), and the viewer.
void WriteWorstSection(std::ostream& out, const BatchResult& result, const std::vector<const EncodingResult*>& ranking, const ReportPictures* pictures);

} // namespace kalvimo::batch
