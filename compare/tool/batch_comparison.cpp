/*
 * Compares a source clip with several encodings of it, frame pair by frame pair, and ranks the
 * encodings. Compare can first trace offsets from thumbnails; it then walks the sampled source
 * frames once and hands each pair to the encoding's measurers, which write into that pair's value
 * vector through EncodingSlots. Once the measurers have ended, CompareLikeWithLike cuts the
 * encodings to their common source frames and pools the statistics. Ranking and the small lookups
 * at the end read the finished BatchResult. NaN stands for a value that was not computed, from the
 * pair slots through to the statistics.
 */
#include "batch_comparison.h"

#include "clip_reader.h"
#include "frame_stream.h"
#include "report_pictures.h"
#include "reports.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <optional>

namespace kalvimo::batch {
namespace {

// How far either side of the offset given (or of 0 with --dist auto) the
// offset search looks, in frames.
constexpr std::int64_t SearchRadius = 30;
// Consecutive source frames the search looks at from each sampled one.
constexpr std::int64_t SearchRun = 5;
// Frame rates closer than this share count as the same.
constexpr double RateTolerance = 0.001;

kalvimo::FrameView View(const media::Picture& p)
{
    return kalvimo::FrameView{p.bits, p.stride, p.width, p.height};
}

std::string SizeText(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// The path goes through PathText first, so a line break in a file name cannot split a message.
std::string Quoted(const std::string& path)
{
    return "'" + PathText(path) + "'";
}

// Side of the square the worst pairs' pictures in the report fit, in pixels.
constexpr int ReportPictureSide = 360;

// What a run holds for one encoding. The vectors measurers, computable and added run parallel to
// layout.On(), so one index k means the same measure in all three. active turns false once a
// whole-clip run finds a partner frame missing.
struct Encoding {
    std::unique_ptr<ClipReader> reader;
    EncodingResult result;
    bool active = true;
    // Per measure turned on: its measurer, whether it can be computed on
    // this encoding's planes (decided at its first pair), and the pairs
    // handed to it, in order.
    std::vector<std::unique_ptr<Measurer>> measurers;
    // Starts true for measures that need no planes and false for the others, which can turn true
    // only at the encoding's first pair.
    std::vector<bool> computable;
    // added[k][n] is the index in result.pairs of the n-th pair given to measure k. If a plane
    // measure had to pass over pair 1, its list reads 0, 2, and its second value belongs to
    // result.pairs[2].
    std::vector<std::vector<std::size_t>> added;
    bool planesChecked = false;
    std::optional<FrameView> pairedNow; // the encoded picture of the pair made for the current source frame
};

// Where a measurer's values for its k-th pair go.
class EncodingSlots final : public PairSink {
public:
    EncodingSlots(Encoding& e, std::size_t measure, std::size_t offset) : m_e(e), m_measure(measure), m_offset(offset) {}
    // A measurer counts just the pairs it was given, so its number is translated through added
    // before the value vector is addressed. Any earlier pair can be reached, not just the latest,
    // which lets a measurer deliver a value after later pairs were added, or from End.
    double* Slots(std::size_t pair) override { return m_e.result.pairs[m_e.added[m_measure][pair]].values.data() + m_offset; }

private:
    Encoding& m_e;
    std::size_t m_measure, m_offset;
};

// "PSNR", "PSNR and SSIM", "PSNR, SSIM and VMAF".
std::string Listed(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// Planes not marked valid give nothing, which QualityProblem later words as pictures that are not
// YUV. The view points at the samples and owns none, so it is usable only as long as they are.
std::optional<YuvView> ViewOf(const media::YuvPlanes& planes)
{
    if (!planes.valid)
        return std::nullopt;
    YuvView view;
    for (int c = 0; c < 3; ++c) {
        const media::SamplePlane& p = planes.plane[c];
        view.plane[c] = PlaneView{p.data, p.stride, p.width, p.height, p.depth};
    }
    return view;
}

// Why PSNR and SSIM cannot be computed for the pair, or nothing.
std::optional<std::string> QualityProblem(const std::optional<YuvView>& source, const std::optional<YuvView>& encoded)
{
    // When both sides lack planes the source is the one named, since the text depends on source
    // alone.
    if (!source || !encoded)
        return std::string(source ? "its" : "the source's") + " pictures are not YUV";
    // Depth counts as well as size, so an 8-bit plane against a 10-bit one of equal dimensions is
    // a problem too.
    for (int c = 0; c < 3; ++c) {
        const PlaneView &a = source->plane[c], &b = encoded->plane[c];
        if (a.width != b.width || a.height != b.height || a.depth != b.depth)
            return "its planes are " + PlanesText(*encoded) + ", the source's " + PlanesText(*source);
    }
    return std::nullopt;
}

// Keeps the pairs that differ most, with their pictures, while the run
// goes: twice as many as the report shows, since pairs the other encodings
// lack are left out at the end. scaledSource is the source picture scaled
// for the report, made by the first encoding that keeps this pair and
// shared by the others.
void KeepIfWorst(Encoding& e, const PairResult& pair, const FrameView& source, std::optional<Rgb24Image>& scaledSource, const FrameView& encoded,
                 int worst, std::size_t generalized)
{
    auto& kept = e.result.worst;
    const std::size_t room = 2 * static_cast<std::size_t>(worst);
    if (room == 0)
        return;
    // Orders the list from the largest generalized value down, so back() is the smallest one kept.
    // The pair's generalized slot must be filled before this function is called, as the whole
    // order rests on it.
    const auto larger = [&](const WorstPair& a, const WorstPair& b) { return a.pair.values[generalized] > b.pair.values[generalized]; };
    // A tie with the smallest kept pair loses, so of equal pairs the earlier ones stay. With worst
    // = 5 the list holds 10, and an eleventh pair gets in only by exceeding the tenth.
    if (kept.size() == room && pair.values[generalized] <= kept.back().pair.values[generalized])
        return;
    // Scaling waits until a pair is really kept, so source frames that no encoding keeps cost
    // nothing here.
    if (!scaledSource)
        scaledSource = Scaled(source, ReportPictureSide);
    WorstPair w{pair, *scaledSource, Scaled(encoded, ReportPictureSide), DifferenceMap(source, encoded, ReportPictureSide)};
    // upper_bound places the new pair behind equal ones, which keeps those in order of arrival.
    // std::move is only a cast, so w is still intact when upper_bound reads it, whichever argument
    // is evaluated first.
    kept.insert(std::upper_bound(kept.begin(), kept.end(), w, larger), std::move(w));
    if (kept.size() > room)
        kept.pop_back();
}

std::string MissingFrame(const std::string& file, std::int64_t frame, const media::FrameStream& stream)
{
    std::string text = "frame " + std::to_string(frame) + " of " + Quoted(file) + " does not exist: ";
    if (frame < 0)
        text += "frames are counted from 0";
    else
        text += "the clip has " + std::to_string(stream.FrameCount()) + " frames";
    return text + ". Give --skip-missing to skip pairs outside a clip.";
}

// The last stretch that has begun wins, so the list must be in order of firstFrame. Frames before
// the first stretch take its offset, and an empty list gives 0. With offset 0 from frame 0 and -2
// from frame 100, frame 99 gives 0 and frame 100 gives -2.
std::int64_t OffsetAt(const std::vector<OffsetStretch>& stretches, std::int64_t sourceFrame)
{
    std::int64_t offset = stretches.empty() ? 0 : stretches.front().offset;
    for (const OffsetStretch& s : stretches)
        if (s.firstFrame <= sourceFrame)
            offset = s.offset;
    return offset;
}

bool Clear(const std::vector<OffsetStretch>& stretches)
{
    // One clear stretch is enough for the whole list; an empty list is not clear.
    return std::any_of(stretches.begin(), stretches.end(), [](const OffsetStretch& s) { return s.match.clear; });
}

void WarnAboutDamage(const std::string& file, const media::FrameStream& stream, std::vector<std::string>& warnings)
{
    const media::StreamDamage damage = stream.Damage();
    // Decoding damage and a read error are told apart, so one file can add two warnings.
    if (damage.packets > 0 || damage.pictures > 0)
        warnings.push_back(Quoted(file) + " is damaged: " + Count(damage.packets, "packet") + " could not be decoded and "
                           + Count(damage.pictures, "picture")
                           + " came out damaged. Its frames are the pictures a decoder makes of it, as in any player.");
    if (!damage.readError.empty())
        warnings.push_back("reading " + Quoted(file) + " stopped before its end (" + damage.readError
                           + "): the clip ends where reading stopped.");
}

// Keeps in every ranked encoding the pairs of the source frames that all
// of them have, and totals those. An encoding with no pair is not ranked.
void CompareLikeWithLike(BatchResult& result, int worst)
{
    // The source frames shared by the encodings that have pairs. An encoding without pairs is
    // passed over, as it would empty the set for the others. If one encoding covers frames 0 to 9
    // and another 5 to 14, common ends as 5 to 9.
    std::vector<std::int64_t> common;
    bool first = true;
    for (const EncodingResult& e : result.encodings) {
        if (e.pairs.empty())
            continue;
        std::vector<std::int64_t> frames;
        for (const PairResult& p : e.pairs)
            frames.push_back(p.sourceFrame);
        if (first) {
            common = std::move(frames);
            first = false;
        } else {
            std::vector<std::int64_t> both;
            // set_intersection needs both lists in ascending order, which they have because pairs
            // are added at start + step * i with a positive step.
            std::set_intersection(common.begin(), common.end(), frames.begin(), frames.end(), std::back_inserter(both));
            common = std::move(both);
        }
    }
    for (EncodingResult& e : result.encodings) {
        if (e.pairs.empty())
            continue;
        std::vector<PairResult> kept;
        for (const PairResult& p : e.pairs)
            if (std::binary_search(common.begin(), common.end(), p.sourceFrame))
                kept.push_back(p);
        e.pairs = std::move(kept);
        // If the encodings have pairs but no source frame in common, their lists are now empty and
        // none of them is ranked.
        e.ranked = !e.pairs.empty();
        const MeasureLayout& layout = result.layout;
        // A measure that is not pooled below leaves its NaN here, and StatisticOf hands it on to
        // Ranking.
        e.statistics.assign(layout.StatisticSlots(), std::numeric_limits<double>::quiet_NaN());
        e.measured.assign(layout.On().size(), false);
        for (std::size_t k = 0; k < layout.On().size(); ++k) {
            const Measure& m = *layout.On()[k];
            // A measure's first slot is NaN exactly where the pair lacks it.
            std::vector<const double*> slots;
            // The pointers lead into e.pairs, which must therefore stay unchanged until the pool
            // has run.
            for (const PairResult& p : e.pairs)
                if (!std::isnan(p.values[layout.Offset(m)]))
                    slots.push_back(p.values.data() + layout.Offset(m));
            // Set as soon as one pair has the measure, even if the averages are then withheld.
            // Measured can so be true while StatisticOf gives NaN.
            e.measured[k] = !slots.empty();
            if (slots.empty())
                continue;
            // A pool over some of the pairs is no pool of the encoding.
            if (slots.size() < e.pairs.size()) {
                result.warnings.push_back(std::string(m.title) + " averages are not computed for " + Quoted(e.file) + ": some of its pairs have no "
                                          + m.title + " (their pictures' planes differ from the source's partway).");
                continue;
            }
            const std::vector<double> pooled = m.pool(slots);
            // std::copy does not check the room, so a pool must return no more values than the
            // layout reserves for its measure.
            std::copy(pooled.begin(), pooled.end(), e.statistics.begin() + static_cast<std::ptrdiff_t>(layout.StatisticOffset(m)));
        }
        // The kept pictures follow the same common frames as the pairs. The list is still in
        // descending order, so cutting its tail leaves the largest: with worst = 3, six kept and
        // two dropped here, the fourth goes as well.
        std::erase_if(e.worst, [&](const WorstPair& w) { return !std::binary_search(common.begin(), common.end(), w.pair.sourceFrame); });
        if (e.worst.size() > static_cast<std::size_t>(worst))
            e.worst.resize(static_cast<std::size_t>(worst));
    }
}

} // namespace

std::string FileNameOf(const std::string& path)
{
    const std::string name = std::filesystem::path(path).filename().string();
    // A path ending in a separator has an empty file name and is returned whole instead.
    return name.empty() ? path : name;
}

std::string PathText(const std::string& path)
{
    std::string text;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // The test is made on the unsigned value because UTF-8 bytes from 0x80 up would be
        // negative in a signed char and fall below 0x20. As it stands they pass through unchanged.
        if (byte >= 0x20 && byte != 0x7f) {
            text += c;
            continue;
        }
        switch (c) {
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        default: {
            static const char digits[] = "0123456789abcdef";
            // Writes the byte as two hexadecimal digits, high half first: 0x1b gives digits 1 and
            // 11, so the text is \x1b.
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        }
    }
    return text;
}

// The steps depend on their order: the settings fix the layout, an optional first pass finds
// offsets, the readers are opened with predicates built from those, pairs are made and measured,
// and only then are the encodings cut to common frames and the warnings about coverage written. A
// MediaError from opening a clip or from making pairs leaves as a BatchError with
// ExitUnreadableClip.
BatchResult Compare(const Options& options, const std::function<void(std::int64_t)>& progress)
{
    BatchResult result;
    result.source = options.source;
    result.distAuto = options.distAuto;
    result.dist = options.dist.value_or(0);
    result.step = options.step.value_or(1);
    // A negative offset moves the default start up so that the first partner is frame 0: with dist
    // = -3 the start is 3, and 3 - 3 = 0.
    result.start = options.start.value_or(std::max<std::int64_t>(0, -result.dist));
    result.count = options.count;
    result.searched = OffsetRange{result.dist - SearchRadius, result.dist + SearchRadius};
    result.layout = MeasureLayout(options.measures);
    result.rankBy = options.rankBy;
    const MeasureLayout& layout = result.layout;
    const bool planes = std::any_of(layout.On().begin(), layout.On().end(), [](const Measure* m) { return m->planes; });
    const std::size_t generalized = layout.Offset(*FindMeasure(GeneralizedMeasure));
    // With neither a report file nor a directory for the pictures this is 0, which makes
    // KeepIfWorst return before it scales anything.
    const int worst = options.reportFile || options.worstDir ? options.worst : 0;

    // The search looks at runs of source frames from each sampled one, and
    // at the encodings' frames within the searched offsets of those.
    const std::int64_t run = result.count ? SearchRun : 1;
    // A whole-clip run has no number of windows known in advance, so the largest value stands for
    // no limit.
    const std::int64_t windows = result.count ? *result.count : std::numeric_limits<std::int64_t>::max();
    const FrameWindows sourceWindows{result.start, result.step, windows, 0, run - 1};
    // With a count and dist = 0, a sampled frame f brings in source frames f to f + 4 and encoding
    // frames f - 30 to f + 34.
    const FrameWindows encodingWindows{result.start, result.step, windows, result.searched.lowest, result.searched.highest + run - 1};
    // The test against start is needed besides the remainder: with start = 10 and step = 5, frame
    // 5 has remainder 0 and index -1, which is below count, and would otherwise pass. step must
    // not be 0.
    const auto sampled = [start = result.start, step = result.step, count = windows](std::int64_t f) {
        return f >= start && (f - start) % step == 0 && (f - start) / step < count;
    };
    const auto open = [&](const std::string& file, std::function<bool(std::int64_t)> compared, std::optional<FrameWindows> thumbnails,
                          bool withPlanes = false) {
        try {
            return std::make_unique<ClipReader>(file, std::move(compared), thumbnails, withPlanes);
        } catch (const media::MediaError& e) {
            throw BatchError(ExitUnreadableClip, e.what());
        }
    };

    // With --dist auto, a first pass reads the thumbnails of every clip (at
    // once, each on a thread of its own) and finds each encoding's offsets;
    // the comparison then reads the clips again. Otherwise the comparison
    // pass reads the thumbnails on the way, and the search checks the offset
    // given.
    std::vector<std::vector<OffsetStretch>> found(options.encodings.size());
    if (options.distAuto) {
        auto source = open(options.source, nullptr, sourceWindows);
        std::vector<std::unique_ptr<ClipReader>> readers;
        for (const std::string& file : options.encodings)
            readers.push_back(open(file, nullptr, encodingWindows));
        try {
            // The futures live inside the try block on purpose of order: when get() rethrows a
            // thread's error, the vector's destructor waits for the remaining std::async threads
            // before the handler runs. The readers, declared outside, so outlive the threads that
            // use them.
            std::vector<std::future<void>> reading;
            reading.push_back(std::async(std::launch::async, [&] { source->ReadThumbnails(); }));
            // The captured reference leads to the vector's element, not to a loop variable, so a
            // thread may start after the loop has moved on. readers must not grow until the
            // threads are done.
            for (auto& reader : readers)
                reading.push_back(std::async(std::launch::async, [&reader] { reader->ReadThumbnails(); }));
            for (auto& r : reading)
                r.get();
        } catch (const media::MediaError& e) {
            throw BatchError(ExitUnreadableClip, e.what());
        }
        const std::vector<std::int64_t> frames = source->ThumbnailFrames();
        for (std::size_t k = 0; k < readers.size(); ++k) {
            found[k] = TraceOffset(source->Lookup(), readers[k]->Lookup(), frames, result.searched);
            // Without a clear stretch the encoding is compared at offset 0 from start to end. The
            // first stretch's match is carried over, so the result still tells how the search came
            // out.
            if (!Clear(found[k]))
                found[k] = {OffsetStretch{result.start, 0, found[k].empty() ? OffsetMatch{} : found[k].front().match}};
        }
    }

    auto source = open(options.source, sampled, options.distAuto ? std::nullopt : std::optional(sourceWindows), planes);
    const media::FrameStream& original = source->Stream();
    result.sourceWidth = original.Width();
    result.sourceHeight = original.Height();
    result.sourceStream = original.Description();
    std::vector<Encoding> encodings;
    for (std::size_t k = 0; k < options.encodings.size(); ++k) {
        const std::string& file = options.encodings[k];
        // The predicates below capture copies, so they stay valid in the reader after this turn of
        // the loop.
        std::function<bool(std::int64_t)> compared;
        if (options.distAuto) {
            // Each source frame's partner at the offset of its stretch.
            compared = [sampled, stretches = found[k]](std::int64_t g) {
                // Undoing one stretch's offset can land in another stretch, hence the second test.
                // With offset 0 from frame 0 and -2 from frame 100, g = 50 undone by -2 gives
                // source frame 52, where the offset in force is 0, so only the first stretch
                // claims it.
                for (const OffsetStretch& s : stretches)
                    if (sampled(g - s.offset) && OffsetAt(stretches, g - s.offset) == s.offset)
                        return true;
                return false;
            };
        } else {
            compared = [sampled, dist = result.dist](std::int64_t g) { return sampled(g - dist); };
        }
        Encoding e;
        for (const Measure* m : layout.On()) {
            e.measurers.push_back(m->start());
            e.computable.push_back(!m->planes);
            e.added.emplace_back();
        }
        e.reader = open(file, compared, options.distAuto ? std::nullopt : std::optional(encodingWindows), planes);
        e.result.file = file;
        e.result.stream = e.reader->Stream().Description();
        e.result.offsets = found[k];
        // Tells an offset traced from the pictures from the fallback of 0 put in above.
        e.result.offsetFound = options.distAuto && Clear(found[k]);
        const media::FrameStream& stream = e.reader->Stream();
        if (stream.Width() != original.Width() || stream.Height() != original.Height())
            throw BatchError(ExitUnreadableClip, Quoted(file) + " is " + SizeText(stream.Width(), stream.Height()) + " pixels and the source "
                                                     + Quoted(options.source) + " " + SizeText(original.Width(), original.Height())
                                                     + ": only frames of one size can be compared.");
        if (media::ColoursConflict(stream.Colours(), original.Colours()))
            result.warnings.push_back(Quoted(file) + " states " + media::DescribeColours(stream.Colours()) + " and the source "
                                      + Quoted(options.source) + " " + media::DescribeColours(original.Colours())
                                      + ": the same samples then mean different colours, and the comparison counts the difference.");
        // A rate of 0 or less on either side skips the test. For a source at 25 the tolerance is
        // 0.025, so 25.02 passes and 24 is named.
        if (stream.FrameRate() > 0 && original.FrameRate() > 0
            && std::abs(stream.FrameRate() - original.FrameRate()) > RateTolerance * original.FrameRate()) {
            char rates[64];
            std::snprintf(rates, sizeof rates, "%.3g frames per second and the source %.3g", stream.FrameRate(), original.FrameRate());
            result.warnings.push_back(Quoted(file) + " runs at " + rates
                                      + ": frames with one number may show different moments. Compare encodings made at the source's rate.");
        }
        encodings.push_back(std::move(e));
    }

    try {
        // With a count the loop takes at most that many source frames. Without one it goes on
        // until the source has no further frame or no encoding is active.
        for (std::int64_t i = 0; !result.count || i < *result.count; ++i) {
            const std::int64_t f = result.start + result.step * i;
            const auto picture = source->Frame(f);
            if (!picture) {
                if (!result.count)
                    break;
                if (!options.skipMissing)
                    throw BatchError(ExitBadArguments, MissingFrame(options.source, f, original));
                // A frame before the clip's start skips just this pair, since later ones may
                // exist. A negative FrameCount() does not end the loop either.
                if (original.FrameCount() >= 0 && f >= original.FrameCount())
                    break; // every later pair lies past the source's end too
                continue;
            }
            std::optional<YuvView> sourcePlanes;
            if (planes)
                sourcePlanes = ViewOf(source->Planes());
            bool anyActive = false;
            for (Encoding& e : encodings) {
                if (!e.active)
                    continue;
                // With offset 0 up to source frame 99 and -2 from 100, frame 99 is paired with 99,
                // and frames 100 and 101 would lead back to 98 and 99. The test below passes over
                // both, and pairing resumes with 102 and 100, so no encoded frame is used twice
                // and encodedFrame keeps rising.
                const std::int64_t g = f + (options.distAuto ? OffsetAt(e.result.offsets, f) : result.dist);
                anyActive = true;
                // Before the encoding's first frame, or where frames of the
                // source are missing from it and the offset found drops: this
                // source frame has no partner of its own.
                if ((!result.count && g < 0) || (options.distAuto && !e.result.pairs.empty() && g <= e.result.pairs.back().encodedFrame))
                    continue;
                const auto encoded = e.reader->Frame(g);
                if (!encoded) {
                    if (!result.count) {
                        // In a whole-clip run a missing partner ends this encoding's part, and its
                        // later frames are not asked for. The other encodings carry on.
                        e.active = false;
                        continue;
                    }
                    // With --dist auto the offset is the tool's own finding,
                    // so a partner it puts outside the clip is no mistake of
                    // the user's.
                    if (!options.skipMissing && !options.distAuto)
                        throw BatchError(ExitBadArguments, MissingFrame(e.result.file, g, e.reader->Stream()));
                    continue;
                }
                if (encoded->width != picture->width || encoded->height != picture->height)
                    throw BatchError(ExitUnreadableClip, "frame " + std::to_string(g) + " of " + Quoted(e.result.file) + " is "
                                                             + SizeText(encoded->width, encoded->height) + " and frame " + std::to_string(f)
                                                             + " of the source " + Quoted(options.source) + " "
                                                             + SizeText(picture->width, picture->height)
                                                             + ": the frame size changes within a clip, and only frames of one size "
                                                               "can be compared.");
                // The pair goes in with its slots at NaN before any measurer runs: EncodingSlots
                // finds it by index, and a NaN left over later tells CompareLikeWithLike that the
                // pair lacks the measure.
                e.result.pairs.push_back(PairResult{f, g, std::vector<double>(layout.PairSlots(), std::numeric_limits<double>::quiet_NaN())});
                std::optional<YuvView> encodedPlanes;
                if (planes) {
                    encodedPlanes = ViewOf(e.reader->Planes());
                    // Decided at the first pair alone, so a reason is given once for an encoding.
                    // A plane measure refused here stays off for the rest of the run, even if
                    // later pairs would suit it.
                    if (!e.planesChecked) {
                        e.planesChecked = true;
                        std::vector<std::string> onPlanes;
                        for (const Measure* m : layout.On())
                            if (m->planes)
                                onPlanes.push_back(m->title);
                        if (const auto problem = QualityProblem(sourcePlanes, encodedPlanes)) {
                            result.warnings.push_back(Listed(onPlanes) + (onPlanes.size() > 1 ? " are" : " is") + " not computed for "
                                                      + Quoted(e.result.file) + ": " + *problem + ".");
                        } else {
                            for (std::size_t k = 0; k < layout.On().size(); ++k) {
                                const Measure& m = *layout.On()[k];
                                if (!m.planes)
                                    continue;
                                // A measure may bring a condition of its own on the planes; one
                                // without it is computable as soon as the planes agree.
                                const auto own = m.problem ? m.problem(*encodedPlanes) : std::nullopt;
                                e.computable[k] = !own;
                                if (own)
                                    result.warnings.push_back(std::string(m.title) + " is not computed for " + Quoted(e.result.file) + ": " + *own + ".");
                            }
                        }
                    }
                }
                // Looked at anew for each pair, because the planes can change within a clip. A
                // pair that no longer agrees keeps NaN for the plane measures, and their averages
                // are then withheld for this encoding.
                const bool planesAgree = planes && !QualityProblem(sourcePlanes, encodedPlanes);
                for (std::size_t k = 0; k < layout.On().size(); ++k) {
                    const Measure& m = *layout.On()[k];
                    if (m.planes && !(planesAgree && e.computable[k]))
                        continue;
                    // This must precede Add, which may ask for the slots of this very pair and
                    // finds them through added.
                    e.added[k].push_back(e.result.pairs.size() - 1);
                    EncodingSlots slots(e, k, layout.Offset(m));
                    // planesAgree holds only when both optionals have a value, so dereferencing
                    // them for a plane measure is defined.
                    e.measurers[k]->Add(View(*picture), View(*encoded), m.planes ? &*sourcePlanes : nullptr, m.planes ? &*encodedPlanes : nullptr,
                                        slots);
                }
                // Remembered for the loop further down, which can judge whether the source frame
                // is common only after the encodings have all had their turn.
                e.pairedNow = View(*encoded);
            }
            if (!anyActive)
                break;
            // The report's worst pairs come from the source frames that every
            // encoding with pairs so far has: a pair another encoding lacks is
            // not ranked, and must not take the place of one that is. (An
            // encoding whose first pair comes later still narrows the frames
            // at the end.)
            const bool common = std::all_of(encodings.begin(), encodings.end(), [&](const Encoding& e) {
                return e.result.pairs.empty() || (e.pairedNow && e.result.pairs.back().sourceFrame == f);
            });
            std::optional<Rgb24Image> scaledSource;
            for (Encoding& e : encodings) {
                if (common && e.pairedNow)
                    KeepIfWorst(e, e.result.pairs.back(), View(*picture), scaledSource, *e.pairedNow, worst, generalized);
                // Cleared after each source frame, so that pairedNow tells of a pair made for this
                // frame and not for an earlier one.
                e.pairedNow.reset();
            }
            // The number counts sampled positions, not pairs. A missing source frame that is
            // skipped bypasses this call, so the numbers reported can jump.
            if (progress)
                progress(i + 1);
        }

        if (!options.distAuto) {
            // The frames on both sides of the last pair that the search
            // still looks at, then the offset the pictures suggest.
            std::int64_t lastEncoded = -1;
            for (Encoding& e : encodings) {
                // With the source read up to frame 100, dist = 0 and a run of 5, the encoding is
                // read up to 100 + 30 + 4 = 134.
                e.reader->ReadThumbnails(source->LastRead() + result.searched.highest + run - 1);
                lastEncoded = std::max(lastEncoded, e.reader->LastRead());
            }
            // The source comes second because its limit depends on the furthest frame reached in
            // an encoding. An encoded frame g belongs to source frame g - offset, which is largest
            // at the lowest offset: 134 - (-30) = 164.
            source->ReadThumbnails(lastEncoded - result.searched.lowest);
            const std::vector<std::int64_t> frames = source->ThumbnailFrames();
            for (Encoding& e : encodings) {
                // This trace alters no pair, as they were made at result.dist already. It is kept
                // for the result and the warnings below.
                e.result.offsets = TraceOffset(source->Lookup(), e.reader->Lookup(), frames, result.searched);
                const auto& stretches = e.result.offsets;
                if (stretches.size() > 1) {
                    result.warnings.push_back("the offset of " + Quoted(e.result.file) + " changes along the clip: " + StretchesText(stretches)
                                              + ". Give --dist auto to compare each stretch at its own offset.");
                } else if (stretches.size() == 1 && stretches[0].match.clear && stretches[0].offset != result.dist) {
                    result.warnings.push_back(Quoted(e.result.file) + " matches the source best at offset " + std::to_string(stretches[0].offset)
                                              + ", not " + std::to_string(result.dist) + " (confidence "
                                              + ConfidenceText(stretches[0].match.confidence) + "). Give --dist "
                                              + std::to_string(stretches[0].offset) + " or --dist auto.");
                }
            }
        }
    } catch (const media::MediaError& e) {
        throw BatchError(ExitUnreadableClip, e.what());
    }

    // A whole-clip run reads every clip to its end, so that differing
    // lengths can be named.
    if (!result.count) {
        source->ReadToEnd();
        for (Encoding& e : encodings)
            e.reader->ReadToEnd();
    }
    result.sourceFrameCount = source->KnownLength();
    result.sourceFramesDecoded = original.FramesDecoded();
    WarnAboutDamage(options.source, original, result.warnings);
    for (Encoding& e : encodings) {
        // End can still fill slots of earlier pairs, so it has to run before CompareLikeWithLike
        // shortens the pair lists: the indices in added refer to the full list, and e.result is
        // moved away a few lines on.
        for (std::size_t k = 0; k < e.measurers.size(); ++k) {
            EncodingSlots slots(e, k, layout.Offset(*layout.On()[k]));
            e.measurers[k]->End(slots);
        }
        const media::FrameStream& stream = e.reader->Stream();
        e.result.frameCount = e.reader->KnownLength();
        e.result.framesDecoded = stream.FramesDecoded();
        WarnAboutDamage(e.result.file, stream, result.warnings);
        result.encodings.push_back(std::move(e.result));
    }
    // Has to wait until the last encoding is in result, since each one with pairs can narrow the
    // common frames.
    CompareLikeWithLike(result, worst);

    // What the ranking covers, and why it may be less than asked.
    std::int64_t compared = 0;
    // After the cut the ranked encodings have equally many pairs and the others none, so the
    // maximum is the shared number. With a count of 100 and 97 shared pairs, skipped is 3.
    for (const EncodingResult& e : result.encodings)
        compared = std::max<std::int64_t>(compared, static_cast<std::int64_t>(e.pairs.size()));
    if (result.count)
        result.skipped = *result.count - compared;
    // An encoding gets at most one of these two warnings, and differing lengths are named only
    // where both counts are 0 or more.
    for (const EncodingResult& e : result.encodings) {
        if (!e.ranked) {
            result.warnings.push_back(Quoted(e.file) + " has no frame pair to compare (" + (result.count ? "every sampled pair lies outside it"
                                                                                                          : "it has no frame paired with the source's")
                                      + "), so it is not ranked. Check --start, --dist and the clip.");
        } else if (e.frameCount >= 0 && result.sourceFrameCount >= 0 && e.frameCount != result.sourceFrameCount) {
            // Only a ranked encoding gets here, so pairs is not empty and front() and back() are
            // defined.
            result.warnings.push_back(Quoted(e.file) + " has " + std::to_string(e.frameCount) + " frames and the source "
                                      + std::to_string(result.sourceFrameCount) + ": every encoding is compared over source frames "
                                      + std::to_string(e.pairs.front().sourceFrame) + " to " + std::to_string(e.pairs.back().sourceFrame)
                                      + " (" + Count(static_cast<std::int64_t>(e.pairs.size()), "pair") + ") only.");
        }
    }
    return result;
}

std::vector<const EncodingResult*> Ranking(const BatchResult& result)
{
    // The pointers lead into result.encodings, so the ranking is valid only while result lives and
    // that vector is unchanged.
    std::vector<const EncodingResult*> ranking;
    for (const EncodingResult& e : result.encodings)
        if (e.ranked)
            ranking.push_back(&e);
    const Measure& by = *FindMeasure(result.rankBy);
    // Makes the smaller key the better one. Where larger is better the value is negated, so 40 and
    // 35 become -40 and -35 and 40 comes first. NaN becomes infinity and sorts last; left as it
    // is, it would break the strict order that sorting requires.
    const auto key = [&](const EncodingResult* e) {
        const double value = StatisticOf(result, *e, by, by.rankStatistic);
        if (std::isnan(value))
            return std::numeric_limits<double>::infinity();
        return by.largerIsBetter ? -value : value;
    };
    // Being stable, the sort leaves encodings with equal keys in the order of result.encodings.
    std::stable_sort(ranking.begin(), ranking.end(), [&](const EncodingResult* a, const EncodingResult* b) { return key(a) < key(b); });
    return ranking;
}

// The measure must be part of the layout and column must lie within its slots, as neither is
// checked here. A value that was not computed comes back as NaN.
double PairValue(const BatchResult& result, const PairResult& pair, const Measure& m, std::size_t column)
{
    return pair.values[result.layout.Offset(m) + column];
}

double StatisticOf(const BatchResult& result, const EncodingResult& e, const Measure& m, std::size_t statistic)
{
    // An encoding that never had a pair is skipped by CompareLikeWithLike and has no statistics,
    // so it is answered with NaN before the vector is indexed.
    if (e.statistics.empty() || !result.layout.IsOn(m))
        return std::numeric_limits<double>::quiet_NaN();
    return e.statistics[result.layout.StatisticOffset(m) + statistic];
}

bool Measured(const BatchResult& result, const EncodingResult& e, const Measure& m)
{
    // Measures are matched by address, so m must be the same object that the layout points to, not
    // a copy. The second bound in the loop covers encodings without pairs, whose measured list was
    // not filled; they give false.
    const auto& on = result.layout.On();
    for (std::size_t k = 0; k < on.size() && k < e.measured.size(); ++k)
        if (on[k] == &m)
            return e.measured[k];
    return false;
}

} // namespace kalvimo::batch
