// Sets of encodings as rate-quality curves: each encoding's cost against
// ffprobe's packets, the BD-rates against SciPy's on the tool's own numbers
// and against an answer known by construction, and what the tool refuses.
#include "measures.h"
#include "tool_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <sstream>

namespace kalvimo::test {
namespace {

constexpr int Width = 176, Height = 144, Frames = 40;

fs::path Folder()
{
    return ClipSubfolder("bd");
}

// A lossless YUV source of moving texture and noise, which encoders spend
// bits on in proportion to their quality.
std::string Source()
{
    return MakeClip("bd-source.mkv", ClipFormat{"ffv1-yuv420p", ".mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, false}, Width, Height, Frames,
                    [](int n, std::uint32_t* pixels) {
                        PaintNumberedFrame(n, Width, Height, pixels);
                        std::mt19937 rng(static_cast<unsigned>(n));
                        for (int i = 0; i < Width * Height; ++i)
                            pixels[i] ^= rng() & 0x0f0f0f;
                    });
}

// MPEG-4 Visual at quantiser q, in AVI at the given frames per second: the
// same pictures in the same bytes at any rate, the timestamps alone set from
// it, so that 20 against 25 frames per second is the bit rate times 0.8 at
// equal quality.
std::string Mpeg4(int q, int framesPerSecond, const std::string& name)
{
    const fs::path folder = Folder();
    const std::string raw = FfmpegOnce({"-i", Source(), "-c:v", "mpeg4", "-q:v", std::to_string(q), "-f", "m4v"}, folder / ("q" + std::to_string(q) + ".m4v"));
    return FfmpegOnce({"-r", std::to_string(framesPerSecond), "-i", raw, "-c", "copy"}, folder / (name + ".avi"));
}

std::string Join(const std::vector<std::string>& files)
{
    std::string text;
    for (const std::string& f : files)
        text += (text.empty() ? "" : ",") + f;
    return text;
}

QJsonObject ReadJson(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return doc.object();
}

// SciPy's deltas of every entry of the JSON's "bd_rate", recomputed by
// tool/bd_rate_reference.py from the encodings' own rates and values.
std::vector<std::pair<std::string, std::string>> ScipyDeltas(const std::string& json)
{
    const ProgramRun run = RunCollecting({"/usr/bin/python3", KALVIMO_BD_REFERENCE, json});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(run.out);
    std::string rate, quality;
    while (in >> rate >> quality)
        lines.emplace_back(rate, quality);
    return lines;
}

// The cost is the video packets' bytes over the span of their times, as
// ffprobe lists them, whatever else the file holds (here a sound track);
// a packet without a presentation time (B-frames in AVI) at its decoding
// time; in a raw stream, whose packets have no times, over the sum of their
// durations.
TEST(CompareToolBdRate, CostIsTheVideoPacketsOverTheirDuration)
{
    const std::string source = Source();
    const std::string withSound = FfmpegOnce({"-i", source, "-f", "lavfi", "-i", "sine=frequency=440:duration=1.6", "-c:v", "libx264", "-preset",
                                          "veryfast", "-crf", "30", "-c:a", "aac", "-b:a", "128k"},
                                         Folder() / "with-sound.mkv");
    const std::string raw = FfmpegOnce({"-i", source, "-c:v", "libx264", "-preset", "veryfast", "-crf", "26", "-bf", "2"}, Folder() / "raw.h264");
    const std::string bFrames = FfmpegOnce({"-i", source, "-c:v", "mpeg4", "-q:v", "4", "-bf", "2"}, Folder() / "b-frames.avi");
    const std::string json = (Folder() / "cost.json").string();
    const std::vector<std::string> files{withSound, raw, bFrames};
    std::vector<std::string> arguments{source, "--json", json};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const ProgramRun run = RunTool(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QJsonArray encodings = ReadJson(json)["encodings"].toArray();
    ASSERT_EQ(encodings.size(), 3);

    for (std::size_t k = 0; k < files.size(); ++k) {
        const std::string& file = files[k];
        SCOPED_TRACE(file);
        const std::string packets = ProgramOutput({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                   "packet=pts_time,dts_time,duration_time,size", "-of", "csv=p=0", file});
        double bytes = 0, first = std::numeric_limits<double>::max(), last = 0, durations = 0;
        bool timed = true;
        std::istringstream lines(packets);
        std::string line;
        while (std::getline(lines, line)) {
            const QStringList f = QString::fromStdString(line).split(',');
            ASSERT_EQ(f.size(), 4) << line;
            const QString time = f[0] != "N/A" ? f[0] : f[1];
            timed = timed && time != "N/A";
            first = std::min(first, time.toDouble());
            last = std::max(last, time.toDouble() + f[2].toDouble());
            durations += f[2].toDouble();
            bytes += f[3].toDouble();
        }
        EXPECT_EQ(timed, file != raw);
        const double duration = timed ? last - first : durations, kbps = bytes * 8 / duration / 1000;
        const QJsonObject e = encodings[static_cast<int>(k)].toObject();
        EXPECT_EQ(e["file_bytes"].toInteger(), static_cast<qint64>(fs::file_size(file)));
        EXPECT_EQ(e["video_bytes"].toInteger(), static_cast<qint64>(bytes));
        EXPECT_NEAR(e["duration_s"].toDouble(), duration, 1e-6);
        EXPECT_NEAR(e["video_bitrate_kbps"].toDouble(), kbps, 0.001);
        EXPECT_NEAR(e["bits_per_pixel"].toDouble(), kbps * 1000 / (Width * Height * 25.0), 1e-6);
        EXPECT_NE(run.out.find("video " + QString::number(kbps, 'f', 1).toStdString() + " kbit/s"), std::string::npos) << run.out;
        // The sound's bits are in the file's size, not in the video's rate.
        if (k == 0) {
            EXPECT_GT(e["file_bytes"].toDouble() * 8 / duration / 1000, kbps * 1.2);
        }
    }
}

// Each pair's encoded frame: its picture type and its packet's bits, as
// ffprobe's frames list them, at the frame the pair compared (here not the
// source frame's number, and in showing order where B-frames reorder the
// packets).
TEST(CompareToolBdRate, FrameTypesAndBitsAreFfprobes)
{
    const std::string source = Source();
    const std::vector<std::string> files{
        FfmpegOnce({"-i", source, "-c:v", "libx264", "-preset", "veryfast", "-g", "9", "-bf", "2", "-crf", "26"}, Folder() / "types-x264.mp4"),
        FfmpegOnce({"-i", source, "-c:v", "mpeg2video", "-g", "6", "-bf", "2", "-q:v", "5"}, Folder() / "types-mpeg2.ts"),
    };
    const std::string json = (Folder() / "types.json").string();
    std::vector<std::string> arguments{source, "--start", "1", "--dist", "-1", "--json", json};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const ProgramRun run = RunTool(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QJsonArray encodings = ReadJson(json)["encodings"].toArray();
    ASSERT_EQ(encodings.size(), 2);
    for (std::size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k]);
        const QJsonArray frames = QJsonDocument::fromJson(QByteArray::fromStdString(ProgramOutput(
                                                              {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                               "frame=pict_type,pkt_size", "-of", "json", files[k]})))["frames"]
                                      .toArray();
        ASSERT_EQ(frames.size(), Frames);
        const QJsonArray pairs = encodings[static_cast<int>(k)]["frames"].toArray();
        ASSERT_EQ(pairs.size(), Frames - 1);
        QString types;
        for (const QJsonValue& p : pairs) {
            const int g = p["encoded_frame"].toInt();
            ASSERT_EQ(g, p["source_frame"].toInt() - 1);
            const QJsonObject f = frames[g].toObject();
            SCOPED_TRACE(g);
            EXPECT_EQ(p["type"].toString(), f["pict_type"].toString());
            EXPECT_EQ(p["bits"].toInteger(), 8 * f["pkt_size"].toString().toLongLong());
            types += p["type"].toString();
        }
        // Every kind of frame was among them.
        for (const char* type : {"I", "P", "B"})
            EXPECT_TRUE(types.contains(type)) << types.toStdString();
    }
}

// What a browser shows of a report of sets, read by a page beside it:
// each set's table of rates and qualities, each rate-quality plot's paths,
// points and label boxes, and each per-frame section's series as its
// legend hides and shows them (series 1 hidden by a click, shown by
// another), as base64 of JSON.
const char* const SetsHarness = R"(<!DOCTYPE html><html><body><pre id="result">not loaded</pre>
<iframe id="report" src="report.html" width="1100" height="900"></iframe>
<script>
document.getElementById('report').addEventListener('load', () => {
  const doc = document.getElementById('report').contentDocument;
  const shown = g => doc.defaultView.getComputedStyle(g).display !== 'none' && g.getBoundingClientRect().width > 0;
  const out = {
    ranking: doc.querySelectorAll('table.ranking').length,
    rd: [...doc.querySelectorAll('table.rd')].map(t => ({set: t.dataset.set, rows: [...t.rows].map(r => [...r.cells].map(c => c.textContent))})),
    curves: [...doc.querySelectorAll('svg.curves')].map(svg => {
      const boxes = [...svg.querySelectorAll('text.label')].map(t => t.getBBox());
      let overlaps = 0;
      boxes.forEach((a, i) => boxes.slice(i + 1).forEach(b => {
        if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height) ++overlaps;
      }));
      return {label: svg.getAttribute('aria-label'), labels: boxes.length, overlaps,
              paths: [...svg.querySelectorAll('path.fit, path.joined')].map(p => ({set: p.dataset.set, kind: p.getAttribute('class'), d: p.getAttribute('d')})),
              points: [...svg.querySelectorAll('g.points')].map(g => ({set: g.dataset.set,
                circles: [...g.querySelectorAll('circle')].map(c => [c.querySelector('title').textContent, +c.getAttribute('cx'), +c.getAttribute('cy')])}))};
    }),
    frames: [...doc.querySelectorAll('section.frames')].map(section => {
      const toggles = [...section.querySelectorAll('.toggle')];
      const visible = () => [...section.querySelectorAll('g.series')].map(g => g.dataset.series + (shown(g) ? '+' : '-')).join('');
      const before = visible();
      toggles[1].click();
      const hidden = visible();
      toggles[1].click();
      return {title: section.querySelector('h3').textContent, toggles: toggles.map(t => t.textContent),
              plots: section.querySelectorAll('svg.plot').length, before, hidden, after: visible()};
    }),
  };
  document.getElementById('result').textContent = btoa(unescape(encodeURIComponent(JSON.stringify(out))));
});
</script></body></html>)";

// The report of a run with sets (json its JSON output) as a browser shows
// it: per set, the table of each encoding's rate and qualities in the order
// of the rates, and no ranking of every encoding; each set's curve the one
// SciPy fits to the JSON's numbers (tool/curve_reference.py), through its
// points, or for a set that cannot be fitted its points joined; no two
// labels of a plot overlapping; and per set, per-frame plots whose series
// the legend hides and shows.
void CheckSetsReport(const std::string& json, const std::string& report)
{
    const fs::path folder = fs::path(report).parent_path();
    std::ofstream(folder / "harness.html") << SetsHarness;
    const ProgramRun browser = RunHarnessInChromium(folder);
    ASSERT_EQ(browser.exitCode, 0) << browser.err;
    const std::size_t from = browser.out.find("<pre id=\"result\">") + 17, to = browser.out.find("</pre>", from);
    const QByteArray drawnText = QByteArray::fromBase64(QByteArray::fromStdString(browser.out.substr(from, to - from)));
    const QJsonObject drawn = QJsonDocument::fromJson(drawnText).object();
    ASSERT_FALSE(drawn.isEmpty()) << browser.out;
    const QJsonObject run = ReadJson(json);

    EXPECT_EQ(drawn["ranking"].toInt(), 0);
    const QJsonArray tables = drawn["rd"].toArray();
    const std::vector<QString> sets{"mpeg4", "x264", "slow", "turned"};
    ASSERT_EQ(tables.size(), 4);
    for (int t = 0; t < tables.size(); ++t) {
        const QJsonObject table = tables[t].toObject();
        SCOPED_TRACE(table["set"].toString().toStdString());
        EXPECT_EQ(table["set"].toString(), sets[static_cast<std::size_t>(t)]);
        std::vector<QJsonObject> members;
        for (const QJsonValue& e : run["encodings"].toArray())
            if (e["set"].toString() == table["set"].toString())
                members.push_back(e.toObject());
        std::sort(members.begin(), members.end(),
                  [](const QJsonObject& a, const QJsonObject& b) { return a["video_bitrate_kbps"].toDouble() < b["video_bitrate_kbps"].toDouble(); });
        const QJsonArray rows = table["rows"].toArray();
        ASSERT_EQ(rows.size(), 5);
        EXPECT_EQ(rows[0].toArray().toVariantList(),
                  QVariantList({"encoding", "video kbit/s", "pairs", "generalized average", "PSNR Y", "PSNR U", "PSNR V", "PSNR YUV 6:1:1", "PSNR average"}));
        for (int r = 1; r < rows.size(); ++r) {
            const QJsonArray row = rows[r].toArray();
            const QJsonObject& e = members[static_cast<std::size_t>(r - 1)];
            EXPECT_TRUE(e["file"].toString().endsWith("/" + row[0].toString())) << row[0].toString().toStdString();
            EXPECT_EQ(row[1].toString(), QString::number(e["video_bitrate_kbps"].toDouble(), 'f', 1));
            EXPECT_NEAR(row[3].toString().toDouble(), e["average"]["generalized"].toDouble(), 1e-9);
            EXPECT_NEAR(row[4].toString().toDouble(), e["average"]["psnr_y"].toDouble(), 1e-9);
        }
    }

    const QJsonArray curves = drawn["curves"].toArray();
    ASSERT_EQ(curves.size(), 2);
    for (const QJsonValue& c : curves) {
        SCOPED_TRACE(c["label"].toString().toStdString());
        EXPECT_EQ(c["labels"].toInt(), 16);
        EXPECT_EQ(c["overlaps"].toInt(), 0);
    }
    const std::string drawnFile = (folder / "drawn.json").string();
    {
        std::ofstream out(drawnFile, std::ios::binary);
        out << drawnText.toStdString();
    }
    const ProgramRun reference = RunCollecting({"/usr/bin/python3", KALVIMO_CURVE_REFERENCE, json, drawnFile});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    int fitted = 0, joined = 0;
    std::istringstream lines(reference.out);
    std::string line;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        const QStringList f = QString::fromStdString(line).split('|');
        if (f[0] == "axes") {
            EXPECT_LT(f[2].toDouble(), 0.15);
            continue;
        }
        ASSERT_EQ(f.size(), 6);
        EXPECT_EQ(f[3], f[4]);
        EXPECT_EQ(f[3], f[2] == "turned" ? "joined" : "fit");
        if (f[3] == "fit") {
            EXPECT_LT(f[5].toDouble(), 0.3);
            ++fitted;
        } else {
            ++joined;
        }
    }
    EXPECT_EQ(fitted, 2 * 3);
    EXPECT_EQ(joined, 2 * 1);

    const QJsonArray sections = drawn["frames"].toArray();
    ASSERT_EQ(sections.size(), 4);
    for (int k = 0; k < sections.size(); ++k) {
        const QJsonObject s = sections[k].toObject();
        SCOPED_TRACE(s["title"].toString().toStdString());
        EXPECT_EQ(s["title"].toString(), "Set '" + sets[static_cast<std::size_t>(k)] + "'");
        EXPECT_EQ(s["toggles"].toArray().size(), 4);
        // Kalvimo's four measures, PSNR and the frames' bits.
        EXPECT_EQ(s["plots"].toInt(), 6);
        const QString all = QString("0+1+2+3+").repeated(6);
        EXPECT_EQ(s["before"].toString(), all);
        EXPECT_EQ(s["hidden"].toString(), QString("0+1-2+3+").repeated(6));
        EXPECT_EQ(s["after"].toString(), all);
    }
}

// Four sets: MPEG-4 Visual (the anchor), H.264, the same MPEG-4 at 0.8
// times its rates (BD-rate -20 % by construction), and one whose quality
// falls as its rate rises (no number). Every number the tool gives is
// SciPy's on the tool's own rates and values, by either method, and the
// report draws the curves SciPy fits (CheckSetsReport).
TEST(CompareToolBdRate, DeltasAreScipysAndTheKnownAnswer)
{
    const std::string source = Source();
    std::vector<std::string> mpeg4, x264, slow, turned;
    for (int q : {2, 4, 8, 16}) {
        mpeg4.push_back(Mpeg4(q, 25, "mpeg4-q" + std::to_string(q)));
        slow.push_back(Mpeg4(q, 20, "slow-q" + std::to_string(q)));
        // The best at a fifth of the rate: better than the set's next two.
        turned.push_back(Mpeg4(q, q == 2 ? 5 : 25, "turned-q" + std::to_string(q)));
    }
    for (int crf : {16, 22, 28, 34})
        x264.push_back(TranscodeClip(source, "bd-x264-crf" + std::to_string(crf) + ".mp4",
                                     {"-c:v", "libx264", "-preset", "veryfast", "-crf", std::to_string(crf), "-pix_fmt", "yuv420p"}));

    for (const char* method : {"pchip", "cubic"}) {
        SCOPED_TRACE(method);
        const std::string json = (Folder() / (std::string("sets-") + method + ".json")).string();
        const std::string report = (Folder() / "report.html").string();
        fs::remove(report);
        const ProgramRun run = RunTool({source, "--set", "mpeg4=" + Join(mpeg4), "--set", "x264=" + Join(x264), "--set", "slow=" + Join(slow), "--set",
                                        "turned=" + Join(turned), "--psnr", "--bd-method", method, "--json", json, "--report", report, "--worst", "0"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("no BD-rate and BD-quality of set 'turned' against 'mpeg4' on the PSNR Y: the set is not monotone"),
                  std::string::npos)
            << run.err;

        const QJsonObject doc = ReadJson(json);
        for (const QJsonValue& e : doc["encodings"].toArray()) {
            const std::string file = e["file"].toString().toStdString();
            const std::string set = e["set"].toString().toStdString();
            EXPECT_EQ(file.find("/" + (set == "x264" ? std::string("bd-x264") : set)), file.rfind('/')) << file << " in " << set;
        }
        const QJsonArray deltas = doc["bd_rate"].toArray();
        const auto reference = ScipyDeltas(json);
        // Three sets against the anchor, on Kalvimo's generalized value and
        // on PSNR as pooled per plane, 6:1:1 and over all samples (Y first,
        // the curves' default).
        const std::vector<std::string> curves{"generalized", "psnr-y", "psnr-u", "psnr-v", "psnr-yuv", "psnr-avg"};
        ASSERT_EQ(deltas.size(), 18);
        ASSERT_EQ(reference.size(), 18u);
        for (int i = 0; i < deltas.size(); ++i) {
            const QJsonObject d = deltas[i].toObject();
            const std::string set = d["set"].toString().toStdString(), curve = d["curve"].toString().toStdString();
            SCOPED_TRACE(set + " on " + curve);
            EXPECT_EQ(d["anchor"].toString(), "mpeg4");
            EXPECT_EQ(curve, curves[static_cast<std::size_t>(i) % curves.size()]);
            EXPECT_EQ(d["measure"].toString(), i % 6 ? "psnr" : "generalized");
            if (set == "turned") {
                EXPECT_TRUE(d["bd_rate_percent"].isNull());
                EXPECT_TRUE(d["bd_quality"].isNull());
                EXPECT_NE(d["reason"].toString().indexOf("not monotone"), -1);
                EXPECT_EQ(reference[static_cast<std::size_t>(i)].first, "none");
                continue;
            }
            ASSERT_TRUE(d["bd_rate_percent"].isDouble() && d["bd_quality"].isDouble()) << d["reason"].toString().toStdString();
            EXPECT_NEAR(d["bd_rate_percent"].toDouble(), std::stod(reference[static_cast<std::size_t>(i)].first), 0.01);
            EXPECT_NEAR(d["bd_quality"].toDouble(), std::stod(reference[static_cast<std::size_t>(i)].second), 0.001);
            if (set == "slow") {
                EXPECT_NEAR(d["bd_rate_percent"].toDouble(), -20.0, 0.01);
            }
        }
        // The table gives the same numbers, rounded.
        std::istringstream table(run.out.substr(run.out.find("Bjøntegaard deltas")));
        std::string line;
        int slowLines = 0;
        while (std::getline(table, line))
            if (line.rfind("  slow ", 0) == 0) {
                EXPECT_NE(line.find("  -20.00%  "), std::string::npos) << line;
                ++slowLines;
            }
        EXPECT_EQ(slowLines, 6) << run.out;
        CheckSetsReport(json, report);
    }

    // The curves on the frames' mean PSNR, 6:1:1 first, then the other
    // frame means; --bd-quality turns PSNR on.
    {
        const std::string json = (Folder() / "sets-frame-mean.json").string();
        const ProgramRun run = RunTool({source, "--set", "mpeg4=" + Join(mpeg4), "--set", "x264=" + Join(x264), "--bd-quality", "psnr-yuv-mean",
                                        "--json", json, "--worst", "0"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const QJsonArray deltas = ReadJson(json)["bd_rate"].toArray();
        const auto reference = ScipyDeltas(json);
        const std::vector<std::string> curves{"generalized", "psnr-yuv-mean", "psnr-y-mean", "psnr-u-mean", "psnr-v-mean", "psnr-avg-mean"};
        ASSERT_EQ(deltas.size(), 6);
        ASSERT_EQ(reference.size(), 6u);
        for (int i = 0; i < deltas.size(); ++i) {
            const QJsonObject d = deltas[i].toObject();
            SCOPED_TRACE(curves[static_cast<std::size_t>(i)]);
            EXPECT_EQ(d["curve"].toString().toStdString(), curves[static_cast<std::size_t>(i)]);
            ASSERT_TRUE(d["bd_rate_percent"].isDouble()) << d["reason"].toString().toStdString();
            EXPECT_NEAR(d["bd_rate_percent"].toDouble(), std::stod(reference[static_cast<std::size_t>(i)].first), 0.01);
            EXPECT_NEAR(d["bd_quality"].toDouble(), std::stod(reference[static_cast<std::size_t>(i)].second), 0.001);
        }
        EXPECT_NE(run.out.find("  x264  PSNR YUV 6:1:1, frame mean  "), std::string::npos) << run.out;
    }
}

// What cannot make curves is refused before anything is decoded; a folder
// or the files a shell pattern expands to after the option make a set.
TEST(CompareToolBdRate, SetsAreCheckedAndCanBeFoldersOrPatterns)
{
    const std::string source = Source();
    std::vector<std::string> mpeg4;
    for (int q : {2, 4, 8, 16})
        mpeg4.push_back(Mpeg4(q, 25, "mpeg4-q" + std::to_string(q)));
    const fs::path folder = Folder() / "folder-set";
    fs::create_directories(folder);
    for (int q : {4, 8, 16, 31}) {
        FfmpegOnce({"-i", source, "-c:v", "mpeg4", "-q:v", std::to_string(q)}, folder / ("mpeg4-q" + std::to_string(q) + ".mp4"));
        FfmpegOnce({"-i", source, "-c:v", "mpeg4", "-q:v", std::to_string(q + 1)}, Folder() / ("mpeg4-q" + std::to_string(q) + "-glob.mp4"));
    }

    struct Refused {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Refused> refused{
        {{source, "--set", "a=" + Join({mpeg4[0], mpeg4[1], mpeg4[2]})}, "the set 'a' has 3 encodings: a curve needs 4 or more"},
        {{source, "--set", "a=" + Join(mpeg4), "--set", "b=" + Join({mpeg4[3], mpeg4[0], mpeg4[1], mpeg4[2]})}, "is given twice (in the set 'a' and in the set 'b')"},
        {{source, "--set", "a=" + Join({mpeg4[0], mpeg4[1], mpeg4[2], mpeg4[0]})}, "is given twice (in the set 'a' and in the set 'a')"},
        {{source, mpeg4[1], "--set", "a=" + Join(mpeg4)}, "is given twice (given alone and in the set 'a')"},
        {{source, "--set", "a=" + Join(mpeg4), "--set", "a=" + folder.string()}, "two sets are called 'a'"},
        {{"--set", "a=" + Join(mpeg4), source}, "no source given: give SOURCE before the first --set"},
        {{source, "--set", Join(mpeg4)}, "--set takes NAME=FILES"},
        {{source, "--set", "a=" + Join(mpeg4), "--bd-method", "linear"}, "--bd-method takes pchip or cubic"},
        {{source, "--set", "a=" + Join(mpeg4), "--bd-quality", "psnr-q"}, "ciede2000 or cambi, not 'psnr-q'"},
        {{source, "--set", "a=" + Join(mpeg4), "--bd-quality", "psnr-y", "--bd-quality", "psnr-avg-mean"},
         "--bd-quality psnr-y and psnr-avg-mean both pick the curves of PSNR: give one"},
        {{source, "--set", "a=" + (folder / "nothing-*.mp4").string()}, "no file matches the pattern '" + (folder / "nothing-*.mp4").string() + "'"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.message);
        const ProgramRun run = RunTool(r.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    }

    // A pattern the shell expanded: the first file in the option, the rest
    // after it; one the shell left alone, which the tool expands.
    const ProgramRun run = RunTool({source, "--set", "folder=" + folder.string(), "--set", "pattern=" + mpeg4[0], mpeg4[1], mpeg4[2], mpeg4[3],
                                    "--set", "glob=" + (Folder() / "mpeg4-q*-glob.mp4").string(), "--count", "3"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* set : {"'folder'", "'pattern'", "'glob'"}) {
        std::size_t members = 0;
        for (std::size_t at = run.out.find(std::string("set ") + set + "; cost:"); at != std::string::npos;
             at = run.out.find(std::string("set ") + set + "; cost:", at + 1))
            ++members;
        EXPECT_EQ(members, 4u) << set << "\n" << run.out;
    }
    EXPECT_NE(run.out.find("pattern  generalized average"), std::string::npos) << run.out;
}


// Code points of UTF-8 text: its bytes but the continuation bytes. A
// Cyrillic letter takes one column on a terminal, as one code point.
std::size_t CodePoints(const std::string& text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// The deltas' table lines up with a set named in Cyrillic: each column
// starts at the same column on every line (the last is right-aligned, so
// every line is as wide).
TEST(CompareToolBdRate, DeltasLineUpWithSetsNamedInCyrillic)
{
    const std::string source = Source();
    const auto set = [](const std::string& name, int framesPerSecond) {
        std::vector<std::string> files;
        for (int q : {2, 4, 8, 16})
            files.push_back(Mpeg4(q, framesPerSecond, "mpeg4-q" + std::to_string(q) + "-" + std::to_string(framesPerSecond)));
        return name + "=" + Join(files);
    };
    const std::string longName = "кодер-быстрый", shortName = "ab";
    const ProgramRun run = RunTool({source, "--set", set("anchor", 25), "--set", set(longName, 20), "--set", set(shortName, 30), "--count", "3"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(run.out.substr(run.out.find("\nBjøntegaard deltas")));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    std::vector<std::string> block;
    while (std::getline(lines, line) && !line.empty())
        block.push_back(line);
    ASSERT_EQ(block.size(), 3u) << run.out;
    // The set column is as wide as its widest name in letters, two spaces after.
    const std::size_t measureAt = 2 + CodePoints(longName) + 2;
    for (const std::string& l : block) {
        SCOPED_TRACE(l);
        const std::size_t at = l.find(l.rfind("  set", 0) == 0 ? "measure" : "generalized");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(CodePoints(l.substr(0, at)), measureAt);
        EXPECT_EQ(CodePoints(l), CodePoints(block.front()));
    }
}

} // namespace
} // namespace kalvimo::test

namespace kalvimo::test {
namespace {

// Every measure has rate-quality curves: sets with each codec group's
// measures on give a delta (or a reason there is none) for each of them.
TEST(CompareToolBdRate, EveryMeasureOfTheCodecGroupsHasItsDeltas)
{
    const std::string source = Source();
    std::vector<std::string> mpeg4, slow;
    for (int q : {2, 4, 8, 16}) {
        mpeg4.push_back(Mpeg4(q, 25, "mpeg4-q" + std::to_string(q)));
        slow.push_back(Mpeg4(q, 20, "slow-q" + std::to_string(q)));
    }
    for (const char* set : {"aom", "nflx"}) {
        SCOPED_TRACE(set);
        const std::string json = (Folder() / (std::string("ctc-") + set + ".json")).string();
        const ProgramRun run = RunTool({source, "--set", "mpeg4=" + Join(mpeg4), "--set", "slow=" + Join(slow), "--ctc", set, "--count", "3", "--json", json});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::set<std::string> measures;
        for (const QJsonValue& d : ReadJson(json)["bd_rate"].toArray())
            measures.insert(d["measure"].toString().toStdString());
        std::set<std::string> on{"generalized"};
        for (const std::string& m : batch::CtcMeasures(std::string(set) == "aom" ? batch::CtcSet::Aom : batch::CtcSet::Netflix))
            on.insert(m);
        EXPECT_EQ(measures, on);
    }
}

} // namespace
} // namespace kalvimo::test
