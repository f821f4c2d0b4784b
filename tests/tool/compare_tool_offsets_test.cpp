// kalvimo-compare finding and following the offset of encodings shifted
// against their source.
#include "tool_fixture.h"

namespace kalvimo::test {
namespace {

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

// A frame lost mid-clip: the offset changes from 0 to -1 at the lost frame,
// the warning says so, and --dist auto compares each stretch at its own
// offset, pair by pair as the explicit offsets do, leaving out the source
// frame that has no partner.
TEST(CompareToolOffsets, FollowsAFrameDroppedMidClip)
{
    constexpr int Frames = 120, Dropped = 60;
    const std::string source = MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 176, 144, Frames);
    const std::string damaged = MakeShiftedClip(ClipFormatNamed("mpeg4-avi"), 176, 144, Frames - 1, 0, Dropped);
    const ProgramRun checked = RunTool({source, damaged});
    EXPECT_NE(checked.err.find("changes along the clip: 0 from source frame 0"), std::string::npos) << checked.err;
    EXPECT_NE(checked.err.find("-1 from source frame " + std::to_string(Dropped)), std::string::npos) << checked.err;

    const std::string csv = (fs::path(ClipFolder()) / "drop.csv").string();
    const ProgramRun followed = RunTool({source, damaged, "--dist", "auto", "--csv", csv});
    ASSERT_EQ(followed.exitCode, 0) << followed.err;
    EXPECT_NE(followed.out.find("offset -1 (found; confidence"), std::string::npos) << followed.out;
    EXPECT_NE(followed.out.find("from source frame " + std::to_string(Dropped) + ": 1 frame of the source missing"), std::string::npos)
        << followed.out;
    std::map<int, std::map<std::pair<int, int>, std::string>> explicitPairs;
    for (int dist : {0, -1}) {
        const std::string explicitCsv = (fs::path(ClipFolder()) / ("drop" + std::to_string(dist) + ".csv")).string();
        ASSERT_EQ(RunTool({source, damaged, "--dist", std::to_string(dist), "--csv", explicitCsv}).exitCode, 0);
        explicitPairs[dist] = CsvPairs(explicitCsv);
    }
    const auto pairs = CsvPairs(csv);
    for (const auto& [pair, values] : pairs) {
        EXPECT_NE(pair.first, Dropped) << "the lost frame was paired with its neighbour";
        EXPECT_EQ(pair.second - pair.first, pair.first < Dropped ? 0 : -1) << pair.first;
        EXPECT_EQ(values, explicitPairs[pair.second - pair.first].at(pair)) << pair.first;
    }
    EXPECT_EQ(pairs.size(), static_cast<std::size_t>(Frames - 1));
}

// Two frames lost together: the offset drops by two, the two source frames
// that have no partner are compared with nothing, and every pair equals the
// pair of the explicit offset of its stretch; with sampling too.
TEST(CompareToolOffsets, FollowsTwoFramesDroppedTogether)
{
    constexpr int Frames = 120, Dropped = 60;
    const std::string source = MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 176, 144, Frames);
    const std::string damaged = MakeShiftedClip(ClipFormatNamed("mpeg4-avi"), 176, 144, Frames - 2, 0, Dropped, 2);
    std::map<int, std::map<std::pair<int, int>, std::string>> explicitPairs;
    for (int dist : {0, -2}) {
        const std::string csv = (fs::path(ClipFolder()) / ("drop2-" + std::to_string(dist) + ".csv")).string();
        ASSERT_EQ(RunTool({source, damaged, "--dist", std::to_string(dist), "--csv", csv}).exitCode, 0);
        explicitPairs[dist] = CsvPairs(csv);
    }
    for (const std::vector<std::string>& sampling : {std::vector<std::string>{}, std::vector<std::string>{"--start", "50", "--count", "20"}}) {
        SCOPED_TRACE(sampling.empty() ? "whole clip" : "sampled");
        const std::string csv = (fs::path(ClipFolder()) / "drop2-auto.csv").string();
        std::vector<std::string> arguments = {source, damaged, "--dist", "auto", "--csv", csv};
        arguments.insert(arguments.end(), sampling.begin(), sampling.end());
        const ProgramRun run = RunTool(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("offset -2 (found; confidence"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(": 2 frames of the source missing"), std::string::npos) << run.out;
        int lastEncoded = -1;
        for (const auto& [pair, values] : CsvPairs(csv)) {
            EXPECT_GT(pair.second, lastEncoded) << pair.first;
            lastEncoded = pair.second;
            EXPECT_EQ(values, explicitPairs[pair.second - pair.first].at(pair)) << pair.first;
        }
        EXPECT_EQ(CsvPairs(csv).size(), sampling.empty() ? static_cast<std::size_t>(Frames - 2) : 18u);
    }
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
