// The batch tool and the window give the same numbers, as text, for the same
// clips and sampling, at every frame size; and the same pictures stored in
// different ways measure as identical in both.
#include "clip_fixture.h"

#include "spin_edit.h"

#include <QLabel>

#include <sstream>

namespace kalvimo::test {
namespace {

struct Totals {
    std::string generalized[2], luminance[2], colour[2], coincidence[2]; // average, maximum
    bool operator==(const Totals&) const = default;
};

void PrintTo(const Totals& t, std::ostream* os)
{
    *os << t.generalized[0] << "/" << t.generalized[1] << " " << t.luminance[0] << "/" << t.luminance[1] << " " << t.colour[0] << "/"
        << t.colour[1] << " " << t.coincidence[0] << "/" << t.coincidence[1];
}

Totals FromTable(const std::string& table)
{
    Totals t;
    std::istringstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, average, maximum;
        fields >> name >> average >> maximum;
        std::string* row = name == "generalized" ? t.generalized
                           : name == "luminance" ? t.luminance
                           : name == "colour"    ? t.colour
                           : name == "coincidence" ? t.coincidence
                                                   : nullptr;
        if (row) {
            row[0] = average;
            row[1] = maximum;
        }
    }
    return t;
}

class ToolAndWindow : public WindowTest {
protected:
    // Runs the window and the tool on the two clips; both must finish. An
    // offset that the window's check advises against (advised) runs when
    // "Сравнить" is pressed again, as the tool runs it with a warning.
    void Compare(const std::string& clip1, const std::string& clip2, int start, int step, int count, int dist, bool advised, Totals& window,
                 Totals& tool)
    {
        SetUp();
        OpenClips(QString::fromStdString(clip1), QString::fromStdString(clip2));
        SetSampling(start, step, count, dist);
        form->BitBtn3->click();
        if (advised) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(messages[0].text.startsWith("Clip 2 matches clip 1 best at Разница")) << messages[0].text.toStdString();
            messages.clear();
            form->BitBtn3->click();
        }
        ASSERT_TRUE(messages.empty()) << messages.front().text.toStdString();
        window = FromWindow();
        TearDown();

        const ProgramRun run = RunCollecting({KALVIMO_COMPARE, clip1, clip2, "--start", std::to_string(start), "--step", std::to_string(step),
                                              "--count", std::to_string(count), "--dist", std::to_string(dist)});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("matches the source best at offset") != std::string::npos, advised) << run.err;
        tool = FromTable(run.out);
    }

    Totals FromWindow() const
    {
        const TForm1& f = *form;
        const auto s = [](const TLabel* l) { return l->text().toStdString(); };
        return {{s(f.generalized), s(f.extremgeneralized)}, {s(f.Bright_diff), s(f.Bright_extrem)}, {s(f.RGBdiffer), s(f.RGBextrem)},
                {s(f.coinc), s(f.extremcoinc)}};
    }
};

TEST_F(ToolAndWindow, AgreeToTheLastDigit)
{
    const std::string blue = MakeOnePixelClip("pixel-blue.avi", 0x0000ff), red = MakeOnePixelClip("pixel-red.avi", 0x640000);
    const std::string numbered = MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 352, 288, 100);
    const struct {
        const char* name;
        std::string clip1, clip2;
        int start, step, count, dist;
        bool advised;
    } cases[] = {
        {"one pixel, one frame", blue, red, 0, 1, 1, 0, false},
        {"one pixel, twenty frames", blue, red, 3, 1, 20, 0, false},
        {"each frame against the one before", numbered, CopyClip(numbered, "-shifted"), 10, 7, 12, -1, true},
        // Whole frames in both, larger and smaller than the window's panels.
        {"1280 x 720", MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 1280, 720, 8), MakeNumberedClip(ClipFormatNamed("mpeg4-avi"), 1280, 720, 8),
         0, 2, 4, 0, false},
        {"176 x 144", MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 176, 144, 20), MakeNumberedClip(ClipFormatNamed("mpeg4-avi"), 176, 144, 20),
         1, 3, 6, 0, false},
        // Large enough that the tool converts the encoding's pictures band
        // by band as it measures them.
        {"2560 x 1440", MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 2560, 1440, 3), MakeNumberedClip(ClipFormatNamed("mpeg4-avi"), 2560, 1440, 3),
         0, 1, 3, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Totals window, tool;
        Compare(c.clip1, c.clip2, c.start, c.step, c.count, c.dist, c.advised, window, tool);
        EXPECT_EQ(tool, window);
    }
}

// A damaged encoding (random bytes in its last three quarters) is the same
// pictures for the window and the tool, whatever the sampling asks in which
// order, and the window gives the same numbers on every run.
TEST_F(ToolAndWindow, DamagedClipsGiveOneResultEverywhere)
{
    const auto damaged = [](const char* format, unsigned seed, int bytes) {
        const ClipFormat& f = ClipFormatNamed(format);
        return MakeDamagedClip(MakeNumberedClip(f, 176, 144, 150),
                               "random-" + std::to_string(seed) + "x" + std::to_string(bytes) + "-" + f.name + f.extension, seed, bytes);
    };
    const std::string source = MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 176, 144, 150);
    const struct {
        const char* name;
        std::string clip2;
        int start, step, count;
    } cases[] = {
        {"H.264 in MP4, 20 bytes, frames 0 to 30", damaged("h264-mp4", 1, 20), 0, 1, 31},
        {"H.264 in MP4, 20 bytes, every 7th frame", damaged("h264-mp4", 1, 20), 4, 7, 20},
        {"H.264 in MP4, 200 bytes, every 3rd frame", damaged("h264-mp4", 2, 200), 1, 3, 45},
        {"H.264 in Matroska, 20 bytes, frames 100 to 140", damaged("h264-opengop-mkv", 3, 20), 100, 1, 41},
        // Areas a damaged HEVC picture leaves undecoded, which must not show
        // what its buffer held before.
        {"H.265 in MP4, 40 bytes, frames 0 to 60", damaged("hevc-mp4", 4, 40), 0, 1, 61},
        {"H.265 raw, 40 bytes, every 5th frame", damaged("hevc-raw", 5, 40), 2, 5, 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Totals window[2];
        for (Totals& run : window) {
            SetUp();
            OpenClips(QString::fromStdString(source), QString::fromStdString(c.clip2));
            SetSampling(c.start, c.step, c.count, 0);
            form->BitBtn3->click();
            // Lost frames may make another Разница match better: run as set.
            if (messages.size() == 1 && messages[0].text.startsWith("Clip 2 matches clip 1 best at Разница")) {
                messages.clear();
                form->BitBtn3->click();
            }
            // A clip whose frames a seek decodes otherwise than a decode from
            // the start is told once, when a frame shows it, and goes on as
            // the tool reads it.
            const auto told = std::erase_if(messages, [](const auto& m) { return m.text.contains("decodes differently from one time to the next"); });
            EXPECT_LE(told, 1u);
            EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
            run = FromWindow();
            TearDown();
        }
        const ProgramRun run = RunCollecting({KALVIMO_COMPARE, source, c.clip2, "--start", std::to_string(c.start), "--step",
                                              std::to_string(c.step), "--count", std::to_string(c.count), "--dist", "0"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(window[0], window[1]);
        EXPECT_EQ(FromTable(run.out), window[0]);
    }
}

// One source with motion and saturated colour, stored in ways that keep its
// samples: every pair is identical, 0 and 100%, in the tool and the window.
TEST_F(ToolAndWindow, TheSamePicturesStoredDifferentlyAreIdentical)
{
    constexpr int Width = 96, Height = 64, Frames = 12;
    const auto colourClip = [&](const std::string& name, std::vector<std::string> arguments) {
        return MakeClip(name, ClipFormat{name, ".avi", std::move(arguments), true}, Width, Height, Frames,
                        [&](int n, std::uint32_t* pixels) { PaintColourFrame(n, Width, Height, pixels); });
    };
    const std::string yuv420 = colourClip("colour-yuv420p.avi", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"});
    const std::string yuv422 = colourClip("colour-yuv422p.avi", {"-c:v", "ffv1", "-pix_fmt", "yuv422p"});
    const std::string gbrp = colourClip("colour-gbrp.avi", {"-c:v", "ffv1", "-pix_fmt", "gbrp"});
    const std::string bgr24 = colourClip("colour-bgr24.avi", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"});
    const std::string mpeg1 = MakeClip("colour-mpeg1.mpg", ClipFormatNamed("mpeg1-mpg"), Width, Height, Frames,
                                       [&](int n, std::uint32_t* pixels) { PaintColourFrame(n, Width, Height, pixels); });
    const struct {
        const char* name;
        std::string clip1, clip2;
    } cases[] = {
        {"yuv420p in .avi and in .mkv stating centred chroma", yuv420,
         TranscodeClip(yuv420, "colour-yuv420p-centred.mkv", {"-c:v", "ffv1", "-chroma_sample_location", "center"})},
        {"yuv420p and nv12", yuv420, TranscodeClip(yuv420, "colour-nv12.avi", {"-c:v", "rawvideo", "-pix_fmt", "nv12"})},
        {"yuv420p and yuv420p10le", yuv420, TranscodeClip(yuv420, "colour-yuv420p10le.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p10le"})},
        {"MPEG-1 and a lossless transcode of its pictures", mpeg1, TranscodeClip(mpeg1, "colour-mpeg1-decoded.avi", {"-c:v", "ffv1"})},
        {"yuv422p and packed yuyv422", yuv422, TranscodeClip(yuv422, "colour-yuyv422.avi", {"-c:v", "rawvideo", "-pix_fmt", "yuyv422"})},
        {"gbrp and bgr24", gbrp, bgr24},
    };
    const Totals identical{{"0", "0"}, {"0", "0"}, {"0", "0"}, {"100%", "100%"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Totals window, tool;
        Compare(c.clip1, c.clip2, 0, 1, Frames, 0, false, window, tool);
        EXPECT_EQ(window, identical);
        EXPECT_EQ(tool, identical);
    }
}

} // namespace
} // namespace kalvimo::test
