// kalvimo-compare's PSNR and SSIM against FFmpeg's psnr and ssim filters on
// the same pairs, and its HTML report as a browser shows it.
#include "tool_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <regex>

namespace kalvimo::test {
namespace {


using Values = std::array<double, 4>; // Y, U, V and the average (PSNR) or All (SSIM)

struct Quality {
    std::vector<Values> psnr, ssim; // per frame
    Values psnrAverage{}, ssimAverage{};
    // Ours alone: Y, U and V weighted 6:1:1 per frame and pooled, and the
    // frames' mean PSNR (Y, U, V, average) and its 6:1:1.
    std::vector<double> psnrYuv;
    double psnrYuvAverage = 0, psnrYuvMean = 0;
    Values psnrMean{};
};

double Number(const std::string& text, const std::string& key)
{
    const std::size_t at = text.find(key);
    return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + key.size(), nullptr);
}

// FFmpeg's filters on the pair, frames paired by their number as Kalvimo
// pairs them: the stats files per frame, the summary lines for the run.
// The conversions, when given, are filters each clip passes first
// ("format=yuv420p10le,").
Quality FromFfmpeg(const std::string& source, const std::string& encoded, const std::string& sourceConversion = "",
                   const std::string& encodedConversion = "")
{
    Quality q;
    for (const std::string filter : {"psnr", "ssim"}) {
        // Named by the encoding, which no other test compares, since tests
        // run side by side.
        const std::string stats = (fs::path(ClipFolder()) / (fs::path(encoded).stem().string() + "-" + filter + "-stats.log")).string();
        const ProgramRun run = RunCollecting({"ffmpeg", "-hide_banner", "-nostats", "-i", encoded, "-i", source, "-lavfi",
                                              "[0:v]" + encodedConversion + "settb=1/25,setpts=N[a];[1:v]" + sourceConversion
                                                  + "settb=1/25,setpts=N[b];[a][b]" + filter + "=shortest=1:stats_file=" + stats,
                                              "-f", "null", "-"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::ifstream in(stats);
        std::string line;
        while (std::getline(in, line)) {
            if (filter == "psnr")
                q.psnr.push_back({Number(line, "psnr_y:"), Number(line, "psnr_u:"), Number(line, "psnr_v:"), Number(line, "psnr_avg:")});
            else
                q.ssim.push_back({Number(line, " Y:"), Number(line, " U:"), Number(line, " V:"), Number(line, " All:")});
        }
        const std::string summary = run.err.substr(run.err.rfind(filter == "psnr" ? "PSNR y:" : "SSIM Y:"));
        if (filter == "psnr")
            q.psnrAverage = {Number(summary, "y:"), Number(summary, "u:"), Number(summary, "v:"), Number(summary, "average:")};
        else
            q.ssimAverage = {Number(summary, "Y:"), Number(summary, "U:"), Number(summary, "V:"), Number(summary, "All:")};
    }
    return q;
}

// Kalvimo's CSV of the same pair: the frames' rows, the averages and the
// frames' means, by the columns' names.
Quality FromTool(const std::string& csv)
{
    Quality q;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    const QStringList header = QString::fromStdString(line).split(',');
    while (std::getline(in, line)) {
        const QStringList f = QString::fromStdString(line).split(',');
        const auto value = [&](const char* key) {
            const int k = header.indexOf(key);
            EXPECT_GE(k, 0) << key;
            return k < 0 ? NAN : std::strtod(f[k].toStdString().c_str(), nullptr);
        };
        const Values psnr{value("psnr_y"), value("psnr_u"), value("psnr_v"), value("psnr_avg")},
            ssim{value("ssim_y"), value("ssim_u"), value("ssim_v"), value("ssim_all")};
        if (f[1] == "frame") {
            q.psnr.push_back(psnr);
            q.ssim.push_back(ssim);
            q.psnrYuv.push_back(value("psnr_yuv"));
        } else if (f[1] == "average") {
            q.psnrAverage = psnr;
            q.ssimAverage = ssim;
            q.psnrYuvAverage = value("psnr_yuv");
        } else if (f[1] == "frame_mean") {
            q.psnrMean = psnr;
            q.psnrYuvMean = value("psnr_yuv");
        }
    }
    return q;
}

// (6 Y + U + V) / 8, infinite where a plane is.
double Yuv611(const Values& psnr)
{
    return (6 * psnr[0] + psnr[1] + psnr[2]) / 8;
}

// Equal within tolerance, or both infinite.
::testing::AssertionResult Near(const Values& ours, const Values& theirs, double tolerance)
{
    for (int k = 0; k < 4; ++k) {
        const bool same = std::isinf(ours[k]) || std::isinf(theirs[k]) ? ours[k] == theirs[k] : std::fabs(ours[k] - theirs[k]) <= tolerance;
        if (!same)
            return ::testing::AssertionFailure() << "value " << k << ": ours " << ours[k] << ", FFmpeg's " << theirs[k];
    }
    return ::testing::AssertionSuccess();
}

TEST(CompareToolQuality, PsnrAndSsimEqualFfmpegs)
{
    constexpr int Frames = 12;
    // FFmpeg's SSIM stats have six decimals, as ours, and every digit must
    // agree (half the sixth decimal's unit) at every depth.
    constexpr double EveryDigit = 0.5e-6;
    const auto clip = [&](const std::string& name, int width, int height, std::vector<std::string> arguments, int noise = 0) {
        return MakeClip(name, ClipFormat{name, fs::path(name).extension().string(), std::move(arguments), false}, width, height, Frames,
                        [=](int n, std::uint32_t* pixels) {
                            PaintNumberedFrame(n, width, height, pixels);
                            std::mt19937 rng(static_cast<unsigned>(n));
                            for (int i = 0; noise && i < width * height; ++i)
                                pixels[i] ^= static_cast<std::uint32_t>(rng() % (noise + 1)) * 0x010101u;
                        });
    };
    const auto x264 = [](const char* pixelFormat) {
        return std::vector<std::string>{"-c:v", "libx264", "-preset", "veryfast", "-crf", "32", "-pix_fmt", pixelFormat};
    };
    const std::string source420 = clip("quality-420.mkv", 96, 64, {"-c:v", "ffv1", "-pix_fmt", "yuv420p"});
    const struct {
        const char* name;
        std::string source, encoded;
    } cases[] = {
        {"8-bit 4:2:0", source420, clip("quality-420-x264.mp4", 96, 64, x264("yuv420p"))},
        {"4:4:4", clip("quality-444.mkv", 96, 64, {"-c:v", "ffv1", "-pix_fmt", "yuv444p"}), clip("quality-444-x264.mp4", 96, 64, x264("yuv444p"))},
        {"10-bit", clip("quality-420p10.mkv", 96, 64, {"-c:v", "ffv1", "-pix_fmt", "yuv420p10le"}),
         clip("quality-420p10-x264.mp4", 96, 64, x264("yuv420p10le"))},
        {"odd size", clip("quality-odd.mkv", 99, 61, {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}),
         clip("quality-odd-noisy.mkv", 99, 61, {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, 7)},
        // Debian's x264 has no 12-bit output: a noisy lossless copy instead.
        {"12-bit 4:4:4", clip("quality-444p12.mkv", 96, 64, {"-c:v", "ffv1", "-pix_fmt", "yuv444p12le"}),
         clip("quality-444p12-noisy.mkv", 96, 64, {"-c:v", "ffv1", "-pix_fmt", "yuv444p12le"}, 7)},
        {"identical", source420, CopyClip(source420, "-copy")},
    };
    const std::string csv = (fs::path(ClipFolder()) / "quality.csv").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunTool({c.source, c.encoded, "--psnr", "--ssim", "--csv", csv});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Quality ours = FromTool(csv), theirs = FromFfmpeg(c.source, c.encoded);
        ASSERT_EQ(ours.psnr.size(), static_cast<std::size_t>(Frames));
        ASSERT_EQ(theirs.psnr.size(), ours.psnr.size());
        ASSERT_EQ(theirs.ssim.size(), ours.ssim.size());
        Values mean{};
        for (std::size_t n = 0; n < ours.psnr.size(); ++n) {
            // FFmpeg's PSNR stats have two decimals.
            EXPECT_TRUE(Near(ours.psnr[n], theirs.psnr[n], 0.01)) << "frame " << n;
            EXPECT_TRUE(Near(ours.ssim[n], theirs.ssim[n], EveryDigit)) << "frame " << n;
            EXPECT_TRUE(Near({ours.psnrYuv[n]}, {Yuv611(theirs.psnr[n])}, 0.01)) << "frame " << n;
            for (int k = 0; k < 4; ++k)
                mean[k] += theirs.psnr[n][k] / static_cast<double>(ours.psnr.size());
        }
        EXPECT_TRUE(Near(ours.psnrAverage, theirs.psnrAverage, 0.01));
        EXPECT_TRUE(Near(ours.ssimAverage, theirs.ssimAverage, EveryDigit));
        EXPECT_TRUE(Near({ours.psnrYuvAverage}, {Yuv611(theirs.psnrAverage)}, 0.01));
        EXPECT_TRUE(Near(ours.psnrMean, mean, 0.01));
        EXPECT_TRUE(Near({ours.psnrYuvMean}, {Yuv611(mean)}, 0.01));
    }
}

// An encoding of another bit depth than the source's is compared at the
// deeper of the two depths, the other clip's samples widened as FFmpeg's
// format conversion widens them: PSNR and SSIM equal FFmpeg's filters run
// after that conversion, to every digit they print; VMAF (which this
// FFmpeg lacks) and the rest equal a run on a copy that ffmpeg widened
// beforehand; and a note under the encoding says so.
TEST(CompareToolQuality, MixedDepthsAreComparedAtTheDeeperOne)
{
    constexpr int Frames = 12, Width = 96, Height = 64;
    const auto clip = [&](const std::string& name, std::vector<std::string> arguments, int noise) {
        return MakeClip(name, ClipFormat{name, ".mkv", std::move(arguments), false}, Width, Height, Frames, [=](int n, std::uint32_t* pixels) {
            PaintNumberedFrame(n, Width, Height, pixels);
            std::mt19937 rng(static_cast<unsigned>(n));
            for (int i = 0; noise && i < Width * Height; ++i)
                pixels[i] ^= static_cast<std::uint32_t>(rng() % (noise + 1)) * 0x010101u;
        });
    };
    const auto ffv1 = [](const char* pixelFormat, bool fullRange = false) {
        std::vector<std::string> arguments{"-c:v", "ffv1", "-pix_fmt", pixelFormat};
        if (fullRange)
            arguments.insert(arguments.end(), {"-color_range", "pc"});
        return arguments;
    };
    const std::string source8 = clip("depth-8.mkv", ffv1("yuv420p"), 0), source10 = clip("depth-10.mkv", ffv1("yuv420p10le"), 0);
    const std::string full8 = clip("depth-8-full.mkv", ffv1("yuv420p", true), 0);
    const std::string toTen = "format=yuv420p10le", fullToTen = "scale=in_range=full:out_range=full,format=yuv420p10le";
    const struct {
        const char* name;
        std::string source, encoded;
        int depth, sourceDepth;
        std::string widening; // ffmpeg's filters that make the shallower clip as deep as the other
        bool fullRange;
    } cases[] = {
        // Limited-range samples are shifted, not scaled: a copy ffmpeg made
        // deeper is the source exactly.
        {"8-bit source, its 10-bit copy", source8, TranscodeClip(source8, "depth-8-as-10.mkv", ffv1("yuv420p10le")), 10, 8, toTen, false},
        {"8-bit source, 10-bit x265", source8,
         TranscodeClip(source8, "depth-8-x265-10.mkv",
                       {"-c:v", "libx265", "-preset", "ultrafast", "-crf", "30", "-pix_fmt", "yuv420p10le", "-x265-params", "keyint=4:log-level=error"}),
         10, 8, toTen, false},
        {"10-bit source, 8-bit x264", source10,
         TranscodeClip(source10, "depth-10-x264-8.mkv", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "32", "-g", "4", "-pix_fmt", "yuv420p"}),
         8, 10, toTen, false},
        {"10-bit source, 12-bit", source10, clip("depth-12-noisy.mkv", ffv1("yuv420p12le"), 7), 12, 10, "format=yuv420p12le", false},
        // Full range keeps its range: Y takes its top bits again.
        {"full range", full8, clip("depth-10-full-noisy.mkv", ffv1("yuv420p10le", true), 7), 10, 8, fullToTen, true},
    };
    // The frames' PSNR, SSIM and VMAF values as the CSV prints them.
    const auto printed = [](const std::string& csv) {
        std::ifstream in(csv);
        std::string line;
        std::getline(in, line);
        const QStringList heading = QString::fromStdString(line).split(',');
        std::vector<std::string> rows;
        while (std::getline(in, line)) {
            const QStringList f = QString::fromStdString(line).split(',');
            if (f[1] != "frame")
                continue;
            QStringList values;
            for (const char* key : {"psnr_y", "psnr_u", "psnr_v", "psnr_avg", "ssim_y", "ssim_u", "ssim_v", "ssim_all", "vmaf"})
                values.push_back(f.value(heading.indexOf(key), "missing"));
            rows.push_back(values.join(',').toStdString());
        }
        return rows;
    };
    const std::string csv = (fs::path(ClipFolder()) / "depth.csv").string(), oneThread = (fs::path(ClipFolder()) / "depth-1.csv").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunTool({c.source, c.encoded, "--psnr", "--ssim", "--vmaf", "--csv", csv});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const int deeper = std::max(c.depth, c.sourceDepth), shallower = std::min(c.depth, c.sourceDepth);
        const std::string note = "'" + c.encoded + "' is " + std::to_string(c.depth) + "-bit and the source " + std::to_string(c.sourceDepth)
                                 + "-bit: PSNR, SSIM and VMAF compare them at " + std::to_string(deeper) + " bits, the "
                                 + std::to_string(shallower) + "-bit samples widened as FFmpeg widens them.";
        EXPECT_NE(run.err.find(note), std::string::npos) << run.err;
        EXPECT_NE(run.out.find(note), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("not computed"), std::string::npos) << run.err;

        const bool sourceWidened = c.sourceDepth < c.depth;
        const Quality ours = FromTool(csv);
        const Quality theirs = sourceWidened ? FromFfmpeg(c.source, c.encoded, c.widening + ",") : FromFfmpeg(c.source, c.encoded, "", c.widening + ",");
        ASSERT_EQ(ours.psnr.size(), static_cast<std::size_t>(Frames));
        ASSERT_EQ(theirs.psnr.size(), ours.psnr.size());
        ASSERT_EQ(theirs.ssim.size(), ours.ssim.size());
        // Half a unit of the last digit FFmpeg prints: two decimals in its
        // PSNR stats, six in its SSIM stats and its summaries.
        for (std::size_t n = 0; n < ours.psnr.size(); ++n) {
            EXPECT_TRUE(Near(ours.psnr[n], theirs.psnr[n], 0.005)) << "frame " << n;
            EXPECT_TRUE(Near(ours.ssim[n], theirs.ssim[n], 0.5e-6)) << "frame " << n;
        }
        EXPECT_TRUE(Near(ours.psnrAverage, theirs.psnrAverage, 0.5e-6));
        EXPECT_TRUE(Near(ours.ssimAverage, theirs.ssimAverage, 0.5e-6));

        // The same pairs at one depth, the shallower clip widened by ffmpeg.
        const std::string shallow = sourceWidened ? c.source : c.encoded;
        std::vector<std::string> widen{"-vf", c.widening, "-c:v", "ffv1"};
        if (c.fullRange)
            widen.insert(widen.end(), {"-color_range", "pc"});
        const std::string widened = TranscodeClip(shallow, fs::path(shallow).stem().string() + "-widened-" + std::to_string(deeper) + ".mkv", widen);
        const std::string widenedCsv = (fs::path(ClipFolder()) / "depth-widened.csv").string();
        const ProgramRun equal = RunTool({sourceWidened ? widened : c.source, sourceWidened ? c.encoded : widened, "--psnr", "--ssim", "--vmaf",
                                          "--csv", widenedCsv});
        ASSERT_EQ(equal.exitCode, 0) << equal.err;
        EXPECT_EQ(equal.err.find("widened"), std::string::npos) << equal.err;
        EXPECT_EQ(printed(csv), printed(widenedCsv));

        // Split along the clips on two threads, or read by one.
        ASSERT_EQ(RunTool({c.source, c.encoded, "--psnr", "--ssim", "--vmaf", "--threads", "1", "--csv", oneThread}).exitCode, 0);
        EXPECT_EQ(Slurp(oneThread), Slurp(csv));
    }
}

// Planes smaller than SSIM's 8 x 8 window have no SSIM (FFmpeg's would be
// 0 / 0): PSNR is still given, SSIM is named as not computed, nothing
// prints "nan", the JSON stays valid, and a ranking by SSIM lists the
// encoding last.
// VMAF of decoded clips as the VMAF library's vmaf command gives it for the
// same decoded planes: the numbers below are its output (libvmaf 3.2.0 on
// x86-64, default model vmaf_v0.6.1, the clips decoded to .y4m, per frame
// and pooled; its SIMD and plain C code agree on them)
// for the two lossless clips this test makes (176 x 144), whose planes are
// fixed.
TEST(CompareToolQuality, VmafEqualsTheVmafLibrarys)
{
    constexpr int Frames = 12;
    const auto clip = [&](const std::string& name, int noise) {
        return MakeClip(name, ClipFormat{name, ".mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, false}, 176, 144, Frames,
                        [=](int n, std::uint32_t* pixels) {
                            PaintNumberedFrame(n, 176, 144, pixels);
                            std::mt19937 rng(static_cast<unsigned>(n));
                            for (int i = 0; noise && i < 176 * 144; ++i)
                                pixels[i] ^= static_cast<std::uint32_t>(rng() % (noise + 1)) * 0x010101u;
                        });
    };
    const std::string source = clip("vmaf-source.mkv", 0), noisy = clip("vmaf-noisy.mkv", 60);
    const std::string json = (fs::path(ClipFolder()) / "vmaf.json").string(), csv = (fs::path(ClipFolder()) / "vmaf.csv").string();
    const ProgramRun run = RunTool({source, noisy, "--rank-by", "vmaf", "--json", json, "--csv", csv});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(Slurp(json)));
    const QJsonObject encoding = doc["encodings"].toArray()[0].toObject();
    const auto printed = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", v);
        return std::string(text);
    };
    const char* const library[Frames] = {"51.631372", "59.814408", "59.447204", "60.440014", "59.665229", "57.112863",
                                         "58.714407", "57.198464", "59.896033", "58.191158", "57.424431", "58.302250"};
    const QJsonArray frames = encoding["frames"].toArray();
    ASSERT_EQ(frames.size(), Frames);
    for (int n = 0; n < Frames; ++n)
        EXPECT_EQ(printed(frames[n].toObject()["vmaf"].toDouble()), library[n]) << "frame " << n;
    const QJsonObject average = encoding["average"].toObject();
    EXPECT_EQ(printed(average["vmaf"].toDouble()), "58.153153");
    EXPECT_EQ(printed(average["vmaf_harmonic_mean"].toDouble()), "58.061382");
    EXPECT_EQ(printed(average["vmaf_min"].toDouble()), "51.631372");
    EXPECT_EQ(doc["ranked_by"].toString(), "vmaf");
    // The CSV's row of averages carries the pooled values the JSON gives.
    const std::string table = Slurp(csv);
    EXPECT_EQ(table.rfind("encoding,kind,source_frame,encoded_frame,offset,generalized,luminance,luminance_extreme,colour,colour_extreme,"
                          "coincidence_percent,vmaf,vmaf_harmonic_mean,vmaf_min,file_bytes,video_bitrate_kbps,duration_s,bits_per_pixel\n",
                          0),
              0u);
    EXPECT_TRUE(std::regex_search(table, std::regex(",average,,,,[^\n]*,58\\.153153,58\\.061382,51\\.631372,"))) << table;

    // Its motion compares each source frame with the ones beside it: a
    // sampled pair's VMAF is the one it has in a run over the whole clip.
    const std::string sampledJson = (fs::path(ClipFolder()) / "vmaf-sampled.json").string();
    for (const std::vector<std::string>& sampling : {std::vector<std::string>{"--start", "3", "--step", "4", "--count", "2"},
                                                     std::vector<std::string>{"--start", "0", "--step", "11", "--count", "2"},
                                                     std::vector<std::string>{"--start", "5", "--count", "3"}}) {
        std::vector<std::string> arguments{source, noisy, "--vmaf", "--json", sampledJson};
        arguments.insert(arguments.end(), sampling.begin(), sampling.end());
        const ProgramRun run = RunTool(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const QJsonArray pairs = QJsonDocument::fromJson(QByteArray::fromStdString(Slurp(sampledJson)))["encodings"].toArray()[0].toObject()["frames"].toArray();
        ASSERT_FALSE(pairs.isEmpty());
        for (const QJsonValue pair : pairs) {
            const int n = pair.toObject()["source_frame"].toInt();
            EXPECT_EQ(printed(pair.toObject()["vmaf"].toDouble()), library[n]) << "source frame " << n << " sampled by " << sampling[1] << " " << sampling[3];
        }
    }
}

// Where both clips change frame size, VMAF measures the pairs of each size
// as a clip of its own (a new clip has no motion before its first frame):
// the pairs after the change score as a run over the second size alone,
// those before it as a run over the first; every other measure is as
// without --vmaf.
TEST(CompareToolQuality, VmafStartsAgainWhereBothClipsChangeSize)
{
    const auto part = [](int width, int height) {
        return MakeClip("vmaf-resize-" + std::to_string(width) + ".ts", ClipFormatNamed("mpeg2-ts"), width, height, 12,
                        [=](int n, std::uint32_t* pixels) {
                            PaintNumberedFrame(n, width, height, pixels);
                            std::mt19937 rng(static_cast<unsigned>(n));
                            for (int i = 0; i < width * height; ++i)
                                pixels[i] ^= static_cast<std::uint32_t>(rng() % 40) * 0x010101u;
                        });
    };
    const auto coarser = [](const std::string& clip) {
        return TranscodeClip(clip, fs::path(clip).stem().string() + "-coarse.ts", {"-c:v", "mpeg2video", "-q:v", "14", "-f", "mpegts"});
    };
    // Transport streams joined byte by byte, as recordings that switch size are.
    const auto joined = [](const std::string& name, const std::string& first, const std::string& second) {
        const std::string path = (fs::path(ClipFolder()) / name).string();
        std::ofstream(path, std::ios::binary) << Slurp(first) << Slurp(second);
        return path;
    };
    const std::string small = part(96, 64), large = part(176, 144);
    const std::string source = joined("vmaf-resize-source.ts", small, large);
    const std::string encoded = joined("vmaf-resize-encoded.ts", coarser(small), coarser(large));
    // Each model the meter scores beside another starts again too.
    const auto vmafOf = [](const std::vector<std::string>& clips, const std::string& tag, const char* key) {
        const std::string csv = (fs::path(ClipFolder()) / ("vmaf-resize-" + tag + ".csv")).string();
        std::vector<std::string> arguments = clips;
        arguments.insert(arguments.end(), {"--vmaf", "--vmaf-neg", "--csv", csv});
        const ProgramRun run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("not computed"), std::string::npos) << run.err;
        std::vector<std::string> values;
        std::ifstream in(csv);
        std::string line;
        std::getline(in, line);
        const qsizetype column = QString::fromStdString(line).split(',').indexOf(key);
        while (std::getline(in, line)) {
            const QStringList fields = QString::fromStdString(line).split(',');
            if (fields.size() > column && fields[1] == "frame")
                values.push_back(fields[column].toStdString());
        }
        return values;
    };
    for (const char* key : {"vmaf", "vmaf_neg"}) {
        SCOPED_TRACE(key);
        const std::vector<std::string> whole = vmafOf({source, encoded}, "whole", key);
        const std::vector<std::string> first = vmafOf({small, coarser(small)}, "small", key);
        const std::vector<std::string> second = vmafOf({large, coarser(large)}, "large", key);
        ASSERT_GE(whole.size(), second.size() + 2);
        const std::size_t change = whole.size() - second.size();
        for (std::size_t k = 0; k < second.size(); ++k)
            EXPECT_EQ(whole[change + k], second[k]) << "pair " << change + k;
        // The join may lose the first part's last frame, whose neighbour the
        // pair before it then lacks: that pair is left out.
        for (std::size_t k = 0; k + 1 < change; ++k)
            EXPECT_EQ(whole[k], first[k]) << "pair " << k;
    }
    const ProgramRun with = RunTool({source, encoded, "--vmaf", "--frames"}), without = RunTool({source, encoded, "--frames"});
    EXPECT_EQ(Averages(with.out, encoded)["generalized"], Averages(without.out, encoded)["generalized"]);
}

TEST(CompareToolQuality, PicturesTooSmallForSsimGetPsnrOnly)
{
    const ClipFormat yuv{"ffv1-yuv420p", ".mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, false};
    const auto paint = [](int bias) {
        return [bias](int n, std::uint32_t* pixels) {
            for (int i = 0; i < 12 * 12; ++i)
                pixels[i] = static_cast<std::uint32_t>((i * 7 + n * 13 + bias) % 256) * 0x010101u;
        };
    };
    const std::string source = MakeClip("tiny-source.mkv", yuv, 12, 12, 10, paint(0));
    const std::string encoded = MakeClip("tiny-encoded.mkv", yuv, 12, 12, 10, paint(3));
    const std::string json = (fs::path(ClipFolder()) / "tiny.json").string();
    const ProgramRun run = RunTool({source, encoded, "--psnr", "--rank-by", "ssim", "--json", json});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("SSIM is not computed for '" + encoded + "'"), std::string::npos) << run.err;
    EXPECT_FALSE(std::regex_search(run.out, std::regex("\\bnan\\b"))) << run.out;
    EXPECT_NE(run.out.find("not computed"), std::string::npos) << run.out;
    QFile file(QString::fromStdString(json));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject average = document["encodings"][0]["average"].toObject();
    EXPECT_TRUE(average["ssim_all"].isNull());
    EXPECT_TRUE(average["psnr_avg"].isDouble());
    EXPECT_TRUE(document["encodings"][0]["frames"][0]["ssim_all"].isNull());
}

// The worst pairs are those with the largest generalized values, and their
// pictures are written where asked.
TEST(CompareToolQuality, TheWorstPairsAreTheLargest)
{
    const std::string source = NoisyClip(0), encoded = MakeNumberedClip(ClipFormatNamed("mpeg4-avi"), 176, 144, 60);
    const std::string csv = (fs::path(ClipFolder()) / "worst.csv").string();
    const fs::path folder = fs::path(ClipFolder()) / "worst-pictures";
    fs::remove_all(folder);
    ASSERT_EQ(RunTool({source, encoded, "--worst", "3", "--worst-dir", folder.string(), "--csv", csv}).exitCode, 0);
    std::vector<std::pair<double, int>> values; // generalized, source frame
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const QStringList f = QString::fromStdString(line).split(',');
        if (f[1] == "frame")
            values.emplace_back(f[5].toDouble(), f[2].toInt());
    }
    std::sort(values.rbegin(), values.rend());
    for (int place = 1; place <= 3; ++place) {
        const std::string named = "1-" + fs::path(encoded).stem().string() + "-worst" + std::to_string(place) + "-frame"
                                  + std::to_string(values[static_cast<std::size_t>(place - 1)].second);
        for (const char* suffix : {"-source.png", "-encoded.png", "-difference.png"})
            EXPECT_TRUE(fs::exists(folder / (named + suffix))) << named << suffix;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 9);
}

// An encoding's worst pairs in the report are among the pairs that are
// ranked: where a shorter encoding ends, the longer one's larger differences
// further on take no place from them.
TEST(CompareToolQuality, TheWorstPairsComeFromTheFramesEveryEncodingHas)
{
    const std::string source = NoisyClip(0);
    // Close to the source for 30 frames, then showing other frame numbers.
    const std::string longer = MakeClip("worse-after-30.avi", ClipFormatNamed("ffv1-avi"), 176, 144, 60, [](int n, std::uint32_t* pixels) {
        PaintNumberedFrame(n < 30 ? n : n + 5, 176, 144, pixels);
        pixels[n] ^= 0x010101;
    });
    const std::string shorter = NoisyClip(3, 30);
    const fs::path folder = fs::path(ClipFolder()) / "worst-common";
    fs::remove_all(folder);
    const ProgramRun run = RunTool({source, longer, shorter, "--worst", "3", "--worst-dir", folder.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, int> perEncoding;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::size_t at = name.find("-frame");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_LT(std::stoi(name.substr(at + 6)), 30) << name;
        ++perEncoding[name.substr(0, 2)];
    }
    EXPECT_EQ(perEncoding["1-"], 9);
    EXPECT_EQ(perEncoding["2-"], 9);
}

// The report as a browser shows it: headless Chromium loads it beside a
// page that counts what it rendered.
TEST(CompareToolQuality, TheReportRendersInABrowserWithNothingFetched)
{
    const std::string source = MakeClip("report-source.mkv", ClipFormat{"ffv1-yuv420p", ".mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, false},
                                        176, 144, 60, [](int n, std::uint32_t* pixels) { PaintNumberedFrame(n, 176, 144, pixels); });
    const std::string slight = MakeNumberedClip(ClipFormatNamed("mpeg4-avi"), 176, 144, 60);
    const std::string heavy = MakeNumberedClip(ClipFormatNamed("h264-mp4"), 176, 144, 60);
    const fs::path folder = fs::path(ClipFolder()) / "report";
    fs::create_directories(folder);
    const std::string report = (folder / "report.html").string();
    const ProgramRun run = RunTool({source, slight, heavy, "--psnr", "--ssim", "--worst", "2", "--report", report});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    {
        std::ifstream in(report);
        const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* outside : {"http:", "https:", "<script src", "<link", "url("})
            EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    }
    std::ofstream(folder / "harness.html") << R"(<!DOCTYPE html><html><body><pre id="result">not loaded</pre>
<iframe id="report" src="report.html" width="1100" height="900"></iframe>
<script>
document.getElementById('report').addEventListener('load', () => {
  const doc = document.getElementById('report').contentDocument;
  const points = [...doc.querySelectorAll('svg.plot g.points')].map(g => [...g.querySelectorAll('path')].map(p => p.getAttribute('d').split('M').length - 1).reduce((a, b) => a + b, 0));
  const images = [...doc.images];
  const decoded = images.filter(i => i.complete && i.naturalWidth > 0).length;
  const fetched = doc.defaultView.performance.getEntriesByType('resource').length;
  document.getElementById('result').textContent =
    'plots=' + doc.querySelectorAll('svg.plot').length + ' points=' + points.join(',') +
    ' images=' + images.length + ' decoded=' + decoded + ' fetched=' + fetched;
});
</script></body></html>)";
    const ProgramRun browser = RunHarnessInChromium(folder);
    ASSERT_EQ(browser.exitCode, 0) << browser.err;
    // Seven plots (four measures, PSNR, SSIM, the frames' bits), a line of
    // 60 marked points for each of the two encodings on each; two worst
    // pairs of three pictures each.
    std::string points;
    for (int k = 0; k < 14; ++k)
        points += std::string(k ? "," : "") + "60";
    EXPECT_NE(browser.out.find("plots=7 points=" + points + " images=12 decoded=12 fetched=0"), std::string::npos) << browser.out;
}

} // namespace
} // namespace kalvimo::test
