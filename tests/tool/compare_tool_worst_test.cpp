// kalvimo-compare's worst pairs: picked by the measure that ranks, checked
// against FFmpeg's filters; their pictures the compared frames at full size
// as ffmpeg decodes them, in --worst-dir and in the report's viewer.
#include "tool_fixture.h"

#include <cmath>
#include <cstdlib>
#include <regex>

namespace kalvimo::test {
namespace {

// Frame n of clip as ffmpeg decodes it, in 8-bit RGB, rows packed.
std::string FfmpegFrame(const std::string& clip, int n)
{
    const ProgramRun run = RunCollecting({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", clip, "-vf", "select=eq(n\\," + std::to_string(n) + ")",
                                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

// The source frames of an encoding's worst pairs, best first, from
// --worst-dir's file names.
std::vector<int> WorstFrames(const fs::path& folder, const std::string& encoding)
{
    std::map<int, int> byPlace;
    const std::regex name("1-" + fs::path(encoding).stem().string() + "-worst([0-9]+)-frame([0-9]+)-source\\.png");
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::smatch m;
        const std::string file = entry.path().filename().string();
        if (std::regex_match(file, m, name))
            byPlace[std::stoi(m[1])] = std::stoi(m[2]);
    }
    std::vector<int> frames;
    for (const auto& [place, frame] : byPlace)
        frames.push_back(frame);
    return frames;
}

// With --rank-by, the worst pairs are those of the smallest values of that
// measure, as FFmpeg's filter gives them frame by frame (its stats file
// rounds, so equal rounded values may come in either order).
TEST(CompareToolWorst, TheMeasureThatRanksPicksTheWorstPairs)
{
    const std::string source = MakeClip("worst-source.mkv", ClipFormat{"ffv1-yuv420p", ".mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, false}, 176, 144,
                                         40, [](int n, std::uint32_t* pixels) { PaintNumberedFrame(n, 176, 144, pixels); });
    const std::string encoded = TranscodeClip(source, "worst-mpeg4.avi", {"-c:v", "mpeg4", "-q:v", "9", "-g", "7"});
    const struct {
        std::string measure, filter, key;
    } cases[] = {{"psnr", "psnr", "psnr_avg:"}, {"ssim", "ssim", "All:"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.measure);
        const fs::path folder = ClipSubfolder("worst-by-" + c.measure);
        fs::remove_all(folder / "worst");
        const ProgramRun run = RunTool({source, encoded, "--rank-by", c.measure, "--worst", "4", "--worst-dir", (folder / "worst").string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string stats = (folder / "stats.log").string();
        ASSERT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", encoded, "-i", source, "-lavfi",
                              "[0:v][1:v]" + c.filter + "=stats_file=" + stats, "-f", "null", "-"}),
                  0);
        std::vector<double> reference; // by frame
        std::ifstream in(stats);
        for (std::string line; std::getline(in, line);) {
            const std::size_t at = line.find(c.key);
            ASSERT_NE(at, std::string::npos) << line;
            reference.push_back(std::strtod(line.c_str() + at + c.key.size(), nullptr));
        }
        ASSERT_EQ(reference.size(), 40u);
        const std::vector<int> worst = WorstFrames(folder / "worst", encoded);
        ASSERT_EQ(worst.size(), 4u);
        // The rounding of the stats file, as a tolerance.
        const double slack = c.measure == "psnr" ? 0.01 : 1e-6;
        for (std::size_t i = 0; i < worst.size(); ++i) {
            if (i > 0) {
                EXPECT_LE(reference[worst[i - 1]], reference[worst[i]] + slack) << "place " << i + 1;
            }
            for (int f = 0; f < 40; ++f) {
                if (std::find(worst.begin(), worst.end(), f) == worst.end()) {
                    EXPECT_LE(reference[worst[i]], reference[f] + slack) << "frame " << worst[i] << " is picked, frame " << f << " not";
                }
            }
        }
    }
}

// Lossless RGB clips, so that no conversion of colours stands between the
// tool's decode and ffmpeg's: --worst-dir's pictures are the compared
// frames at their full size and where they differ, pixel for pixel; the
// report's previews fit a 360-pixel square, portrait frames as well as
// landscape ones, and small frames keep their size.
TEST(CompareToolWorst, WorstPicturesAreTheComparedFramesAtFullSize)
{
    const struct {
        int width, height, previewWidth, previewHeight;
    } cases[] = {{96, 720, 48, 360}, {720, 96, 360, 48}, {64, 48, 64, 48}};
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size);
        // Frame 1 differs most: by 9 in every channel, the others by 1.
        const auto paint = [&](bool encoded) {
            return [=](int n, std::uint32_t* pixels) {
                for (int i = 0; i < c.width * c.height; ++i)
                    pixels[i] = static_cast<std::uint32_t>((i * 7 + n * 13) % 200 + (encoded ? (n == 1 ? 9 : 1) : 0)) * 0x010101u;
            };
        };
        const std::string source = MakeClip("full-" + size + ".avi", ClipFormatNamed("ffv1-avi"), c.width, c.height, 3, paint(false));
        const std::string encoded = MakeClip("full-" + size + "-b.avi", ClipFormatNamed("ffv1-avi"), c.width, c.height, 3, paint(true));
        const fs::path folder = ClipSubfolder("full-" + size);
        fs::remove_all(folder / "worst");
        const std::string report = (folder / "report.html").string();
        ASSERT_EQ(RunTool({source, encoded, "--worst", "1", "--worst-dir", (folder / "worst").string(), "--report", report}).exitCode, 0);
        const std::string sourceFrame = FfmpegFrame(source, 1), encodedFrame = FfmpegFrame(encoded, 1);
        ASSERT_EQ(sourceFrame.size(), static_cast<std::size_t>(c.width * c.height * 3));
        std::string difference(sourceFrame.size(), '\0');
        for (std::size_t i = 0; i < difference.size(); i += 3) {
            int largest = 0;
            for (std::size_t k = i; k < i + 3; ++k)
                largest = std::max(largest, std::abs(static_cast<unsigned char>(sourceFrame[k]) - static_cast<unsigned char>(encodedFrame[k])));
            difference[i] = difference[i + 1] = difference[i + 2] = static_cast<char>(std::min(255, 4 * largest));
        }
        const std::string named = (folder / "worst" / ("1-" + fs::path(encoded).stem().string() + "-worst1-frame1-")).string();
        EXPECT_TRUE(FfmpegFrame(named + "source.png", 0) == sourceFrame);
        EXPECT_TRUE(FfmpegFrame(named + "encoded.png", 0) == encodedFrame);
        EXPECT_TRUE(FfmpegFrame(named + "difference.png", 0) == difference);
        const std::string html = Slurp(report);
        for (const char* picture : {"source frame 1", "encoded frame 1", "difference"})
            EXPECT_NE(html.find("<img alt=\"" + std::string(picture) + "\" width=\"" + std::to_string(c.previewWidth) + "\" height=\""
                                + std::to_string(c.previewHeight) + "\" src=\"data:image/jpeg;base64,"),
                      std::string::npos)
                << picture;
    }
}

// The report's viewer in a browser: headless Chromium opens a pair, moves
// the split with its slider and zooms with its buttons and at a point, as a
// user does; the full-size pictures it loads from the folder beside the
// report are ffmpeg's decode of the compared frames, pixel for pixel.
TEST(CompareToolWorst, TheViewerShowsTheComparedFramesAtFullSize)
{
    const std::string source = NoisyClip(0), encoded = NoisyClip(6);
    const fs::path folder = ClipSubfolder("viewer");
    fs::remove_all(folder / "report_files");
    const ProgramRun run = RunTool({source, encoded, "--worst", "2", "--report", (folder / "report.html").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The first pair shown, by its caption, and ffmpeg's pictures of it.
    std::smatch caption;
    const std::string html = Slurp((folder / "report.html").string());
    ASSERT_TRUE(std::regex_search(html, caption, std::regex("Source frame ([0-9]+), encoded frame ([0-9]+):")));
    for (const auto& [clip, frame, name] : {std::tuple{source, std::stoi(caption[1]), "source"}, {encoded, std::stoi(caption[2]), "encoded"}})
        ASSERT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", clip, "-vf", "select=eq(n\\," + std::to_string(frame) + ")",
                              "-frames:v", "1", "-pix_fmt", "rgb24", (folder / (std::string("ffmpeg-") + name + ".png")).string()}),
                  0);
    std::ofstream(folder / "harness.html") << R"(<!DOCTYPE html><html><body><pre id="result">not loaded</pre>
<iframe id="report" src="report.html" width="1000" height="700"></iframe>
<img id="ffmpeg-source" src="ffmpeg-source.png"><img id="ffmpeg-encoded" src="ffmpeg-encoded.png">
<script>
const pixels = img => {
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const context = canvas.getContext('2d');
  context.drawImage(img, 0, 0);
  return context.getImageData(0, 0, canvas.width, canvas.height).data;
};
const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
// Polled on timers, which headless Chromium's virtual time runs.
const loaded = img => new Promise(done => {
  const poll = () => img.complete && img.naturalWidth > 0 ? done() : setTimeout(poll, 20);
  poll();
});
const check = async () => {
  const doc = document.getElementById('report').contentDocument, win = doc.defaultView;
  const out = [];
  doc.querySelector('.kv-pair button.kv-open').click();
  const layers = ['source', 'encoded', 'difference'].map(n => doc.querySelector('#kv-stage img.kv-' + n));
  document.getElementById('result').textContent = 'opened';
  await Promise.all(layers.map(loaded));
  out.push('loaded=' + layers.map(img => img.naturalWidth + 'x' + img.naturalHeight).join(','));
  out.push('source=' + same(pixels(layers[0]), pixels(document.getElementById('ffmpeg-source'))));
  out.push('encoded=' + same(pixels(layers[1]), pixels(document.getElementById('ffmpeg-encoded'))));
  const slider = doc.getElementById('kv-split');
  slider.value = 250;
  slider.dispatchEvent(new win.Event('input'));
  out.push('clip=' + layers[1].style.clipPath);
  doc.getElementById('kv-one').click();
  doc.getElementById('kv-in').click();
  doc.getElementById('kv-in').click();
  out.push('zoom=' + win.kalvimoViewer.state().zoom);
  const under = s => [(10 - s.x) / s.zoom, (20 - s.y) / s.zoom];
  const before = under(win.kalvimoViewer.state());
  win.kalvimoViewer.zoomAt(32, 10, 20);
  const after = under(win.kalvimoViewer.state());
  out.push('kept=' + before.every((v, i) => Math.abs(v - after[i]) < 1e-9));
  out.push('scale=' + /scale\(32\)/.test(doc.getElementById('kv-stage').style.transform));
  out.push('rendering=' + win.getComputedStyle(layers[1]).imageRendering);
  doc.getElementById('kv-mode-difference').click();
  out.push('difference=' + [layers.map(img => img.hidden).join(','), doc.getElementById('kv-scale').hidden].join(','));
  out.push('files=' + layers.map(img => img.src.replace(/^.*\/report_files\//, '')).join(','));
  return out.join(' ');
};
window.addEventListener('load', () => check().then(text => { document.getElementById('result').textContent = text; },
                                                   error => { document.getElementById('result').textContent = 'failed: ' + error; }));
</script></body></html>)";
    const ProgramRun browser = RunHarnessInChromium(folder);
    ASSERT_EQ(browser.exitCode, 0) << browser.err;
    const std::string prefix = "1-" + fs::path(encoded).stem().string() + "-worst1-frame" + caption[1].str() + "-";
    for (const std::string& expected : {std::string("loaded=176x144,176x144,176x144"), std::string("source=true"), std::string("encoded=true"),
                                        "clip=inset(0px 0px 0px " + std::to_string(176 / 4) + "px)", std::string("zoom=4"),
                                        // The point zoomed at stays where it was.
                                        std::string("kept=true"), std::string("scale=true"), std::string("rendering=pixelated"), std::string("difference=true,true,false,false"),
                                        
                                        "files=source-frame" + caption[1].str() + ".png," + prefix + "encoded.png," + prefix + "difference.png"})
        EXPECT_NE(browser.out.find(expected), std::string::npos) << expected << "\n" << browser.out;
}

} // namespace
} // namespace kalvimo::test
