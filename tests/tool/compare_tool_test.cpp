// kalvimo-compare as a user runs it: the real program, its outputs and exit codes.
#include "tool_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <regex>

namespace kalvimo::test {
namespace {

// Each test builds its clips with the fixture's makers, passes their paths to RunTool and reads
// back the exit code, standard output and standard error. Successful runs are checked for ranking,
// averages, skipped pairs and colour warnings, and a table of cases pairs failing command lines
// with the message each must give. The last test writes CSV and JSON in the same run as the
// printed table and holds the three against each other. Where later lines parse a run's output,
// the exit code is asserted first, so that a failed run stops the test with the tool's own
// message.
TEST(CompareTool, RanksSeveralEncodingsAndDecodesTheSourceOnce)
{
    const std::string source = NoisyClip(0);
    const std::string slight = NoisyClip(2), heavy = NoisyClip(20), same = CopyClip(source, "-same");
    // The encodings go in as heavy, same, slight, so a tool that merely kept the order of its
    // arguments would fail the ranking checks.
    const ProgramRun run = RunTool({source, heavy, same, slight, "--verbose"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The paths may also appear above the ranking, so the search starts at its heading. Without
    // the heading, substr gets npos and throws, which fails the test.
    const std::string ranking = run.out.substr(run.out.find("Closest to the source first"));
    // A path's position in the text stands for its rank: the smaller offset is the better
    // encoding.
    EXPECT_LT(ranking.find(same), ranking.find(slight)) << ranking;
    EXPECT_LT(ranking.find(slight), ranking.find(heavy)) << ranking;
    EXPECT_EQ(Averages(run.out, same)["generalized"], "0");
    EXPECT_EQ(Averages(run.out, same)["coincidence"], "100%");
    // One decode of the source for all three encodings.
    EXPECT_NE(run.err.find(source + ": 60 frames decoded"), std::string::npos) << run.err;
}

TEST(CompareTool, ExitCodesAndMessages)
{
    const std::string clip = NoisyClip(0), other = NoisyClip(2);
    const std::string large = NoisyClip(0, 10, 352, 288);
    // 64 x 48 for 12 frames, then 96 x 64; against 24 frames of 64 x 48.
    const std::string growing = MakeSizeChangingClip(64, 48, 96, 64, 12);
    // Keeps one size throughout, so against the growing clip frames 0 to 11 agree and frame 12 is
    // the first that cannot be compared.
    const std::string steady = MakeClip("steady-64x48.ts", ClipFormatNamed("mpeg2-ts"), 64, 48, 24,
                                        [](int n, std::uint32_t* pixels) { PaintColourFrame(n, 64, 48, pixels); });
    const std::string text = (fs::path(ClipFolder()) / "notes.avi").string();
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the tool runs.
    std::ofstream(text) << "not a clip\n";
    const std::string huge = (fs::path(ClipFolder()) / "huge.y4m").string();
    // The header claims 100000 x 100000 pixels, which in 8-bit 4:2:0 is 15 billion bytes a frame,
    // while only 1000 bytes follow. The tool has to refuse it on the claimed size or the missing
    // data.
    std::ofstream(huge) << "YUV4MPEG2 W100000 H100000 F25:1 Ip A1:1 C420jpeg\nFRAME\n" << std::string(1000, '\0');
    const std::string list = (fs::path(ClipFolder()) / "absolute.ffconcat").string();
    std::ofstream(list) << "ffconcat version 1.0\nfile " << other << "\n";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        // In these cases 2 goes with a command line that asks for something impossible, such as a
        // bad option or frames outside the clip, and 1 with files that cannot be opened or
        // compared.
        int exitCode;
        // Part of the expected standard error; not read when the exit code is 0, so those rows
        // leave it empty.
        std::string says;
    } cases[] = {
        {"help", {"--help"}, 0, ""},
        {"no clips", {}, 2, "no clips given"},
        {"one clip", {clip}, 2, "no encoding given"},
        {"unknown option", {clip, other, "--fast"}, 2, "unknown option --fast"},
        {"missing value", {clip, other, "--step"}, 2, "--step needs a value"},
        {"not a number", {clip, other, "--count", "ten"}, 2, "must be a whole number"},
        {"step zero", {clip, other, "--step", "0"}, 2, "the value of --step must lie from 1 to 1000000000, not 0"},
        // Files are named by the path as given, not by their last part alone.
        {"missing file", {clip, "nowhere/at/all.avi"}, 1, "The file 'nowhere/at/all.avi' does not exist"},
        {"not a video", {clip, text}, 1, "Cannot open '" + text + "'"},
        {"a huge picture", {huge, clip}, 1, "Cannot open '" + huge + "' as a video file: it is damaged, not a video, or describes a picture larger"},
        {"the root folder", {"/", clip}, 1, "'/' is a folder, not a video file"},
        {"a device", {clip, "/dev/zero"}, 1, "'/dev/zero' is not a regular file"},
        {"a list naming a whole path", {clip, list}, 1, "Cannot open '" + list + "': it is a list of other files that names one by a whole path"},
        {"a count too large", {clip, other, "--count", "1000000001"}, 2, "the value of --count must lie from 1 to 1000000000, not 1000000001"},
        {"sizes differ", {clip, large}, 1, "only frames of one size can be compared"},
        {"the source grows mid-stream", {growing, steady}, 1, "of '" + steady + "' is 64 x 48 and frame "},
        {"both grow at the same frame", {growing, CopyClip(growing, "-copy")}, 0, ""},
        {"the encoding grows mid-stream", {steady, growing}, 1, "the frame size changes within a clip"},
        {"past the end", {clip, other, "--start", "50", "--count", "20"}, 2, "frame 60 of '" + clip + "' does not exist: the clip has 60 frames"},
        {"before the start", {clip, other, "--dist", "-3", "--start", "0", "--count", "5"}, 2, "frames are counted from 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.exitCode == 0) {
            // Indexing the first argument is valid because the row without arguments expects exit
            // code 2 and never gets here. A new row expecting 0 needs at least one argument.
            EXPECT_NE(run.out.find(c.arguments[0] == "--help" ? "--skip-missing" : "Closest to the source first"), std::string::npos) << run.out;
        } else {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            // Holds even when the sizes part mid-stream: the frames compared before the failure
            // must not leave partial results on standard output.
            EXPECT_TRUE(run.out.empty());
        }
    }
    // Out of file descriptors before the last clip: what the system said,
    // not a clip called damaged. Descriptors the test runner left open are
    // closed first, so that five are few whatever runs the test. Not under
    // the sanitizers, whose runtime needs descriptors of its own to check
    // memory and reports false errors without them.
#if !defined(__SANITIZE_ADDRESS__)
    const ProgramRun starved = RunCollecting({"/bin/bash", "-c",
                                              "for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; done; "
                                              "ulimit -n 5 && exec \"$@\"",
                                              "bash", Tool, clip, other, large});
    EXPECT_EQ(starved.exitCode, 1);
    // A limit of 5 allows descriptors 0 to 4, two beyond the standard streams. The pattern accepts
    // any path, since which clip runs out first is not fixed, but leaves no room for a second
    // message.
    EXPECT_TRUE(std::regex_search(starved.err, std::regex("^kalvimo-compare: Cannot open '[^']+' \\(Too many open files\\)\\.\n$"))) << starved.err;
#endif
}

// Stated colours that differ are a warning, not an error: the tool still
// measures, and says why the numbers may be high.
TEST(CompareTool, WarnsWhenTheClipsStateDifferentColours)
{
    const std::string clip = NoisyClip(0);
    const auto stating = [&](const char* matrix) {
        // The matrix is part of the file name too, so that each variant gets a file of its own.
        // FFV1 is lossless and adds no coding error.
        return TranscodeClip(clip, std::string("noisy-states-") + matrix + ".mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p", "-colorspace", matrix});
    };
    const std::string bt709 = stating("bt709"), bt601 = stating("bt470bg"), smpte170m = stating("smpte170m");
    const ProgramRun differ = RunTool({bt709, bt601});
    EXPECT_EQ(differ.exitCode, 0) << differ.err;
    EXPECT_NE(differ.err.find("warning: '" + bt601 + "' states BT.601, limited range and the source '" + bt709 + "' BT.709, limited range"),
              std::string::npos)
        << differ.err;
    // The names bt470bg and smpte170m stand for the same BT.601 matrix coefficients, so different
    // tags alone must not warn. The second pair sets a BT.709 clip against the one it was made
    // from, for which this test states no matrix.
    for (const auto& agreeing : {std::vector<std::string>{bt601, smpte170m}, std::vector<std::string>{bt709, clip}}) {
        const ProgramRun run = RunTool(agreeing);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    }
}

TEST(CompareTool, SkipMissingSkipsAndSaysHowMany)
{
    const std::string clip = NoisyClip(0), other = NoisyClip(2);
    // Asks for source frames 50 to 69 of a clip that ends at 59: ten pairs exist and ten do not.
    // Without --skip-missing the same range is an error with exit code 2.
    const ProgramRun run = RunTool({clip, other, "--start", "50", "--count", "20", "--skip-missing"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("10 pairs skipped for every encoding: a frame outside a clip"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(other + ": 10 pairs"), std::string::npos) << run.out;
}

TEST(CompareTool, CsvAndJsonHoldTheSameNumbersAsTheTable)
{
    const std::string source = NoisyClip(0), slight = NoisyClip(2), heavy = NoisyClip(20);
    const std::string csv = (fs::path(ClipFolder()) / "results.csv").string(), json = (fs::path(ClipFolder()) / "results.json").string();
    const ProgramRun run = RunTool({source, slight, heavy, "--step", "3", "--dist", "1", "--frames", "--csv", csv, "--json", json});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // CSV: one row per pair and the totals, as text equal to the table's.
    std::ifstream csvIn(csv);
    std::string line;
    std::getline(csvIn, line);
    // The whole header is pinned because the checks below pick columns by position, such as 5 for
    // generalized and 12 for the bit rate.
    EXPECT_EQ(line, "encoding,kind,source_frame,encoded_frame,offset,generalized,luminance,luminance_extreme,colour,colour_extreme,"
                    "coincidence_percent,file_bytes,video_bitrate_kbps,duration_s,bits_per_pixel");
    std::map<std::string, int> frameRows;
    std::map<std::string, QStringList> averageRows;
    while (std::getline(csvIn, line)) {
        // A plain split keeps empty fields, so unused columns still count towards the 15. It
        // relies on paths without commas, as a comma would add a part.
        const QStringList f = QString::fromStdString(line).split(',');
        ASSERT_EQ(f.size(), 15) << line;
        if (f[1] == "frame") {
            ++frameRows[f[0].toStdString()];
            EXPECT_EQ(f[3].toInt(), f[2].toInt() + 1);
            EXPECT_EQ(f[4].toInt(), 1);
        } else if (f[1] == "average") {
            averageRows[f[0].toStdString()] = f;
        }
    }
    for (const std::string& e : {slight, heavy}) {
        SCOPED_TRACE(e);
        EXPECT_EQ(frameRows[e], 20); // source frames 0, 3, ..., 57 paired with 1, 4, ..., 58
        // The table is const, so measures are read with at(), which throws on a missing name
        // instead of yielding an empty text.
        const auto table = Averages(run.out, e);
        EXPECT_EQ(averageRows[e][5].toStdString(), table.at("generalized"));
        EXPECT_EQ(averageRows[e][6].toStdString(), table.at("luminance"));
        EXPECT_EQ(averageRows[e][8].toStdString(), table.at("colour"));
        EXPECT_EQ(averageRows[e][10].toStdString() + "%", table.at("coincidence"));
        EXPECT_EQ(averageRows[e][11].toLongLong(), static_cast<qint64>(fs::file_size(e)));
    }

    // JSON: the same values as numbers; they print back to the same text.
    QFile jsonFile(QString::fromStdString(json));
    ASSERT_TRUE(jsonFile.open(QIODevice::ReadOnly));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(jsonFile.readAll(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonArray encodings = doc["encodings"].toArray();
    ASSERT_EQ(encodings.size(), 2);
    for (const QJsonValue& e : encodings) {
        const std::string file = e["file"].toString().toStdString();
        SCOPED_TRACE(file);
        EXPECT_EQ(e["frames"].toArray().size(), 20);
        // Fifteen significant digits give a short decimal back as it was written: 0.1 prints as
        // 0.1, where seventeen digits would show 0.10000000000000001.
        EXPECT_EQ(QString::number(e["average"]["generalized"].toDouble(), 'g', 15).toStdString(), Averages(run.out, file).at("generalized"));
        EXPECT_EQ(QString::number(e["average"]["generalized"].toDouble(), 'g', 15), averageRows[file][5]);
        double sum = 0;
        for (const QJsonValue& frame : e["frames"].toArray()) {
            sum += frame["generalized"].toDouble();
            EXPECT_EQ(frame["offset"].toInt(), 1);
        }
        // The mean of rounded values need not equal the rounded mean, hence a tolerance. The
        // divisor is the number of frames expected above.
        EXPECT_NEAR(sum / 20, e["average"]["generalized"].toDouble(), 0.0002);
        EXPECT_EQ(e["file_bytes"].toInteger(), static_cast<qint64>(fs::file_size(file)));
        // Fixed notation with three decimals keeps trailing zeros, as the CSV column does, so the
        // texts can be compared directly.
        EXPECT_EQ(QString::number(e["video_bitrate_kbps"].toDouble(), 'f', 3), averageRows[file][12]);
    }
    // The ranking lists file paths, best first, so the lightly changed encoding has to lead.
    EXPECT_EQ(doc["ranking"].toArray().first().toString().toStdString(), slight);
    EXPECT_EQ(doc["sampling"]["dist"].toInt(), 1);
}

} // namespace
} // namespace kalvimo::test
