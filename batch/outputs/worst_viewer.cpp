/*
 * Builds the report's section of worst pairs in two phases that share one ReportPictures. While
 * the clips are decoded again, each pair handed over is shrunk to JPEG previews kept in memory,
 * and its full-size PNG files go into the folder beside the report. Afterwards the section is
 * written from those maps: captions, previews as data URIs, and attributes from which the page's
 * script finds the files. File names tie the parts together, so the functions that make them, the
 * check that recognises them and the script's folder rule must change together.
 */
#include "worst_viewer.h"

#include "encoded_text.h"
#include "png.h"
#include "report_pictures.h"
#include "reports.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>

namespace kalvimo::batch {
namespace {

namespace fs = std::filesystem;

// Side of the square the previews fit, in pixels.
constexpr int PreviewSide = 360;
// FFmpeg's quantiser scale for the previews: about what a quality of 90
// gives other JPEG writers.
constexpr int PreviewQuality = 3;

// Take picks these by index, 0 for the encoded picture and 1 for the difference, so the order
// matters. CheckReportFolder accepts the same list as names this run may write. The source has no
// suffix here because its file belongs to a frame, not to an encoding.
const std::vector<std::string> PairSuffixes = {"-encoded.png", "-difference.png"};

// Carries no encoding's prefix, since encodings that share a source frame share the file.
// IsSourceFile has to accept whatever this returns for a frame number.
std::string SourceFile(std::int64_t frame)
{
    return "source-frame" + std::to_string(frame) + ".png";
}

// The inverse of SourceFile: true for the lead, one or more decimal digits and the tail, with
// nothing else around them.
bool IsSourceFile(const std::string& name)
{
    // Lengths 12 and 4, so a name needs at least 17 characters to hold a digit; "source-frame.png"
    // has 16 and is refused.
    constexpr std::string_view Lead = "source-frame", Tail = ".png";
    // The length test comes first: it keeps name.size() - Tail.size() from wrapping below zero in
    // the last comparison, and the digits below from being empty.
    if (name.size() <= Lead.size() + Tail.size() || name.rfind(Lead, 0) != 0 || name.compare(name.size() - Tail.size(), Tail.size(), Tail) != 0)
        return false;
    // For "source-frame120.png", 19 characters, this takes 19 - 12 - 4 = 3 characters from
    // position 12: "120".
    const std::string digits = name.substr(Lead.size(), name.size() - Lead.size() - Tail.size());
    return digits.find_first_not_of("0123456789") == std::string::npos;
}

// Apart from Preview because Take needs the scaled picture's size before it is encoded.
std::string Jpeg(const Rgb24Image& picture)
{
    return media::EncodeJpeg(picture.pixels.data(), picture.width, picture.height, PreviewQuality);
}

// shrink decides what a small pixel keeps of the large ones it covers, which matters more for a
// difference than for a photograph.
std::string Preview(const Rgb24Image& picture, Shrink shrink)
{
    return Jpeg(Scaled(picture, PreviewSide, shrink));
}

// Embeds the bytes in the page, so a preview shows without the folder. Base64 uses only letters,
// digits, '+', '/' and '=', so the result can stand in a quoted attribute without HtmlText.
std::string JpegSource(const std::string& jpeg)
{
    return "data:image/jpeg;base64," + Base64(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
}

// What picks the worst pairs, in words: "the largest generalized value".
std::string PickedBy(const BatchResult& result)
{
    // rankBy must name a measure FindMeasure knows, as the pointer is used without a test.
    const Measure& by = *FindMeasure(result.rankBy);
    const std::size_t column = RankColumn(by);
    // The title is the fallback; a caption part showing the ranked column gives a closer name.
    // With several such parts the last one wins, because the loop does not stop.
    std::string label = by.title;
    for (const CaptionPart& part : by.caption)
        if (part.column == column)
            label = part.label;
    // Worst is the opposite end from best: a measure where larger is better has its worst pairs at
    // the smallest values.
    return std::string(by.largerIsBetter ? "the smallest " : "the largest ") + label;
}

// Styles and script of the viewer, one for the page.
const char* const ViewerStyle = R"(<style>
.kv-pair{margin:6px 0 14px}
.kv-pair figure{display:inline-block;margin:4px 8px 4px 0;vertical-align:top}
.kv-pair figure img{cursor:zoom-in}
#kv-viewer{position:fixed;left:0;top:0;right:0;bottom:0;background:#1c1c1c;color:#eee;z-index:10;display:flex;flex-direction:column;font-size:13px}
#kv-viewer[hidden]{display:none}
#kv-bar{padding:6px 10px;display:flex;flex-wrap:wrap;gap:8px;align-items:center}
#kv-bar button[aria-pressed=true]{background:#ffd400}
#kv-title{font-weight:bold;margin-right:12px}
#kv-frame{position:relative;flex:1;overflow:hidden;background:#444;cursor:grab;outline:none}
#kv-stage{position:absolute;left:0;top:0;transform-origin:0 0}
#kv-stage img{position:absolute;left:0;top:0;max-width:none;image-rendering:pixelated}
#kv-line{position:absolute;top:0;bottom:0;width:2px;background:#ffd400;pointer-events:none}
#kv-line::before{content:"source \2190  \2192  encoded";position:absolute;top:4px;left:-70px;width:140px;text-align:center;font-size:11px;background:#1c1c1c}
#kv-scale{padding:4px 10px}
#kv-scale i{display:inline-block;width:256px;height:12px;vertical-align:middle;background:linear-gradient(to right,#000,#fff);margin:0 6px}
</style>
)";

// All view state is in s, and draw puts it on the page. open sets the size and unhides the viewer
// before fit, because a hidden frame measures 0 by 0. A 1920 x 1080 pair in a 960 x 600 box gets
// zoom min(1, 0.5, 0.56) = 0.5, x 0 and y (600 - 540) / 2 = 30. zoomAt(1) then keeps the centre:
// picture point (960, 540) stays at (480, 300), so x is -480 and y -240. The clip is in unscaled
// pixels, the line in screen pixels. The C++ literal ends at the first parenthesis followed by a
// double quote, so the script must not contain that pair.
const char* const ViewerScript = R"(<script>
(() => {
  const $ = id => document.getElementById(id);
  const viewer = $('kv-viewer'), frame = $('kv-frame'), stage = $('kv-stage'), line = $('kv-line');
  const pairs = [...document.querySelectorAll('.kv-pair[data-source]')];
  // The pictures' folder is named after the page, whatever it is called:
  // a page renamed with its folder still finds them, and the page's bytes
  // do not depend on its name.
  const folder = (() => {
    const name = location.pathname.split('/').pop();
    const dot = name.lastIndexOf('.');
    return (dot > 0 ? name.slice(0, dot) : name) + '_files/';
  })();
  const s = {pair: -1, width: 0, height: 0, zoom: 1, x: 0, y: 0, split: 0.5, mode: 'split'};
  // The full-size pictures are loaded only when a pair is opened.
  const layer = name => {
    let img = stage.querySelector('img.kv-' + name);
    if (!img) {
      img = document.createElement('img');
      img.className = 'kv-' + name;
      img.alt = name;
      img.draggable = false;
      img.onerror = () => {
        $('kv-where').textContent = 'cannot load ' + decodeURIComponent(img.getAttribute('src')) + ': the folder of pictures is not beside this page';
      };
      stage.appendChild(img);
    }
    return img;
  };
  const draw = () => {
    const difference = s.mode === 'difference';
    stage.style.width = s.width + 'px';
    stage.style.height = s.height + 'px';
    stage.style.transform = 'translate(' + s.x + 'px,' + s.y + 'px) scale(' + s.zoom + ')';
    layer('source').hidden = difference;
    layer('encoded').hidden = difference;
    layer('difference').hidden = !difference;
    layer('encoded').style.clipPath = 'inset(0 0 0 ' + s.split * s.width + 'px)';
    line.hidden = difference;
    line.style.left = (s.x + s.split * s.width * s.zoom - 1) + 'px';
    $('kv-split').value = Math.round(s.split * 1000);
    $('kv-split').disabled = difference;
    $('kv-zoom').textContent = (s.zoom >= 1 ? Math.round(s.zoom) : s.zoom.toFixed(2)) + ' x';
    $('kv-scale').hidden = !difference;
    $('kv-mode-split').setAttribute('aria-pressed', String(!difference));
    $('kv-mode-difference').setAttribute('aria-pressed', String(difference));
  };
  const fit = () => {
    const w = frame.clientWidth, h = frame.clientHeight;
    s.zoom = Math.min(1, w / s.width, h / s.height);
    s.x = (w - s.width * s.zoom) / 2;
    s.y = (h - s.height * s.zoom) / 2;
    draw();
  };
  // Zoom to `zoom` (1: a pixel of the frame on a pixel of the screen)
  // keeping the point (cx, cy) of the frame's box where it is.
  const zoomAt = (zoom, cx = frame.clientWidth / 2, cy = frame.clientHeight / 2) => {
    zoom = Math.min(64, Math.max(1 / 16, zoom));
    const ix = (cx - s.x) / s.zoom, iy = (cy - s.y) / s.zoom;
    s.zoom = zoom;
    s.x = cx - ix * zoom;
    s.y = cy - iy * zoom;
    draw();
  };
  const setSplit = f => { s.split = Math.min(1, Math.max(0, f)); draw(); };
  const setMode = mode => { s.mode = mode; draw(); };
  const open = index => {
    const p = pairs[index];
    s.pair = index;
    s.width = +p.dataset.width;
    s.height = +p.dataset.height;
    for (const name of ['source', 'encoded', 'difference'])
      layer(name).src = folder + p.dataset[name];
    $('kv-title').textContent = p.dataset.title;
    s.mode = 'split';
    s.split = 0.5;
    viewer.hidden = false;
    fit();
    frame.focus();
  };
  const close = () => { viewer.hidden = true; };
  pairs.forEach((p, i) => {
    p.querySelectorAll('figure img, button.kv-open').forEach(e => e.addEventListener('click', () => open(i)));
  });
  $('kv-close').onclick = close;
  $('kv-fit').onclick = fit;
  $('kv-one').onclick = () => zoomAt(1);
  $('kv-in').onclick = () => zoomAt(s.zoom * 2);
  $('kv-out').onclick = () => zoomAt(s.zoom / 2);
  $('kv-mode-split').onclick = () => setMode('split');
  $('kv-mode-difference').onclick = () => setMode('difference');
  $('kv-split').addEventListener('input', e => setSplit(e.target.value / 1000));
  frame.addEventListener('wheel', e => {
    e.preventDefault();
    const box = frame.getBoundingClientRect();
    zoomAt(s.zoom * Math.pow(2, -e.deltaY / 240), e.clientX - box.left, e.clientY - box.top);
  }, {passive: false});
  let drag = null;
  frame.addEventListener('pointerdown', e => { drag = {x: e.clientX - s.x, y: e.clientY - s.y}; frame.setPointerCapture(e.pointerId); });
  frame.addEventListener('pointerup', () => { drag = null; });
  frame.addEventListener('pointermove', e => {
    if (drag) {
      s.x = e.clientX - drag.x;
      s.y = e.clientY - drag.y;
      draw();
    }
    const box = frame.getBoundingClientRect();
    const x = Math.floor((e.clientX - box.left - s.x) / s.zoom), y = Math.floor((e.clientY - box.top - s.y) / s.zoom);
    $('kv-where').textContent = x >= 0 && y >= 0 && x < s.width && y < s.height ? 'pixel ' + x + ', ' + y : '';
  });
  viewer.addEventListener('keydown', e => {
    const keys = {
      Escape: close, '+': () => zoomAt(s.zoom * 2), '=': () => zoomAt(s.zoom * 2), '-': () => zoomAt(s.zoom / 2), '1': () => zoomAt(1),
      '0': fit, d: () => setMode(s.mode === 'split' ? 'difference' : 'split'),
      ArrowLeft: () => setSplit(s.split - 0.02), ArrowRight: () => setSplit(s.split + 0.02),
    };
    if (keys[e.key]) {
      e.preventDefault();
      keys[e.key]();
    }
  });
  window.addEventListener('resize', () => { if (!viewer.hidden) fit(); });
  // For whoever drives the page (a test, a console).
  window.kalvimoViewer = {open, close, fit, zoomAt, setSplit, setMode, state: () => Object.assign({}, s)};
})();
</script>
)";

} // namespace

// The script derives the same name from the page's address, so both must cut alike: only the last
// extension goes ("a.b.html" gives "a.b_files"), and a leading dot does not start one.
std::string ReportFolder(const std::string& report)
{
    fs::path folder(report);
    folder.replace_extension();
    return folder.string() + "_files";
}

// encodings must be in the order of the result's encodings: the place k is part of each prefix,
// and Take builds its names from the same k.
void CheckReportFolder(const std::string& folder, const std::vector<std::string>& encodings, const std::vector<std::string>& inputs)
{
    std::vector<std::string> prefixes;
    for (std::size_t k = 0; k < encodings.size(); ++k)
        prefixes.push_back(PicturePrefix(k, encodings[k]));
    CheckPictureFolder(
        folder, "--report",
        [&](const std::string& name) {
            // Frames and places are matched as patterns, not as a list, because the check comes
            // before the pairs are known.
            return IsSourceFile(name)
                   || std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return IsPairPictureName(name, p, PairSuffixes); });
        },
        inputs);
}

// Keeps a reference to result, so it must outlive this object, and its worst pairs must be in
// place before Take reads them.
ReportPictures::ReportPictures(const BatchResult& result, const std::string& report, const std::vector<std::string>& inputs)
    : m_result(result), m_folder(ReportFolder(report), "--report", inputs)
{
}

// Stores the source first and the pair last, so a pair found in m_pairs has its source in
// m_sources too. An exception on the way leaves the pair out and becomes text in m_problem, which
// keeps the promise not to throw.
void ReportPictures::Take(std::size_t k, std::size_t place, const PairPictures& pictures, const PairPngs& pngs)
{
    const EncodingResult& e = m_result.encodings[k];
    const PairResult& p = e.worst[place];
    try {
        // Two encodings can have the same source frame among their worst; the second finds it here
        // and skips the shrinking and the file.
        if (!m_sources.count(p.sourceFrame)) {
            Shown source{Preview(pictures.source, Shrink::Mean), SourceFile(p.sourceFrame)};
            m_folder.Write(source.file, pngs.source);
            // Moved only after Write has used source.file.
            m_sources.emplace(p.sourceFrame, std::move(source));
        }
        ShownPair shown;
        // The encoded picture's size stands for all three: the viewer lays them over each other on
        // one stage of this size.
        shown.width = pictures.encoded.width;
        shown.height = pictures.encoded.height;
        // Held in a variable because its size is recorded for the page as well as its pixels
        // encoded.
        const Rgb24Image preview = Scaled(pictures.encoded, PreviewSide);
        shown.previewWidth = preview.width;
        shown.previewHeight = preview.height;
        // Places count from 0 in the code and from 1 in names: place 2 at source frame 120 gives
        // "-worst3-frame120" after the prefix.
        const std::string base = PicturePrefix(k, e.file) + "-worst" + std::to_string(place + 1) + "-frame" + std::to_string(p.sourceFrame);
        shown.encoded = Shown{Jpeg(preview), base + PairSuffixes[0]};
        m_folder.Write(shown.encoded.file, pngs.encoded);
        // Largest: a difference in one pixel still shows in the preview.
        shown.difference = Shown{Preview(pictures.difference, Shrink::Largest), base + PairSuffixes[1]};
        m_folder.Write(shown.difference.file, pngs.difference);
        // Recorded only once all its parts exist, so Pair never returns a half-filled entry.
        m_pairs.emplace(std::pair{k, place}, std::move(shown));
    } catch (const std::exception& error) {
        // Later errors are dropped; the first is the likeliest cause.
        if (m_problem.empty())
            m_problem = std::string("cannot make the report's pictures (") + error.what() + ")";
    }
}

std::string ReportPictures::Finish()
{
    // Failures are held in two places, the folder's own and those caught in Take; when both exist,
    // the folder's is returned.
    return m_folder.Problem().empty() ? m_problem : m_folder.Problem();
}

// Looks up without inserting. The pointer stays good while this object lives, since std::map does
// not move its entries and none is erased.
const ReportPictures::ShownPair* ReportPictures::Pair(std::size_t encoding, std::size_t place) const
{
    const auto it = m_pairs.find({encoding, place});
    return it == m_pairs.end() ? nullptr : &it->second;
}

// Keyed by the frame alone, so every encoding with that frame gets the same preview and file.
const ReportPictures::Shown* ReportPictures::Source(std::int64_t frame) const
{
    const auto it = m_sources.find(frame);
    return it == m_sources.end() ? nullptr : &it->second;
}

// ranking's pointers must point into result.encodings. pictures may be null, in which case no
// previews are written; when given, its Take calls must be over.
void WriteWorstSection(std::ostream& out, const BatchResult& result, const std::vector<const EncodingResult*>& ranking, const ReportPictures* pictures)
{
    const MeasureLayout& layout = result.layout;
    out << ViewerStyle;
    out << "<h2 id=\"worst-pairs\">Worst frame pairs</h2>\n<p>Each encoding's pairs that differ most by the measure that ranks: "
        << HtmlText(PickedBy(result)) << ", the earlier pair first among equal ones.";
    // Only with pictures is there anything to click.
    if (pictures)
        out << " A click on a pair's pictures shows them at the frames' full size (the files in the folder beside this page named "
               "after it, FILE_files for FILE.html): the source and the encoding under a split that moves (the slider, or the arrow keys), zoomed to single "
               "pixels (the wheel, + and -, 1 for one pixel of the frame on one of the screen, 0 to fit), or where they differ (D).";
    // 256 rather than 255 is divided to find where white starts: were the gain 8, a difference of
    // 31 would give 248, still grey, and 32 would give 256, past the top.
    out << " The difference: each pixel grey, as light as the largest difference of its red, green and blue, " << DifferenceGain
        << " times: grey level v is a difference of v / " << DifferenceGain << " (of 255), white one of " << 256 / DifferenceGain
        << " or more, black none.</p>\n";
    for (const EncodingResult* e : ranking) {
        // ranking is in another order than the encodings, while pictures are stored by place in
        // result.encodings; the distance from its first element recovers that place. This is why
        // the pointers may not be to copies.
        const auto k = static_cast<std::size_t>(e - result.encodings.data());
        out << "<h3>" << HtmlText(FileNameOf(e->file)) << "</h3>\n";
        if (const Measure& by = *FindMeasure(result.rankBy); !Measured(result, *e, by))
            out << "<p>No pair has " << HtmlText(by.title) << ".</p>\n";
        for (std::size_t place = 0; place < e->worst.size(); ++place) {
            const PairResult& p = e->worst[place];
            const ReportPictures::ShownPair* shown = pictures ? pictures->Pair(k, place) : nullptr;
            const ReportPictures::Shown* source = pictures ? pictures->Source(p.sourceFrame) : nullptr;
            const std::string frames = "source frame " + std::to_string(p.sourceFrame) + ", encoded frame " + std::to_string(p.encodedFrame);
            out << "<div class=\"kv-pair\" data-encoding=\"" << k << "\" data-place=\"" << place << "\"";
            // The script takes only pairs with data-source, so one lacking either picture cannot
            // be opened. UrlPath makes the names fit for an image's address, then HtmlText for the
            // attribute.
            if (shown && source)
                out << " data-width=\"" << shown->width << "\" data-height=\"" << shown->height << "\" data-source=\""
                    << HtmlText(UrlPath(source->file)) << "\" data-encoded=\"" << HtmlText(UrlPath(shown->encoded.file)) << "\" data-difference=\""
                    << HtmlText(UrlPath(shown->difference.file)) << "\" data-title=\""
                    << HtmlText(FileNameOf(e->file) + ": " + frames) << "\"";
            out << ">\n<p>Source frame " << p.sourceFrame << ", encoded frame " << p.encodedFrame << ": ";
            // Empty until a value has been written, so a skipped first measure leaves no leading
            // comma.
            const char* separator = "";
            for (const Measure* m : layout.On())
                for (const CaptionPart& part : m->caption)
                    if (const double v = PairValue(result, p, *m, part.column); !std::isnan(v)) {
                        out << separator << part.label << ' ' << (m->columns[part.column].format == Format::Quality ? QualityText(v) : NumberText(v))
                            << part.unit;
                        separator = ", ";
                    }
            out << "</p>\n";
            if (!shown || !source)
                continue;
            // Used only past the test above, as it reads shown. All three figures take the encoded
            // preview's size, so they line up.
            const auto figure = [&](const std::string& jpeg, const std::string& caption) {
                out << "<figure><img alt=\"" << HtmlText(caption) << "\" width=\"" << shown->previewWidth << "\" height=\"" << shown->previewHeight
                    << "\" src=\"" << JpegSource(jpeg) << "\"><figcaption>" << HtmlText(caption) << "</figcaption></figure>";
            };
            figure(source->preview, "source frame " + std::to_string(p.sourceFrame));
            figure(shown->encoded.preview, "encoded frame " + std::to_string(p.encodedFrame));
            figure(shown->difference.preview, "difference");
            out << "\n<p><button type=\"button\" class=\"kv-open\">Full size</button></p>\n</div>\n";
        }
    }
    // One hidden viewer serves all pairs; the script finds its parts by these ids. The slider's 0
    // to 1000 stands for a split of 0 to 1, so 500 is the middle. tabindex lets the frame take
    // focus, without which the viewer would not get the keys.
    out << "<div id=\"kv-viewer\" hidden role=\"dialog\" aria-label=\"a pair at full size\">\n<div id=\"kv-bar\"><span id=\"kv-title\"></span>"
           "<button type=\"button\" id=\"kv-mode-split\">Split</button><button type=\"button\" id=\"kv-mode-difference\">Difference</button>"
           "<label>split <input type=\"range\" id=\"kv-split\" min=\"0\" max=\"1000\" value=\"500\"></label>"
           "<button type=\"button\" id=\"kv-out\">-</button><span id=\"kv-zoom\"></span><button type=\"button\" id=\"kv-in\">+</button>"
           "<button type=\"button\" id=\"kv-one\">1:1</button><button type=\"button\" id=\"kv-fit\">fit</button><span id=\"kv-where\"></span>"
           "<button type=\"button\" id=\"kv-close\">close</button></div>\n"
           "<div id=\"kv-scale\" hidden>difference 0<i></i>"
        << 256 / DifferenceGain << " or more (grey level v: a difference of v / " << DifferenceGain
        << " in red, green or blue)</div>\n"
           "<div id=\"kv-frame\" tabindex=\"0\"><div id=\"kv-stage\"></div><div id=\"kv-line\"></div></div>\n</div>\n";
    // Has to come last: it looks up the viewer and collects the pairs as soon as it runs, so they
    // must already be in the page.
    out << ViewerScript;
}

} // namespace kalvimo::batch
