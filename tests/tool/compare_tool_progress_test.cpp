// kalvimo-compare's progress as a user sees it: on a terminal (a pty that
// script(1) opens) one line rewritten in place with the run's total of
// pairs, cleared before the table; in a log no control characters; nothing
// with --quiet, nor from merge.
#include "tool_fixture.h"

#include <regex>
#include <set>

namespace kalvimo::test {
namespace {

constexpr int Frames = 60;

// The tool run with a terminal as its stdout and stderr; out is what the
// terminal was sent (both, as they came).
ProgramRun RunOnTerminal(const std::vector<std::string>& arguments)
{
    // The clips' paths hold no quote.
    std::string command = "exec '" + Tool + "'";
    for (const std::string& a : arguments)
        command += " '" + a + "'";
    return RunCollecting({"script", "-qfec", command, "/dev/null"});
}

// The totals the progress line showed ("N of TOTAL pairs (2 encodings)").
std::set<long long> TotalsShown(const std::string& terminal)
{
    static const std::regex line("\r  [0-9]+ of ([0-9]+) pairs \\(2 encodings\\)");
    std::set<long long> totals;
    for (auto m = std::sregex_iterator(terminal.begin(), terminal.end(), line); m != std::sregex_iterator(); ++m)
        totals.insert(std::stoll((*m)[1]));
    return totals;
}

bool ShowsProgress(const std::string& text)
{
    return text.find("(2 encodings)") != std::string::npos || text.find("\033[K") != std::string::npos;
}

// The sampled frames of a clip of `frames` from start, every step-th.
long long Sampled(long long frames, long long start, long long step)
{
    return frames > start ? (frames - start + step - 1) / step : 0;
}

TEST(CompareToolProgress, ATerminalShowsTheRunsTotalOfPairs)
{
    const std::string source = NoisyClip(0, Frames), slight = NoisyClip(2, Frames), heavy = NoisyClip(20, Frames);
    const std::string shortA = NoisyClip(2, 40), shortB = NoisyClip(20, 40);
    const long long frames = FfprobeFrameCount(source), shortFrames = FfprobeFrameCount(shortA);
    ASSERT_EQ(frames, Frames);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        long long sampled; // source frames compared with each encoding
    } cases[] = {
        {"one reading, every frame", {source, slight, heavy, "--threads", "1"}, frames},
        {"one reading, sampled", {source, slight, heavy, "--threads", "1", "--start", "3", "--step", "4"}, Sampled(frames, 3, 4)},
        {"in segments", {source, slight, heavy, "--threads", "2", "--step", "2"}, Sampled(frames, 0, 2)},
        {"a count", {source, slight, heavy, "--step", "3", "--count", "7"}, 7},
        // The run ends where every encoding has.
        {"shorter encodings", {source, shortA, shortB, "--threads", "1"}, shortFrames},
        {"shorter encodings, in segments", {source, shortA, shortB, "--threads", "2"}, shortFrames},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunOnTerminal(c.arguments);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(TotalsShown(run.out), std::set<long long>{2 * c.sampled}) << run.out;
        // The line is gone before the warnings and the table begin.
        const std::size_t after = std::min(run.out.find("kalvimo-compare: "), run.out.find("Source: "));
        ASSERT_NE(after, std::string::npos) << run.out;
        EXPECT_EQ(run.out.rfind("\r\033[K", after), after - 4) << run.out;
    }

    const ProgramRun quiet = RunOnTerminal({source, slight, heavy, "--quiet"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.out;
    EXPECT_NE(quiet.out.find("Source: "), std::string::npos) << quiet.out;
    EXPECT_FALSE(ShowsProgress(quiet.out)) << quiet.out;
}

// Stderr a file or a pipe: whole lines only, never a terminal's control
// characters (a run this short writes none at all).
TEST(CompareToolProgress, ALogGetsPlainLines)
{
    const std::string source = NoisyClip(0, Frames);
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(threads);
        const ProgramRun run = RunTool({source, NoisyClip(2, Frames), NoisyClip(20, Frames), "--threads", threads});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find_first_of("\r\033"), std::string::npos) << run.err;
    }
}

// Each share shows its own pairs, which add up to the whole run's; merge
// makes none.
TEST(CompareToolProgress, SharesShowTheirPartMergeNone)
{
    const std::string source = NoisyClip(0, Frames), slight = NoisyClip(2, Frames), heavy = NoisyClip(20, Frames);
    const fs::path folder = fs::path(ClipFolder()) / "progress";
    fs::create_directories(folder);
    long long total = 0;
    std::vector<std::string> parts;
    for (const int k : {1, 2}) {
        SCOPED_TRACE(k);
        parts.push_back((folder / ("share-" + std::to_string(k) + ".json")).string());
        fs::remove(parts.back());
        const ProgramRun run = RunOnTerminal({source, slight, heavy, "--threads", "2", "--part", std::to_string(k) + "/2", "--json", parts.back()});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        const std::set<long long> shown = TotalsShown(run.out);
        ASSERT_EQ(shown.size(), 1u) << run.out;
        total += *shown.begin();
        // The line is cleared before the part says what it compared.
        const std::string said = "\r\033[Kkalvimo-compare: part " + std::to_string(k) + " of 2 compares source frames ";
        EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("\033[K", run.out.find(said) + said.size()), std::string::npos) << run.out;
    }
    EXPECT_EQ(total, 2 * FfprobeFrameCount(source));
    const ProgramRun merge = RunOnTerminal({"merge", parts[0], parts[1]});
    EXPECT_EQ(merge.exitCode, 0) << merge.out;
    EXPECT_NE(merge.out.find("Source: "), std::string::npos) << merge.out;
    EXPECT_FALSE(ShowsProgress(merge.out)) << merge.out;
}

} // namespace
} // namespace kalvimo::test
