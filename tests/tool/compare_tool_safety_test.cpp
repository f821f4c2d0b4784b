// kalvimo-compare left to run on its own: a ranking over the same frames for
// every encoding, output files that never destroy anything, and a word on
// stderr for anything unusual.
#include "tool_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kalvimo::test {
namespace {

std::string Scratch(const std::string& name)
{
    const fs::path folder = fs::path(ClipFolder()) / "outputs";
    fs::create_directories(folder);
    return (folder / name).string();
}

// A shorter encoding limits every encoding to the frames it has, and says
// so; one with no pair at all is listed, not ranked, and the exit code says
// the run was incomplete.
TEST(CompareToolSafety, RanksEveryEncodingOverTheSameFrames)
{
    const std::string source = NoisyClip(0), full = NoisyClip(2), aborted = NoisyClip(20, 25);
    const ProgramRun run = RunTool({source, full, aborted});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(full + ": 25 pairs"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(aborted + ": 25 pairs"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("has 25 frames and the source 60: every encoding is compared over source frames 0 to 24 (25 pairs) only"),
              std::string::npos)
        << run.err;
    const ProgramRun first25 = RunTool({source, full, "--count", "25"});
    EXPECT_EQ(Averages(run.out, full), Averages(first25.out, full));

    const ProgramRun empty = RunTool({source, full, aborted, "--start", "40"});
    EXPECT_EQ(empty.exitCode, 3) << empty.err;
    EXPECT_NE(empty.out.find(aborted + ": no frames compared, not ranked"), std::string::npos) << empty.out;
    EXPECT_NE(empty.out.find("not ranked: " + aborted), std::string::npos) << empty.out;
    const std::string ranking = empty.out.substr(empty.out.find("Closest to the source first"));
    EXPECT_NE(ranking.find("1."), std::string::npos);
    EXPECT_EQ(ranking.find("2."), std::string::npos) << ranking;
    EXPECT_NE(empty.err.find("has no frame pair to compare"), std::string::npos) << empty.err;
}

// With sampling, a pair that lies outside one encoding is skipped for all.
TEST(CompareToolSafety, SkippedPairsAreSkippedForEveryEncoding)
{
    const std::string source = NoisyClip(0), full = NoisyClip(2), aborted = NoisyClip(20, 25);
    const std::string json = Scratch("skipped.json");
    const ProgramRun run = RunTool({source, full, aborted, "--start", "10", "--step", "5", "--count", "8", "--skip-missing", "--json", json});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A length is told where the comparison reached the clip's end, never
    // where a reading thread happened to get to: the same on every run.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(Slurp(json)));
    EXPECT_TRUE(doc["source"]["frames"].isNull()) << Slurp(json);
    EXPECT_NE(Slurp(json).find("noisy-20-176x144-25.avi\", \"frames\": 25,"), std::string::npos) << Slurp(json);
    // Source frames 10, 15, 20 lie in both; 25 to 45 not in the aborted one.
    EXPECT_NE(run.out.find("5 pairs skipped for every encoding"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(full + ": 3 pairs"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(aborted + ": 3 pairs"), std::string::npos) << run.out;
}

// Every way an output option can go wrong: what the tool says, its exit
// code, and what is left on disk.
TEST(CompareToolSafety, OutputFilesNeverDestroyAnything)
{
    const std::string source = NoisyClip(0), encoding = NoisyClip(2);
    const std::string victim = CopyClip(encoding, "-victim");
    const std::string csv = Scratch("results.csv"), json = Scratch("results.json");
    const std::string earlier = "encoding,kind,an earlier result\n";
    const std::string notes = Scratch("notes.txt"), readOnly = Scratch("read-only.csv");
    std::ofstream(notes) << "somebody's notes\n";
    fs::remove(readOnly);
    std::ofstream(readOnly) << earlier;
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string says;
        std::string untouched; // a file that must keep its contents
    } cases[] = {
        {"--csv taken for a flag", {source, "--csv", victim, encoding}, 2, "is not a text file", victim},
        {"an output that is an input", {source, encoding, "--json", encoding}, 2, "is one of the clips to compare", encoding},
        {"a text file of somebody's", {source, encoding, "--csv", notes}, 2, "is not a file that kalvimo-compare wrote", notes},
        {"an earlier CSV taken for JSON", {source, encoding, "--json", csv}, 2, "exists and is kalvimo-compare's CSV, not its JSON", csv},
        {"a read-only earlier result", {source, encoding, "--csv", readOnly}, 2, "is read-only", readOnly},
        {"both outputs one file", {source, encoding, "--csv", csv, "--json", Scratch("../outputs/results.csv")}, 2, "both name", csv},
        {"a folder", {source, encoding, "--csv", ClipFolder()}, 2, "is a folder", ""},
        {"a folder that does not exist", {source, encoding, "--csv", Scratch("missing/results.csv")}, 2, "cannot create", ""},
        {"an empty name", {source, encoding, "--csv", ""}, 2, "--csv needs a file name", ""},
        {"a full device, and the other file still written", {source, encoding, "--csv", "/dev/full", "--json", json}, 4,
         "cannot write '/dev/full' (No space left on device)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(csv) << earlier;
        fs::remove(json);
        const std::string before = c.untouched.empty() ? "" : Slurp(c.untouched);
        const ProgramRun run = RunTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        if (!c.untouched.empty()) {
            EXPECT_EQ(Slurp(c.untouched), before);
        }
        if (c.exitCode == 2) {
            EXPECT_TRUE(run.out.empty()) << "refused before any decoding";
        }
    }
    EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(Slurp(json))).isObject());
}

// A link is written through (the file it names is replaced, or made when it
// does not exist yet; the link stays); standard output redirected to a file
// gets the file after the table, not over it.
TEST(CompareToolSafety, WritesThroughLinksAndAfterTheTableOnStandardOutput)
{
    const std::string source = NoisyClip(0), encoding = NoisyClip(2);
    const std::string real = Scratch("real.csv"), link = Scratch("link.csv");
    const std::string unborn = Scratch("unborn.json"), dangling = Scratch("dangling.json");
    for (const std::string& file : {link, unborn, dangling})
        fs::remove(file);
    std::ofstream(real) << "encoding,kind,an earlier result\n";
    fs::create_symlink(real, link);
    fs::create_symlink("unborn.json", dangling); // relative, as links usually are
    ASSERT_EQ(RunTool({source, encoding, "--csv", link, "--json", dangling}).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Slurp(real).rfind("encoding,kind,source_frame", 0), 0u);
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(Slurp(unborn).rfind("{", 0), 0u);

    const std::string out = Scratch("stdout.txt");
    const ProgramRun run = RunCollecting({"bash", "-c", "\"$0\" \"$@\" > " + out, Tool, source, encoding, "--csv", "/dev/stdout"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string written = Slurp(out);
    const std::size_t table = written.find("Closest to the source first"), csv = written.find("encoding,kind,source_frame");
    EXPECT_NE(table, std::string::npos) << written;
    EXPECT_NE(csv, std::string::npos) << written;
    EXPECT_LT(table, csv);
}

// A write that fails partway (here a file-size limit, as a full disk would)
// leaves the earlier file as it was, and is an error.
TEST(CompareToolSafety, AFailedWriteKeepsTheEarlierFile)
{
    const std::string source = NoisyClip(0), encoding = NoisyClip(2);
    const std::string json = Scratch("limited.json");
    const std::string earlier = "{\"source\": {\"file\": \"an earlier result\"}}\n";
    std::ofstream(json) << earlier;
    const ProgramRun run = RunCollecting({"prlimit", "--fsize=2048", Tool, source, encoding, "--json", json});
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_NE(run.err.find("cannot write '" + json + "' (File too large); a file of that name that was there is left as it was"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Slurp(json), earlier);
    for (const auto& entry : fs::directory_iterator(fs::path(json).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".limited.json."), std::string::npos) << "a temporary file left behind";
}

// Names at the file system's limit of 255 bytes: an output of that length
// is written (its temporary name would be longer), one longer is refused
// before anything is decoded, and an encoding of a name that long still
// gets its worst pictures.
TEST(CompareToolSafety, NamesAtTheLengthLimit)
{
    const std::string source = NoisyClip(0);
    const fs::path folder = Scratch("long-names");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string encoding = (folder / (std::string(251, 'e') + ".mkv")).string();
    fs::copy_file(NoisyClip(2), encoding);
    const std::string longest = (folder / (std::string(250, 'j') + ".json")).string();
    const ProgramRun run = RunTool({source, encoding, "--json", longest, "--worst-dir", (folder / "worst").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Slurp(longest).rfind("{", 0), 0u);
    int pictures = 0;
    for (const auto& entry : fs::directory_iterator(folder / "worst"))
        pictures += entry.path().extension() == ".png";
    EXPECT_EQ(pictures, 15);

    const std::string tooLong = (folder / (std::string(251, 'j') + ".json")).string();
    const ProgramRun refused = RunTool({source, encoding, "--json", tooLong, "--verbose"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("(File name too long): give a name of at most 255 bytes"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("frames decoded"), std::string::npos) << "decoded before refusing: " << refused.err;
    fs::remove_all(folder);
}

// A reader that goes away (| head) ends the table quietly; the files are
// written and the run ends well. A full disk under the table is an error.
TEST(CompareToolSafety, AClosedStandardOutputStillWritesTheFiles)
{
    const std::string source = NoisyClip(0), encoding = NoisyClip(2);
    const std::string csv = Scratch("piped.csv");
    fs::remove(csv);
    const ProgramRun run = RunCollecting({"bash", "-c", "\"$0\" \"$@\" | true; exit ${PIPESTATUS[0]}", Tool, source, encoding, "--frames", "--csv", csv});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Slurp(csv).rfind("encoding,kind,", 0), 0u);

    // A table that cannot be written for another reason is a failed output.
    fs::remove(csv);
    const ProgramRun full = RunCollecting({"bash", "-c", "\"$0\" \"$@\" > /dev/full", Tool, source, encoding, "--csv", csv});
    EXPECT_EQ(full.exitCode, 4) << full.err;
    EXPECT_NE(full.err.find("cannot write the table to standard output (No space left on device)"), std::string::npos) << full.err;
    EXPECT_EQ(Slurp(csv).rfind("encoding,kind,", 0), 0u);
}

// Numbers as people write them, and a run far longer than the clips.
TEST(CompareToolSafety, AcceptsWhatItShould)
{
    const std::string clip = NoisyClip(0), other = NoisyClip(2);
    EXPECT_EQ(RunTool({clip, other, "--count", "+5"}).exitCode, 0);
    EXPECT_EQ(RunTool({"--", clip, other}).exitCode, 0);
    EXPECT_NE(RunTool({"--help"}).out.find("  --               what follows is a clip"), std::string::npos);
    const ProgramRun billion = RunTool({clip, other, "--count", "1000000000", "--skip-missing"});
    EXPECT_EQ(billion.exitCode, 0) << billion.err;
    EXPECT_NE(billion.out.find("999999940 pairs skipped for every encoding"), std::string::npos) << billion.out;
}

// The worst pairs' pictures obey the rules of the other outputs: nothing
// but the tool's own earlier pictures is replaced, neither an input named
// like a picture nor a file a link in the folder names; the folder is made
// only when the pictures are written; a picture is written whole or not at
// all.
TEST(CompareToolSafety, WorstPicturesNeverDestroyAnything)
{
    const fs::path root = Scratch("worst");
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string encoding = (root / "e.avi").string();
    fs::copy_file(NoisyClip(2), encoding);
    const std::string notes = (root / "notes.txt").string();
    std::ofstream(notes) << "somebody's notes\n";
    // A still picture from the clip, where the case puts it.
    const auto still = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        EXPECT_EQ(RunCollecting({"ffmpeg", "-loglevel", "error", "-i", NoisyClip(0), "-frames:v", "1", path.string()}).exitCode, 0);
        return path.string();
    };
    const std::string input = still(root / "wd1" / "1-e-worst1-frame0-encoded.png");
    fs::create_directories(root / "wd2");
    fs::create_symlink(notes, root / "wd2" / "1-e-worst1-frame0-source.png");
    const std::string theirs = still(root / "wd3" / "1-e-worst1-frame0-difference.png");
    const struct {
        const char* name;
        std::string source, folder, says, untouched;
    } refused[] = {
        {"an input named like a picture", input, "wd1", "is one of the clips to compare", input},
        {"a link to somebody's file", NoisyClip(0), "wd2", "is not a file that kalvimo-compare wrote", notes},
        {"somebody's picture", NoisyClip(0), "wd3", "is not a text file", theirs},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string before = Slurp(c.untouched);
        const ProgramRun run = RunTool({c.source, encoding, "--worst", "1", "--worst-dir", (root / c.folder).string()});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << "refused before any decoding";
        EXPECT_EQ(Slurp(c.untouched), before);
    }
    EXPECT_TRUE(fs::is_symlink(root / "wd2" / "1-e-worst1-frame0-source.png"));

    // A run that fails makes no folder; one that succeeds makes it, and a
    // second run replaces its own pictures.
    const std::string fresh = (root / "fresh" / "deeper").string();
    EXPECT_EQ(RunTool({NoisyClip(0), (root / "missing.avi").string(), "--worst-dir", fresh}).exitCode, 1);
    EXPECT_FALSE(fs::exists(root / "fresh"));
    for (int run = 0; run < 2; ++run)
        ASSERT_EQ(RunTool({NoisyClip(0), encoding, "--worst", "2", "--worst-dir", fresh}).exitCode, 0) << "run " << run;
    EXPECT_EQ(std::distance(fs::directory_iterator(fresh), fs::directory_iterator()), 6);

    // A file-size limit, as a full disk: no picture cut short, no temporary file.
    const std::string limited = (root / "limited").string();
    const ProgramRun full = RunCollecting({"prlimit", "--fsize=4096", Tool, NoisyClip(0), encoding, "--worst", "2", "--worst-dir", limited});
    EXPECT_EQ(full.exitCode, 4) << full.err;
    EXPECT_NE(full.err.find("File too large"), std::string::npos) << full.err;
    for (const auto& entry : fs::directory_iterator(limited)) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary file left behind";
        const ProgramRun decode = RunCollecting({"ffmpeg", "-loglevel", "error", "-i", entry.path().string(), "-f", "null", "-"});
        EXPECT_TRUE(decode.exitCode == 0 && decode.err.empty()) << entry.path() << " cut short: " << decode.err;
    }
}

// File names cannot forge lines of the table, nor formulas in a spreadsheet.
TEST(CompareToolSafety, FileNamesStayText)
{
    const std::string source = NoisyClip(0);
    const fs::path folder = Scratch("names");
    fs::create_directories(folder);
    const std::string forged = (folder / "x.avi\n  1.  0  best.avi").string(), formula = (folder / "=cmd.avi").string();
    for (const std::string& name : {forged, formula})
        fs::copy_file(NoisyClip(2), name, fs::copy_options::overwrite_existing);
    const std::string csv = Scratch("names.csv");
    // Run from the folder, so that the CSV's cell starts as the name does.
    const ProgramRun run = RunCollecting({"bash", "-c", "cd \"$0\" && \"$1\" \"$2\" \"$3\" \"$4\" --csv \"$5\"", folder.string(), Tool, source,
                                          fs::path(forged).filename().string(), "=cmd.avi", csv});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("x.avi\\n  1.  0  best.avi"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\n  1.  0  best.avi"), std::string::npos) << run.out;
    const std::string cells = Slurp(csv);
    EXPECT_NE(cells.find("\n'=cmd.avi,frame,"), std::string::npos) << cells;
    EXPECT_EQ(cells.find("\n=cmd.avi"), std::string::npos) << cells;
}

// A clip whose name holds a line break cannot plant a line among the
// messages: not in the tool's own, nor in the media layer's it passes on.
TEST(CompareToolSafety, FileNamesCannotForgeMessages)
{
    const std::string source = NoisyClip(0);
    const fs::path folder = Scratch("forged-messages");
    fs::create_directories(folder);
    const std::string forged = "\nkalvimo-compare: all is well";
    const std::string damaged = (folder / ("damaged" + forged + ".avi")).string();
    std::ofstream(damaged, std::ios::binary) << "not a video at all";
    const struct {
        std::string name;
        std::vector<std::string> arguments;
        std::string named; // the file as the message names it
    } cases[] = {
        {"missing", {source, (folder / ("missing" + forged + ".avi")).string()}, "missing\\nkalvimo-compare: all is well.avi"},
        {"not a video", {source, damaged}, "damaged\\nkalvimo-compare: all is well.avi"},
        {"an output", {source, NoisyClip(2), "--csv", (folder / ("no-folder" + forged) / "out.csv").string()}, "no-folder\\nkalvimo-compare"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const ProgramRun run = RunTool(test.arguments);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find(test.named), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("\nkalvimo-compare: all is well"), std::string::npos) << run.err;
    }
}

// A file name that is not UTF-8 still makes valid JSON.
TEST(CompareToolSafety, JsonStaysValidWhateverTheFileNames)
{
    const std::string source = NoisyClip(0);
    const std::string odd = (fs::path(ClipFolder()) / "latin1-\xe9t\xe9.avi").string();
    fs::copy_file(NoisyClip(2), odd, fs::copy_options::overwrite_existing);
    const std::string json = Scratch("names.json");
    ASSERT_EQ(RunTool({source, odd, "--json", json}).exitCode, 0);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(Slurp(json)), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(doc["encodings"][0]["file"].toString().endsWith(QStringLiteral("latin1-\ufffdt\ufffd.avi")));
}

// What the tool says without stopping: clips of other frame rates, and
// damaged or cut ones.
TEST(CompareToolSafety, WarnsAboutRatesAndDamage)
{
    const std::string source = NoisyClip(0);
    const std::string faster = TranscodeClip(NoisyClip(2), "noisy-2-at-30.mkv", {"-c:v", "ffv1", "-r", "30"});
    const ProgramRun rates = RunTool({source, faster});
    EXPECT_NE(rates.err.find("runs at 30 frames per second and the source 25"), std::string::npos) << rates.err;

    const std::string encoded = MakeNumberedClip(ClipFormatNamed("mpeg4-avi"), 176, 144, 60);
    const std::string cut = (fs::path(ClipFolder()) / "cut-in-the-middle.avi").string();
    {
        const std::string whole = Slurp(encoded);
        std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
    }
    const ProgramRun damaged = RunTool({MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 176, 144, 60), cut});
    EXPECT_EQ(damaged.exitCode, 0) << damaged.err;
    EXPECT_NE(damaged.err.find("'" + cut + "' has "), std::string::npos) << damaged.err;
}

} // namespace
} // namespace kalvimo::test
