// kalvimo-compare --ctc against the VMAF library's own numbers: the codec
// groups' synthetic sequences written as Y4M clips (the encoding at its own
// depth, which the tool brings to the source's), compared with each preset,
// and every value of the JSON's vmaf_log, per pair, pooled and aggregate,
// read as the library's log prints it (ctc_oracle_values.h).
#include "cambi_oracle_values.h"
#include "cambi_test_frames.h"
#include "ctc_oracle.h"
#include "tool_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <set>

namespace kalvimo::test {
namespace {

// One clip of the sequence: the reference or the encoding at its own depth,
// chroma as decoders give it ((width + 1) / 2 for an odd width).
std::string WriteClip(const CtcTestSequence& s, bool encoding, const fs::path& folder)
{
    const fs::path path = folder / (std::string(s.name) + (encoding ? "_dist.y4m" : "_ref.y4m"));
    if (fs::exists(path))
        return path.string();
    const int depth = encoding ? s.distDepth : s.depth;
    const fs::path part = path.string() + "." + std::to_string(getpid());
    {
        std::ofstream out(part, std::ios::binary);
        out << "YUV4MPEG2 W" << s.width << " H" << s.height << " F25:1 Ip A1:1 "
            << (depth > 8 ? "C420p" + std::to_string(depth) + " XYSCSS=420P" + std::to_string(depth) : std::string("C420jpeg")) << "\n";
        for (int k = 0; k < s.frames; ++k) {
            std::vector<std::uint16_t> planes[2][3];
            MakeCtcTestPair(s, k, planes[0], planes[1]);
            out << "FRAME\n";
            for (const std::vector<std::uint16_t>& plane : planes[encoding ? 1 : 0])
                for (std::uint16_t v : plane) {
                    out.put(static_cast<char>(v & 0xff));
                    if (depth > 8)
                        out.put(static_cast<char>(v >> 8));
                }
        }
    }
    fs::rename(part, path);
    return path.string();
}

// The library's value where it differs from its SIMD code: the plain C
// code's (the tool's VMAF follows it, see vmaf_adm.cpp).
std::string Expected(const CtcOracleValue& v) { return v.plainC ? v.plainC : v.value; }

std::string Printed(const QJsonValue& v) { return v.isNull() ? "null" : CtcPrinted(v.toDouble()); }

class CompareToolCtc : public ::testing::TestWithParam<CtcTestSequence> {};

TEST_P(CompareToolCtc, EveryValueOfBothPresetsReadsAsTheLibraryPrintsIt)
{
    const CtcTestSequence& s = GetParam();
    const fs::path folder = ClipSubfolder("ctc");
    const std::string source = WriteClip(s, false, folder), encoding = WriteClip(s, true, folder);
    for (const char* preset : {"aom", "nflx"}) {
        SCOPED_TRACE(preset);
        const std::string json = (folder / (std::string(s.name) + "-" + preset + "-" + std::to_string(getpid()) + ".json")).string();
        const ProgramRun run = RunTool({source, encoding, "--ctc", preset, "--json", json});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const QJsonObject log = QJsonDocument::fromJson(QByteArray::fromStdString(Slurp(json))).object()["encodings"].toArray()[0].toObject()["vmaf_log"].toObject();
        fs::remove(json);
        const QJsonArray frames = log["frames"].toArray();
        ASSERT_EQ(frames.size(), s.frames);
        const std::string name = std::string(preset) + "_ctc";
        int checked = 0;
        for (const CtcOracleValue& v : CtcOracle) {
            if (std::strcmp(v.sequence, s.name) != 0 || name != v.preset || std::strncmp(v.metric, "integer_", 8) == 0)
                continue;
            const std::string metric = v.metric;
            QJsonValue ours;
            if (v.frame >= 0) {
                ours = frames[v.frame].toObject()["metrics"].toObject()[QString::fromStdString(metric)];
            } else if (v.frame == -1) {
                const std::size_t slash = metric.find('/');
                ours = log["pooled_metrics"].toObject()[QString::fromStdString(metric.substr(0, slash))].toObject()[QString::fromStdString(metric.substr(slash + 1))];
            } else {
                ours = log["aggregate_metrics"].toObject()[QString::fromStdString(metric)];
            }
            EXPECT_FALSE(ours.isUndefined()) << metric << " of frame " << v.frame << " is missing";
            EXPECT_EQ(Printed(ours), Expected(v)) << metric << " of frame " << v.frame;
            ++checked;
        }
        EXPECT_GT(checked, 0);
        // Nothing the library's log lacks: each pair's metrics are the oracle's.
        std::set<std::string> listed;
        for (const CtcOracleValue& v : CtcOracle)
            if (std::strcmp(v.sequence, s.name) == 0 && name == v.preset && v.frame == 0 && std::strncmp(v.metric, "integer_", 8) != 0)
                listed.insert(v.metric);
        std::set<std::string> ours;
        for (const QString& key : frames[0].toObject()["metrics"].toObject().keys())
            ours.insert(key.toStdString());
        EXPECT_EQ(ours, listed);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, CompareToolCtc, ::testing::ValuesIn(CtcTestSequences),
                         [](const ::testing::TestParamInfo<CtcTestSequence>& info) { return std::string(info.param.name); });

// CAMBI judged for an encode of another size or depth than the pictures
// (--cambi-encode-size, --cambi-encode-depth), on banded pictures, against
// the library's numbers with its enc_width, enc_height and enc_bitdepth.
TEST(CompareToolCtc, CambiForAnEncodeOfAnotherSizeOrDepthIsTheLibrarys)
{
    const fs::path folder = ClipSubfolder("ctc");
    int checked = 0;
    for (const CambiTestCase& c : CambiTestCases) {
        if (!c.encodeWidth && !c.encodeDepth)
            continue;
        SCOPED_TRACE(c.name);
        // The same banded luma in both clips (CAMBI reads the encoding alone), chroma grey.
        const fs::path clip = folder / (std::string(c.name) + ".y4m");
        if (!fs::exists(clip)) {
            const fs::path part = clip.string() + "." + std::to_string(getpid());
            {
                std::ofstream out(part, std::ios::binary);
                out << "YUV4MPEG2 W" << c.width << " H" << c.height << " F25:1 Ip A1:1 "
                    << (c.depth > 8 ? "C420p" + std::to_string(c.depth) + " XYSCSS=420P" + std::to_string(c.depth) : std::string("C420jpeg")) << "\n";
                const std::size_t chroma = static_cast<std::size_t>((c.width + 1) / 2) * ((c.height + 1) / 2);
                auto put = [&](std::uint16_t v) {
                    out.put(static_cast<char>(v & 0xff));
                    if (c.depth > 8)
                        out.put(static_cast<char>(v >> 8));
                };
                for (int k = 0; k < c.frames; ++k) {
                    out << "FRAME\n";
                    for (std::uint16_t v : MakeCambiTestLuma(c, k))
                        put(v);
                    for (std::size_t i = 0; i < 2 * chroma; ++i)
                        put(static_cast<std::uint16_t>(1 << (c.depth - 1)));
                }
            }
            fs::rename(part, clip);
        }
        const std::string json = (folder / (std::string(c.name) + "-" + std::to_string(getpid()) + ".json")).string();
        std::vector<std::string> arguments{clip.string(), clip.string(), "--cambi", "--json", json};
        if (c.encodeWidth)
            arguments.insert(arguments.end(), {"--cambi-encode-size", std::to_string(c.encodeWidth) + "x" + std::to_string(c.encodeHeight)});
        if (c.encodeDepth)
            arguments.insert(arguments.end(), {"--cambi-encode-depth", std::to_string(c.encodeDepth)});
        const ProgramRun run = RunTool(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const QJsonArray frames = QJsonDocument::fromJson(QByteArray::fromStdString(Slurp(json))).object()["encodings"].toArray()[0].toObject()["frames"].toArray();
        fs::remove(json);
        ASSERT_EQ(frames.size(), c.frames);
        for (const CambiOracleValue& v : CambiOracle)
            if (std::strcmp(v.name, c.name) == 0) {
                EXPECT_EQ(Printed(frames[v.frame].toObject()["cambi"]), v.value) << "frame " << v.frame;
                ++checked;
            }
    }
    EXPECT_GT(checked, 0);
}

// Two settings of one library measure give their values the same names:
// refused however the second is turned on.
TEST(CompareToolCtc, TwoSettingsOfOneLibraryMeasureAreRefused)
{
    const CtcTestSequence& s = CtcTestSequences[0];
    const fs::path folder = ClipSubfolder("ctc");
    const std::string source = WriteClip(s, false, folder), encoding = WriteClip(s, true, folder);
    const std::vector<std::string> cases[] = {
        {"--apsnr", "--apsnr-nflx"}, {"--ctc", "aom", "--ctc", "nflx"}, {"--ctc", "aom", "--rank-by", "float-ssim-auto"},
        {"--float-ssim-auto", "--bd-quality", "float-ssim"}};
    for (const std::vector<std::string>& c : cases) {
        std::vector<std::string> arguments{source, encoding};
        arguments.insert(arguments.end(), c.begin(), c.end());
        const ProgramRun run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, 2) << c.back() << ": " << run.err;
        EXPECT_NE(run.err.find("two settings of one measure of the VMAF library"), std::string::npos) << run.err;
    }
}

// Pictures the library does not take are named as not computed, and the
// run goes on: chroma laid out 4:1:1, and CAMBI of a picture too wide for
// its window's table.
TEST(CompareToolCtc, PicturesTheLibraryRefusesAreNotComputed)
{
    struct Case {
        std::string format;
        int width, height;
        std::vector<std::string> measures;
        std::string said;
    };
    const Case cases[] = {
        {"yuv411p", 256, 224, {"--apsnr", "--psnr-hvs", "--ciede2000"},
         "CIEDE2000 is not computed for"},
        {"yuv420p", 6100, 16, {"--cambi"}, "CAMBI is not computed for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string clip = FfmpegOnce({"-f", "lavfi", "-i", "testsrc2=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) + ":rate=25",
                                             "-frames:v", "2", "-pix_fmt", c.format, "-c:v", "ffv1"},
                                            ClipSubfolder("ctc") / ("refused-" + c.format + "-" + std::to_string(c.width) + ".mkv"));
        std::vector<std::string> arguments{clip, clip};
        arguments.insert(arguments.end(), c.measures.begin(), c.measures.end());
        const ProgramRun run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

} // namespace
} // namespace kalvimo::test
