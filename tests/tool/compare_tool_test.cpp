// kalvimo-compare as a user runs it: the real program, its outputs and exit codes.
#include "test_clips.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace kalvimo::test {
namespace {

namespace fs = std::filesystem;

const std::string Tool = KALVIMO_COMPARE;

ProgramRun RunTool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), Tool);
    return RunCollecting(arguments);
}

// A lossless 176 x 144 numbered clip with noise of the given amplitude added
// to every pixel (0: the clip itself).
std::string NoisyClip(int amplitude, int frames = 60, int width = 176, int height = 144)
{
    const std::string name = "noisy-" + std::to_string(amplitude) + "-" + std::to_string(width) + "x" + std::to_string(height) + "-"
                             + std::to_string(frames) + ".avi";
    return MakeClip(name, ClipFormatNamed("ffv1-avi"), width, height, frames, [&](int n, std::uint32_t* pixels) {
        PaintNumberedFrame(n, width, height, pixels);
        std::mt19937 rng(static_cast<unsigned>(n * 31 + amplitude));
        if (amplitude == 0)
            return;
        for (int i = 0; i < width * height; ++i) {
            std::uint32_t p = pixels[i];
            for (int shift : {0, 8, 16}) {
                const int c = static_cast<int>((p >> shift) & 255) + static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude;
                p = (p & ~(255u << shift)) | (static_cast<std::uint32_t>(std::clamp(c, 0, 255)) << shift);
            }
            pixels[i] = p;
        }
    });
}

// The averages of the table's first encoding block, by row name.
std::map<std::string, std::string> Averages(const std::string& table, const std::string& encoding)
{
    std::map<std::string, std::string> values;
    std::istringstream in(table.substr(table.find(encoding + ":")));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && !line.empty()) {
        std::istringstream fields(line);
        std::string name, average;
        fields >> name >> average;
        if (name == "generalized" || name == "luminance" || name == "colour" || name == "coincidence")
            values[name] = average;
    }
    return values;
}

TEST(CompareTool, RanksSeveralEncodingsAndDecodesTheSourceOnce)
{
    const std::string source = NoisyClip(0);
    const std::string slight = NoisyClip(2), heavy = NoisyClip(20), same = CopyClip(source, "-same");
    const ProgramRun run = RunTool({source, heavy, same, slight, "--verbose"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string ranking = run.out.substr(run.out.find("Closest to the source first"));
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
    const std::string steady = MakeClip("steady-64x48.ts", ClipFormatNamed("mpeg2-ts"), 64, 48, 24,
                                        [](int n, std::uint32_t* pixels) { PaintColourFrame(n, 64, 48, pixels); });
    const std::string text = (fs::path(ClipFolder()) / "notes.avi").string();
    std::ofstream(text) << "not a clip\n";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string says;
    } cases[] = {
        {"help", {"--help"}, 0, ""},
        {"no clips", {}, 2, "no clips given"},
        {"one clip", {clip}, 2, "no encoding given"},
        {"unknown option", {clip, other, "--fast"}, 2, "unknown option --fast"},
        {"missing value", {clip, other, "--step"}, 2, "--step needs a value"},
        {"not a number", {clip, other, "--count", "ten"}, 2, "must be a whole number"},
        {"step zero", {clip, other, "--step", "0"}, 2, "--step must be 1 or more"},
        {"missing file", {clip, "nowhere.avi"}, 1, "does not exist"},
        {"not a video", {clip, text}, 1, "Cannot open 'notes.avi'"},
        {"sizes differ", {clip, large}, 1, "only frames of one size can be compared"},
        {"the source grows mid-stream", {growing, steady}, 1, "of 'steady-64x48.ts' is 64 x 48 and frame "},
        {"the encoding grows mid-stream", {steady, growing}, 1, "the frame size changes within a clip"},
        {"past the end", {clip, other, "--start", "50", "--count", "20"}, 2, "frame 60 of '" + clip + "' does not exist: the clip has 60 frames"},
        {"before the start", {clip, other, "--dist", "-3", "--start", "0", "--count", "5"}, 2, "frames are counted from 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.exitCode == 0) {
            EXPECT_NE(run.out.find("--skip-missing"), std::string::npos);
        } else {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_TRUE(run.out.empty());
        }
    }
}

// Stated colours that differ are a warning, not an error: the tool still
// measures, and says why the numbers may be high.
TEST(CompareTool, WarnsWhenTheClipsStateDifferentColours)
{
    const std::string clip = NoisyClip(0);
    const auto stating = [&](const char* matrix) {
        return TranscodeClip(clip, std::string("noisy-states-") + matrix + ".mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p", "-colorspace", matrix});
    };
    const std::string bt709 = stating("bt709"), bt601 = stating("bt470bg"), smpte170m = stating("smpte170m");
    const ProgramRun differ = RunTool({bt709, bt601});
    EXPECT_EQ(differ.exitCode, 0) << differ.err;
    EXPECT_NE(differ.err.find("warning: 'noisy-states-bt470bg.mkv' states BT.601, limited range and the source 'noisy-states-bt709.mkv' BT.709, limited range"),
              std::string::npos)
        << differ.err;
    for (const auto& agreeing : {std::vector<std::string>{bt601, smpte170m}, std::vector<std::string>{bt709, clip}}) {
        const ProgramRun run = RunTool(agreeing);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    }
}

TEST(CompareTool, SkipMissingSkipsAndSaysHowMany)
{
    const std::string clip = NoisyClip(0), other = NoisyClip(2);
    const ProgramRun run = RunTool({clip, other, "--start", "50", "--count", "20", "--skip-missing"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(other + ": 10 pairs, 10 skipped"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("10 pairs of '" + other + "' skipped"), std::string::npos) << run.err;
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
    EXPECT_EQ(line, "encoding,kind,source_frame,encoded_frame,offset,generalized,luminance,luminance_extreme,colour,colour_extreme,"
                    "coincidence_percent");
    std::map<std::string, int> frameRows;
    std::map<std::string, QStringList> averageRows;
    while (std::getline(csvIn, line)) {
        const QStringList f = QString::fromStdString(line).split(',');
        ASSERT_EQ(f.size(), 11) << line;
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
        const auto table = Averages(run.out, e);
        EXPECT_EQ(averageRows[e][5].toStdString(), table.at("generalized"));
        EXPECT_EQ(averageRows[e][6].toStdString(), table.at("luminance"));
        EXPECT_EQ(averageRows[e][8].toStdString(), table.at("colour"));
        EXPECT_EQ(averageRows[e][10].toStdString() + "%", table.at("coincidence"));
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
        EXPECT_EQ(QString::number(e["average"]["generalized"].toDouble(), 'g', 15).toStdString(), Averages(run.out, file).at("generalized"));
        EXPECT_EQ(QString::number(e["average"]["generalized"].toDouble(), 'g', 15), averageRows[file][5]);
        double sum = 0;
        for (const QJsonValue& frame : e["frames"].toArray()) {
            sum += frame["generalized"].toDouble();
            EXPECT_EQ(frame["offset"].toInt(), 1);
        }
        EXPECT_NEAR(sum / 20, e["average"]["generalized"].toDouble(), 0.0002);
    }
    EXPECT_EQ(doc["ranking"].toArray().first().toString().toStdString(), slight);
    EXPECT_EQ(doc["sampling"]["dist"].toInt(), 1);
}

// The pairs of a run, from its CSV: (source frame, encoded frame) -> the
// row's values.
std::map<std::pair<int, int>, std::string> CsvPairs(const std::string& csv)
{
    std::map<std::pair<int, int>, std::string> pairs;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const QStringList f = QString::fromStdString(line).split(',');
        if (f.size() == 11 && f[1] == "frame")
            pairs[{f[2].toInt(), f[3].toInt()}] = f.mid(5).join(',').toStdString();
    }
    return pairs;
}

// Encodings shifted by trimming or padding, poor ones among them: --dist
// auto finds each shift and gives the numbers of the right explicit
// offset; an explicit wrong one draws a warning naming the right one.
TEST(CompareToolOffsets, FindsTheShiftOfEachEncoding)
{
    constexpr int Frames = 120;
    const ClipFormat poorMpeg4{"mpeg4-q31", ".avi", {"-c:v", "mpeg4", "-q:v", "31"}, false};
    const ClipFormat poorH264{"h264-crf40", ".mp4", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "40", "-pix_fmt", "yuv420p"}, false};
    const std::string source = MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 176, 144, Frames);
    const struct {
        int shift;
        const ClipFormat& format;
    } cases[] = {{-30, poorMpeg4}, {-7, poorH264}, {-1, poorMpeg4}, {1, poorH264}, {3, poorMpeg4}, {30, poorH264}};
    const std::string csv = (fs::path(ClipFolder()) / "offsets.csv").string(), explicitCsv = (fs::path(ClipFolder()) / "explicit.csv").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shift);
        const std::string encoding = MakeShiftedClip(c.format, 176, 144, Frames, c.shift);
        const ProgramRun found = RunTool({source, encoding, "--dist", "auto", "--csv", csv});
        ASSERT_EQ(found.exitCode, 0) << found.err;
        EXPECT_NE(found.out.find("  offset " + std::to_string(c.shift) + " (found; confidence"), std::string::npos) << found.out;
        const ProgramRun given = RunTool({source, encoding, "--dist", std::to_string(c.shift), "--csv", explicitCsv});
        ASSERT_EQ(given.exitCode, 0) << given.err;
        EXPECT_EQ(given.err.find("warning"), std::string::npos) << given.err;
        EXPECT_EQ(Averages(found.out, encoding), Averages(given.out, encoding));
        EXPECT_EQ(CsvPairs(csv), CsvPairs(explicitCsv));

        const ProgramRun wrong = RunTool({source, encoding, "--dist", "0"});
        EXPECT_NE(wrong.err.find("matches the source best at offset " + std::to_string(c.shift) + ", not 0"), std::string::npos) << wrong.err;
    }
}

// A frame lost mid-clip: the offset changes from 0 to -1 at the frame after
// the lost one, the warning says so, and --dist auto compares each stretch
// at its own offset, pair by pair as the explicit offsets do.
TEST(CompareToolOffsets, FollowsAFrameDroppedMidClip)
{
    constexpr int Frames = 120, Dropped = 60;
    const std::string source = MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 176, 144, Frames);
    const std::string damaged = MakeShiftedClip(ClipFormatNamed("mpeg4-avi"), 176, 144, Frames - 1, 0, Dropped);
    const ProgramRun checked = RunTool({source, damaged});
    EXPECT_NE(checked.err.find("changes along the clip: 0 from source frame 0"), std::string::npos) << checked.err;
    EXPECT_NE(checked.err.find("-1 from source frame " + std::to_string(Dropped + 1)), std::string::npos) << checked.err;

    const std::string csv = (fs::path(ClipFolder()) / "drop.csv").string();
    const ProgramRun followed = RunTool({source, damaged, "--dist", "auto", "--csv", csv});
    ASSERT_EQ(followed.exitCode, 0) << followed.err;
    EXPECT_NE(followed.out.find("offset -1 (found; confidence"), std::string::npos) << followed.out;
    EXPECT_NE(followed.out.find("from source frame " + std::to_string(Dropped + 1) + ": 1 frame of the source missing"), std::string::npos)
        << followed.out;
    const auto pairs = CsvPairs(csv);
    for (int dist : {0, -1}) {
        const std::string explicitCsv = (fs::path(ClipFolder()) / ("drop" + std::to_string(dist) + ".csv")).string();
        ASSERT_EQ(RunTool({source, damaged, "--dist", std::to_string(dist), "--csv", explicitCsv}).exitCode, 0);
        for (const auto& [pair, values] : CsvPairs(explicitCsv)) {
            const bool inStretch = dist == 0 ? pair.first <= Dropped : pair.first > Dropped;
            if (inStretch) {
                EXPECT_EQ(pairs.at(pair), values) << pair.first;
            }
        }
    }
    EXPECT_EQ(pairs.size(), static_cast<std::size_t>(Frames));
}

// Nothing to find: unrelated pictures, and a still picture whose frames all
// look alike. No warning, and --dist auto says so and compares at 0.
TEST(CompareToolOffsets, NoSuggestionWithoutAClearMatch)
{
    const std::string numbered = MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 176, 144, 60);
    const std::string colours = MakeClip("colours-176x144-60.avi", ClipFormatNamed("ffv1-avi"), 176, 144, 60,
                                         [](int n, std::uint32_t* pixels) { PaintColourFrame(n, 176, 144, pixels); });
    const std::string still = MakeClip("still-176x144-60.avi", ClipFormatNamed("mpeg4-avi"), 176, 144, 60,
                                       [](int, std::uint32_t* pixels) { PaintNumberedFrame(7, 176, 144, pixels); });
    const std::string stillCopy = TranscodeClip(still, "still-176x144-60.mp4", {"-c:v", "libx264", "-crf", "30", "-pix_fmt", "yuv420p"});
    for (const auto& [clip1, clip2] : {std::pair{numbered, colours}, std::pair{still, stillCopy}}) {
        SCOPED_TRACE(clip2);
        const ProgramRun given = RunTool({clip1, clip2, "--dist", "-1"});
        EXPECT_EQ(given.err.find("warning"), std::string::npos) << given.err;
        const ProgramRun found = RunTool({clip1, clip2, "--dist", "auto"});
        EXPECT_NE(found.out.find("offset: no clear match within -30 to 30; compared at 0"), std::string::npos) << found.out;
    }
}

} // namespace
} // namespace kalvimo::test
