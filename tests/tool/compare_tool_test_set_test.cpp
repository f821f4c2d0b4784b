// kalvimo-compare run: a test set of sources in classes, each compared with
// its sets, and the deltas averaged per class and over all sources.
#include "tool_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <random>

namespace kalvimo::test {
namespace {

constexpr int Width = 176, Height = 144, Frames = 30;

fs::path Folder()
{
    return ClipSubfolder("test-set");
}

// A lossless source of moving numbers under noise of its own seed.
std::string Source(int seed)
{
    return MakeClip("test-set-source-" + std::to_string(seed) + ".mkv", ClipFormat{"ffv1-yuv420p", ".mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, false},
                    Width, Height, Frames, [seed](int n, std::uint32_t* pixels) {
                        PaintNumberedFrame(n, Width, Height, pixels);
                        std::mt19937 rng(static_cast<unsigned>(seed * 1000 + n));
                        for (int i = 0; i < Width * Height; ++i)
                            pixels[i] ^= rng() & (seed == 3 ? 0x1f1f1f : 0x0f0f0f);
                    });
}

// The source in MPEG-4 Visual at quantiser q, in AVI at the given frames per
// second: the same bytes at any rate, so that 20 against 25 frames per
// second is the bit rate times 0.8 at equal quality (a BD-rate of -20 %).
std::string Mpeg4(int seed, int q, int framesPerSecond)
{
    const std::string stem = "s" + std::to_string(seed) + "-q" + std::to_string(q);
    const std::string raw = FfmpegOnce({"-i", Source(seed), "-c:v", "mpeg4", "-q:v", std::to_string(q), "-f", "m4v"}, Folder() / (stem + ".m4v"));
    return FfmpegOnce({"-r", std::to_string(framesPerSecond), "-i", raw, "-c", "copy"}, Folder() / (stem + "-" + std::to_string(framesPerSecond) + ".avi"));
}

QJsonObject ReadJson(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Three sources in two classes, each with an anchor set and a test set. The
// test sets of class A are their anchors' bytes at 0.8 times the rate
// (-20 % on every curve); that of the source in class B has its best
// encoding at a fifth of the rate, a curve whose quality does not rise with
// its rate: no number, and the source is left out of the averages, named.
// The source of class B comes between those of class A.
fs::path ThreeSources()
{
    const fs::path folder = Folder();
    const auto set = [&](int seed, bool turned) {
        std::string anchor = "[", test = "[";
        for (int q : {2, 4, 8, 16}) {
            anchor += std::string(anchor.size() > 1 ? ", " : "") + "\"" + fs::path(Mpeg4(seed, q, 25)).filename().string() + "\"";
            const int rate = turned ? (q == 2 ? 5 : 24) : 20;
            test += std::string(test.size() > 1 ? ", " : "") + "\"" + fs::path(Mpeg4(seed, q, rate)).filename().string() + "\"";
        }
        return "[{\"name\": \"anchor\", \"files\": " + anchor + "]}, {\"name\": \"test\", \"files\": " + test + "]}]";
    };
    for (int seed : {1, 2, 3})
        fs::copy_file(Source(seed), folder / ("source-" + std::to_string(seed) + ".mkv"), fs::copy_options::overwrite_existing);
    const fs::path testSet = folder / "test.json";
    std::ofstream(testSet) << "{\"options\": [\"--psnr\"], \"sources\": [\n"
                           << "  {\"name\": \"one\", \"class\": \"A\", \"file\": \"source-1.mkv\", \"sets\": " << set(1, false) << "},\n"
                           << "  {\"name\": \"three\", \"class\": \"B\", \"file\": \"source-3.mkv\", \"sets\": " << set(3, true) << "},\n"
                           << "  {\"name\": \"two\", \"class\": \"A\", \"file\": \"source-2.mkv\", \"sets\": " << set(2, false) << "}]}\n";
    return testSet;
}

TEST(CompareToolTestSet, AveragesPerClassAndOverallLeaveOutSourcesWithoutANumber)
{
    const fs::path folder = Folder();
    const fs::path testSet = ThreeSources();
    const std::string json = (folder / "result.json").string(), csv = (folder / "result.csv").string(), report = (folder / "result.html").string();
    const ProgramRun run = RunTool({"run", testSet.string(), "--json", json, "--csv", csv, "--report", report});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const QJsonObject doc = ReadJson(json);
    ASSERT_EQ(doc["sources"].toArray().size(), 3);
    const std::vector<std::string> curves{"generalized", "psnr-y", "psnr-u", "psnr-v", "psnr-yuv", "psnr-avg"};
    const QJsonArray averages = doc["averages"].toArray();
    ASSERT_EQ(averages.size(), 3 * 6); // classes A and B, then every source
    for (int i = 0; i < averages.size(); ++i) {
        const QJsonObject a = averages[i].toObject();
        const std::string group = a["class"].isNull() ? "all" : a["class"].toString().toStdString();
        SCOPED_TRACE(group + ", " + a["curve"].toString().toStdString());
        const std::vector<std::string> groups{"A", "B", "all"};
        EXPECT_EQ(group, groups[static_cast<std::size_t>(i / 6)]);
        EXPECT_EQ(a["curve"].toString().toStdString(), curves[static_cast<std::size_t>(i % 6)]);
        EXPECT_EQ(a["set"].toString(), "test");
        EXPECT_EQ(a["anchor"].toString(), "anchor");
        const QJsonArray left = a["left_out"].toArray();
        if (group == "A") {
            EXPECT_EQ(a["sources"].toInt(), 2);
            EXPECT_NEAR(a["bd_rate_percent"].toDouble(), -20.0, 0.01);
            EXPECT_TRUE(left.isEmpty());
        } else {
            EXPECT_EQ(a["sources"].toInt(), group == "B" ? 0 : 2);
            if (group == "B")
                EXPECT_TRUE(a["bd_rate_percent"].isNull());
            else
                EXPECT_NEAR(a["bd_rate_percent"].toDouble(), -20.0, 0.01);
            ASSERT_EQ(left.size(), 1);
            EXPECT_EQ(left[0].toObject()["source"].toString(), "three");
            EXPECT_NE(left[0].toObject()["reason"].toString().indexOf("not monotone"), -1);
        }
    }
    // The table, the CSV and the report say the same.
    EXPECT_NE(run.out.find("  A      test  PSNR YUV 6:1:1       -20.00%"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  all    test  PSNR Y               -20.00%"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("all, test, PSNR Y: 'three' left out: the set is not monotone"), std::string::npos) << run.out;
    const std::string table = Slurp(csv);
    EXPECT_EQ(table.rfind("kind,class,source,set,anchor,measure,curve,bd_rate_percent,bd_quality,sources,left_out\n", 0), 0u);
    EXPECT_NE(table.find("\naverage,A,,test,anchor,psnr,psnr-yuv,-20.000000,"), std::string::npos) << table;
    EXPECT_NE(table.find("\naverage,all,,test,anchor,psnr,psnr-y,-20.000000,"), std::string::npos) << table;
    EXPECT_NE(table.find(",2,three\n"), std::string::npos) << table;
    const std::string html = Slurp(report);
    EXPECT_NE(html.find("<table class=\"averages\">"), std::string::npos);
    // The report by class, in the order the sources first name the classes;
    // each source with its sets' tables of rates and qualities.
    std::size_t at = 0;
    for (const char* heading : {"Class A</h2>", "Source one</h3>", "Source two</h3>", "Class B</h2>", "Source three</h3>"}) {
        const std::size_t next = html.find(heading, at);
        EXPECT_NE(next, std::string::npos) << heading;
        at = next == std::string::npos ? at : next;
    }
    std::size_t tables = 0;
    for (std::size_t t = html.find("<table class=\"rd\""); t != std::string::npos; t = html.find("<table class=\"rd\"", t + 1))
        ++tables;
    EXPECT_EQ(tables, 3u * 2);
    EXPECT_NE(run.err.find("warning: source 'three': no BD-rate and BD-quality of set 'test' against 'anchor'"), std::string::npos) << run.err;
}

// Parts share out whole sources, or with more parts than sources shares of
// them; merged, they write what one run writes.
TEST(CompareToolTestSet, PartsMergeIntoOneRun)
{
    const fs::path folder = Folder();
    const fs::path testSet = ThreeSources();
    const auto outputs = [&](const std::string& name) {
        return std::vector<std::string>{"--csv", (folder / (name + ".csv")).string(), "--json", (folder / (name + ".json")).string()};
    };
    std::vector<std::string> whole{"run", testSet.string(), "--quiet"};
    for (const std::string& o : outputs("whole"))
        whole.push_back(o);
    const ProgramRun one = RunTool(whole);
    ASSERT_EQ(one.exitCode, 0) << one.err;
    for (int shares : {2, 3, 5}) {
        SCOPED_TRACE(std::to_string(shares) + " parts");
        std::vector<std::string> merge{"merge"};
        for (int k = shares; k >= 1; --k) {
            const std::string part = (folder / ("part-" + std::to_string(k) + "-of-" + std::to_string(shares) + ".json")).string();
            const ProgramRun run = RunTool({"run", testSet.string(), "--part", std::to_string(k) + "/" + std::to_string(shares), "--json", part});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_NE(run.err.find(shares > 3 ? "the test set's sources shared out, each split in shares of its own: part 1: 'one' (share 1 of 2)"
                                              : "the test set's sources shared out whole: part 1: "),
                      std::string::npos)
                << run.err;
            merge.push_back(part);
        }
        for (const std::string& o : outputs("merged"))
            merge.push_back(o);
        const ProgramRun merged = RunTool(merge);
        ASSERT_EQ(merged.exitCode, 0) << merged.err;
        EXPECT_EQ(merged.out, one.out);
        EXPECT_EQ(merged.err, one.err);
        EXPECT_EQ(Slurp((folder / "merged.csv").string()), Slurp((folder / "whole.csv").string()));
        EXPECT_EQ(Slurp((folder / "merged.json").string()), Slurp((folder / "whole.json").string()));
        // One part missing.
        merge.erase(merge.begin() + 1);
        const ProgramRun missing = RunTool(merge);
        EXPECT_EQ(missing.exitCode, 2);
        EXPECT_NE(missing.err.find("part " + std::to_string(shares) + " of " + std::to_string(shares) + " of the test set is missing"),
                  std::string::npos)
            << missing.err;
    }
}

TEST(CompareToolTestSet, RefusesWhatIsNotATestSet)
{
    const fs::path folder = Folder();
    const auto written = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder / name) << text;
        return (folder / name).string();
    };
    const std::string source = fs::path(Source(1)).filename().string();
    fs::copy_file(Source(1), folder / source, fs::copy_options::overwrite_existing);
    const std::string sets = "[{\"name\": \"a\", \"files\": \"s1-q*-25.avi\"}]";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {"no file", {"run"}, "run needs the test set's file"},
        {"not JSON", {"run", written("broken.json", "{\"sources\": [")}, "is not a test set in JSON"},
        {"no sources", {"run", written("empty.json", "{\"sources\": []}")}, "is not a test set: it needs \"sources\""},
        {"an output among the options",
         {"run", written("outputs.json", "{\"options\": [\"--csv\", \"x.csv\"], \"sources\": [{\"file\": \"" + source + "\", \"sets\": " + sets + "}]}")},
         "give --csv, --json and --report to run itself"},
        {"an unknown option",
         {"run", written("unknown.json", "{\"options\": [\"--psnrr\"], \"sources\": [{\"file\": \"" + source + "\", \"sets\": " + sets + "}]}")},
         "source 'test-set-source-1': unknown option --psnrr"},
        {"a name twice",
         {"run", written("twice.json", "{\"sources\": [{\"name\": \"x\", \"file\": \"" + source + "\", \"sets\": " + sets + "}, {\"name\": \"x\", \"file\": \"" + source
                                           + "\", \"sets\": " + sets + "}]}")},
         "two sources are called 'x'"},
        {"a comparison's option to run", {"run", written("fine.json", "{\"sources\": [{\"file\": \"" + source + "\", \"sets\": " + sets + "}]}"), "--psnr"},
         "--quiet, --part, not --psnr (the comparison's options go in the test set's \"options\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunTool(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

} // namespace
} // namespace kalvimo::test
