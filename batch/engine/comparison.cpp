#include "comparison.h"

#include "path_text.h"

#include "clip_reader.h"
#include "frame_stream.h"
#include "rate_curves.h"
#include "report_pictures.h"
#include "segments.h"
#include "video_bits.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

namespace kalvimo::batch {
namespace {

const std::function<void(std::int64_t)> NoProgress;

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

// Side of the square the worst pairs' pictures in the report fit, in pixels.
constexpr int ReportPictureSide = 360;

struct Encoding {
    std::size_t index = 0; // among the encodings
    std::unique_ptr<ClipReader> reader;
    EncodingResult result;
    bool active = true;
    // Per measure turned on: its measurer, whether it can be computed on
    // this encoding's planes (decided at its first pair), and the pairs
    // handed to it, in order.
    std::vector<std::unique_ptr<Measurer>> measurers;
    std::vector<bool> computable;
    std::vector<std::vector<std::size_t>> added;
    bool planesChecked = false;
    std::optional<PictureRows> pairedNow; // the encoded picture of the pair made for the current source frame
};

// Where a measurer's values for its k-th pair go.
class EncodingSlots final : public PairSink {
public:
    EncodingSlots(Encoding& e, std::size_t measure, std::size_t offset) : m_e(e), m_measure(measure), m_offset(offset) {}
    double* Slots(std::size_t pair) override { return m_e.result.pairs[m_e.added[m_measure][pair]].values.data() + m_offset; }

private:
    Encoding& m_e;
    std::size_t m_measure, m_offset;
};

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
    if (!source || !encoded)
        return std::string(source ? "its" : "the source's") + " pictures are not YUV";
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
void KeepIfWorst(Encoding& e, const PairResult& pair, const FrameView& source, std::optional<Rgb24Image>& scaledSource, const PictureRows& encoded,
                 int worst, std::size_t generalized)
{
    auto& kept = e.result.worst;
    const std::size_t room = 2 * static_cast<std::size_t>(worst);
    if (room == 0)
        return;
    const auto larger = [&](const WorstPair& a, const WorstPair& b) { return a.pair.values[generalized] > b.pair.values[generalized]; };
    if (kept.size() == room && pair.values[generalized] <= kept.back().pair.values[generalized])
        return;
    if (!scaledSource)
        scaledSource = Scaled(source, ReportPictureSide);
    ScaledWithDifference pictures = ScaledAndDifference(source, encoded, ReportPictureSide);
    WorstPair w{pair, *scaledSource, std::move(pictures.scaled), std::move(pictures.difference)};
    kept.insert(std::upper_bound(kept.begin(), kept.end(), w, larger), std::move(w));
    if (kept.size() > room)
        kept.pop_back();
}

std::string MissingFrame(const std::string& file, std::int64_t frame, const media::FrameStream& stream)
{
    std::string text = "frame " + std::to_string(frame) + " of " + QuotedPath(file) + " does not exist: ";
    if (frame < 0)
        text += "frames are counted from 0";
    else
        text += "the clip has " + std::to_string(stream.FrameCount()) + " frames";
    return text + ". Give --skip-missing to skip pairs outside a clip.";
}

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
    return std::any_of(stretches.begin(), stretches.end(), [](const OffsetStretch& s) { return s.match.clear; });
}

void WarnAboutDamage(const std::string& file, const media::FrameStream& stream, std::vector<Warning>& warnings)
{
    const media::StreamDamage damage = stream.Damage();
    if (damage.packets > 0 || damage.pictures > 0)
        warnings.push_back(warning::Damaged{file, damage.packets, damage.pictures});
    if (!damage.readError.empty())
        warnings.push_back(warning::ReadingStopped{file, damage.readError});
}

// The encoding's file size and the bits of its video stream (a pass of the
// demuxer alone), with the rates that follow from them.
// Read once for the whole comparison, by demuxing alone (a share's merge
// reads the encodings again for it, so they must be where the shares saw
// them); the frames compared are the source's size.
void MeasureCost(EncodingResult& e, int width, int height)
{
    media::VideoBits bits;
    try {
        bits = media::ReadVideoBits(e.file);
    } catch (const media::MediaError& error) {
        throw BatchError(ExitUnreadableClip, error.what());
    }
    e.fileBytes = bits.fileBytes;
    e.videoBytes = bits.videoBytes;
    if (bits.duration <= 0)
        return;
    e.durationSeconds = bits.duration;
    e.bitrateKbps = static_cast<double>(bits.videoBytes) * 8 / bits.duration / 1000;
    // Without a stated frame rate, one picture a packet.
    const double framesPerSecond = bits.frameRate > 0 ? bits.frameRate : static_cast<double>(bits.packets) / bits.duration;
    const double pixels = static_cast<double>(width) * height;
    if (framesPerSecond > 0 && pixels > 0)
        e.bitsPerPixel = e.bitrateKbps * 1000 / (pixels * framesPerSecond);
}

// Keeps in every ranked encoding the pairs of the source frames that all
// of them have, and totals those. An encoding with no pair is not ranked.
void CompareLikeWithLike(BatchResult& result, int worst)
{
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
        e.ranked = !e.pairs.empty();
        const MeasureLayout& layout = result.layout;
        e.statistics.assign(layout.StatisticSlots(), std::numeric_limits<double>::quiet_NaN());
        e.measured.assign(layout.On().size(), false);
        for (std::size_t k = 0; k < layout.On().size(); ++k) {
            const Measure& m = *layout.On()[k];
            // A measure's first slot is NaN exactly where the pair lacks it.
            std::vector<const double*> slots;
            for (const PairResult& p : e.pairs)
                if (!std::isnan(p.values[layout.Offset(m)]))
                    slots.push_back(p.values.data() + layout.Offset(m));
            e.measured[k] = !slots.empty();
            if (slots.empty())
                continue;
            // A pool over some of the pairs is no pool of the encoding.
            if (slots.size() < e.pairs.size()) {
                result.warnings.push_back(warning::NotPooled{e.file, m.title});
                continue;
            }
            const std::vector<double> pooled = m.pool(slots);
            std::copy(pooled.begin(), pooled.end(), e.statistics.begin() + static_cast<std::ptrdiff_t>(layout.StatisticOffset(m)));
        }
        std::erase_if(e.worst, [&](const WorstPair& w) { return !std::binary_search(common.begin(), common.end(), w.pair.sourceFrame); });
        if (e.worst.size() > static_cast<std::size_t>(worst))
            e.worst.resize(static_cast<std::size_t>(worst));
    }
}

// One run of the comparison, in its stages: Plan (what the options ask),
// FindOffsets (--dist auto's first pass), Open (the readers and what can be
// told before reading), Pair (each source frame with its partners), then
// TraceOffsets and Summarise (lengths, damage, pooling, ranking).
class Comparison {
public:
    Comparison(const ComparisonOptions& options, const std::function<void(std::int64_t)>& progress) : m_options(options), m_progress(progress) {}

    // What the options ask, and with --dist auto the offsets: done once, and
    // shared by the segments.
    void Prepare()
    {
        Plan();
        if (m_options.distAuto)
            FindOffsets();
    }
    // A comparison of one segment, sharing prepared's plan.
    Comparison(const Comparison& prepared, const SegmentJob& job)
        : m_options(prepared.m_options), m_progress(NoProgress), m_result(prepared.m_result), m_planes(prepared.m_planes),
          m_neighbours(prepared.m_neighbours), m_generalized(prepared.m_generalized), m_worst(prepared.m_worst), m_run(prepared.m_run),
          m_sourceWindows(prepared.m_sourceWindows), m_encodingWindows(prepared.m_encodingWindows), m_sampled(prepared.m_sampled),
          m_found(prepared.m_found), m_job(&job)
    {
    }

    const BatchResult& Planned() const { return m_result; }
    const ComparisonOptions& Asked() const { return m_options; }
    // Plans the comparison with offsets found before (a share's).
    void PrepareWith(const std::vector<std::vector<OffsetStretch>>& found)
    {
        Plan();
        m_found = found;
    }
    const std::vector<std::vector<OffsetStretch>>& Found() const { return m_found; }
    const FrameWindows& SourceWindows() const { return m_sourceWindows; }
    const FrameWindows& EncodingWindows() const { return m_encodingWindows; }
    bool Neighbours() const { return m_neighbours; }
    std::int64_t SearchRunLength() const { return m_run; }
    int WorstKept() const { return m_worst; }

    // The segment's pairs; never throws.
    SegmentOutcome RunSegment()
    {
        SegmentOutcome out;
        try {
            try {
                Open();
                const std::size_t opened = m_result.warnings.size();
                Pair();
                FinishSegment(out);
                for (std::size_t w = opened; w < m_result.warnings.size(); ++w)
                    out.pairWarnings.emplace_back(m_warningEncoding[w - opened], m_result.warnings[w]);
                m_result.warnings.resize(opened);
            } catch (const media::NumberingLost&) {
                out.numberingLost = true;
            } catch (const media::MediaError& e) {
                throw BatchError(ExitUnreadableClip, e.what());
            }
        } catch (...) {
            out.error = std::current_exception();
        }
        out.result = std::move(m_result);
        return out;
    }

    // The whole comparison by one reading of each clip from its start,
    // after Prepare.
    BatchResult Run()
    {
        Open();
        try {
            Pair();
            if (!m_options.distAuto)
                TraceOffsets();
        } catch (const media::MediaError& e) {
            throw BatchError(ExitUnreadableClip, e.what());
        }
        Summarise();
        return std::move(m_result);
    }

private:
    void Plan()
    {
        BatchResult& result = m_result;
        result.source = m_options.source;
        result.distAuto = m_options.distAuto;
        result.dist = m_options.dist.value_or(0);
        result.step = m_options.step.value_or(1);
        result.start = m_options.start.value_or(std::max<std::int64_t>(0, -result.dist));
        result.count = m_options.count;
        result.searched = OffsetRange{result.dist - SearchRadius, result.dist + SearchRadius};
        result.layout = MeasureLayout(m_options.measures);
        result.rankBy = m_options.rankBy;
        const MeasureLayout& layout = result.layout;
        m_planes = std::any_of(layout.On().begin(), layout.On().end(), [](const Measure* m) { return m->planes; });
        m_neighbours = std::any_of(layout.On().begin(), layout.On().end(), [](const Measure* m) { return m->neighbours; });
        m_generalized = layout.Offset(*FindMeasure(GeneralizedMeasure));
        m_worst = m_options.worstKept;

        // The search looks at runs of source frames from each sampled one, and
        // at the encodings' frames within the searched offsets of those.
        m_run = result.count ? SearchRun : 1;
        const std::int64_t windows = result.count ? *result.count : std::numeric_limits<std::int64_t>::max();
        m_sourceWindows = FrameWindows{result.start, result.step, windows, 0, m_run - 1};
        m_encodingWindows = FrameWindows{result.start, result.step, windows, result.searched.lowest, result.searched.highest + m_run - 1};
        m_sampled = [start = result.start, step = result.step, count = windows](std::int64_t f) {
            return f >= start && (f - start) % step == 0 && (f - start) / step < count;
        };
        m_found.assign(m_options.encodings.size(), {});
    }

    // An encoding's large pictures are converted band by band as they are
    // read, never held whole (the source's are: every encoding reads them);
    // so a 2160p pair holds one RGB picture, not two.
    static std::unique_ptr<ClipReader> OpenReader(const std::string& file, std::function<bool(std::int64_t)> compared,
                                                  std::optional<FrameWindows> thumbnails, bool withPlanes = false,
                                                  const media::StreamStretch* stretch = nullptr, std::int64_t thumbnailsFrom = 0,
                                                  bool rowsOnDemand = true)
    {
        try {
            return std::make_unique<ClipReader>(file, std::move(compared), thumbnails, withPlanes, stretch, thumbnailsFrom, rowsOnDemand);
        } catch (const media::NumberingLost&) {
            throw;
        } catch (const media::MediaError& e) {
            throw BatchError(ExitUnreadableClip, e.what());
        }
    }

    // With --dist auto, a first pass reads the thumbnails of every clip (at
    // once, each on a thread of its own) and finds each encoding's offsets;
    // the comparison then reads the clips again. Otherwise the comparison
    // pass reads the thumbnails on the way, and TraceOffsets checks the
    // offset given.
    void FindOffsets()
    {
        auto source = OpenReader(m_options.source, nullptr, m_sourceWindows);
        std::vector<std::unique_ptr<ClipReader>> readers;
        for (const std::string& file : m_options.encodings)
            readers.push_back(OpenReader(file, nullptr, m_encodingWindows));
        try {
            std::vector<std::future<void>> reading;
            reading.push_back(std::async(std::launch::async, [&] { source->ReadThumbnails(); }));
            for (auto& reader : readers)
                reading.push_back(std::async(std::launch::async, [&reader] { reader->ReadThumbnails(); }));
            for (auto& r : reading)
                r.get();
        } catch (const media::MediaError& e) {
            throw BatchError(ExitUnreadableClip, e.what());
        }
        const std::vector<std::int64_t> frames = source->ThumbnailFrames();
        for (std::size_t k = 0; k < readers.size(); ++k) {
            m_found[k] = TraceOffset(source->Lookup(), readers[k]->Lookup(), frames, m_result.searched);
            if (!Clear(m_found[k]))
                m_found[k] = {OffsetStretch{m_result.start, 0, m_found[k].empty() ? OffsetMatch{} : m_found[k].front().match}};
        }
    }

    void Open()
    {
        BatchResult& result = m_result;
        const bool distAuto = m_options.distAuto;
        std::function<bool(std::int64_t)> read = m_sampled;
        if (m_neighbours)
            read = [sampled = m_sampled](std::int64_t f) { return sampled(f) || sampled(f - 1) || sampled(f + 1); };
        m_source = OpenReader(m_options.source, read, distAuto ? std::nullopt : std::optional(m_sourceWindows), m_planes,
                              m_job && m_job->source.points ? &m_job->source : nullptr, m_job ? m_job->first : 0, false);
        const media::FrameStream& original = m_source->Stream();
        result.sourceWidth = original.Width();
        result.sourceHeight = original.Height();
        result.sourceStream = original.Description();
        for (std::size_t k = 0; k < m_options.encodings.size(); ++k) {
            const std::string& file = m_options.encodings[k];
            std::function<bool(std::int64_t)> compared;
            if (distAuto) {
                // Each source frame's partner at the offset of its stretch.
                compared = [sampled = m_sampled, stretches = m_found[k]](std::int64_t g) {
                    for (const OffsetStretch& s : stretches)
                        if (sampled(g - s.offset) && OffsetAt(stretches, g - s.offset) == s.offset)
                            return true;
                    return false;
                };
            } else {
                compared = [sampled = m_sampled, dist = result.dist](std::int64_t g) { return sampled(g - dist); };
            }
            Encoding e;
            e.index = k;
            for (const Measure* m : result.layout.On()) {
                e.measurers.push_back(m->start());
                e.computable.push_back(!m->planes);
                e.added.emplace_back();
            }
            e.reader = OpenReader(file, compared, distAuto ? std::nullopt : std::optional(m_encodingWindows), m_planes,
                                  m_job && m_job->encodings[k].points ? &m_job->encodings[k] : nullptr, m_job ? m_job->thumbnailsFrom[k] : 0);
            e.result.file = file;
            e.result.stream = e.reader->Stream().Description();
            e.result.offsets = m_found[k];
            e.result.offsetFound = distAuto && Clear(m_found[k]);
            const media::FrameStream& stream = e.reader->Stream();
            if (stream.Width() != original.Width() || stream.Height() != original.Height())
                throw BatchError(ExitUnreadableClip, QuotedPath(file) + " is " + SizeText(stream.Width(), stream.Height()) + " pixels and the source "
                                                         + QuotedPath(m_options.source) + " " + SizeText(original.Width(), original.Height())
                                                         + ": only frames of one size can be compared.");
            if (media::ColoursConflict(stream.Colours(), original.Colours()))
                result.warnings.push_back(warning::ColoursDiffer{file, media::DescribeColours(stream.Colours()), m_options.source,
                                                                 media::DescribeColours(original.Colours())});
            if (stream.FrameRate() > 0 && original.FrameRate() > 0
                && std::abs(stream.FrameRate() - original.FrameRate()) > RateTolerance * original.FrameRate())
                result.warnings.push_back(warning::RateDiffers{file, stream.FrameRate(), original.FrameRate()});
            m_encodings.push_back(std::move(e));
        }
    }

    // Every sampled source frame with its partner in each encoding.
    void Pair()
    {
        const BatchResult& result = m_result;
        const media::FrameStream& original = m_source->Stream();
        std::int64_t i = 0;
        if (m_job && m_job->first > result.start)
            i = (m_job->first - result.start + result.step - 1) / result.step;
        std::int64_t lastPaired = -1; // the last source frame paired, unless the frame after it was read already (-1: none)
        for (; !result.count || i < *result.count; ++i) {
            const std::int64_t f = result.start + result.step * i;
            if (m_job && f >= m_job->end)
                break;
            lastPaired = -1;
            ++m_sampledDone;
            if (m_neighbours && f - 1 >= 0 && f - 1 > m_lastSourceRead)
                ReadNeighbour(f - 1);
            const auto picture = m_source->Frame(f);
            if (!picture) {
                if (!result.count) {
                    m_stopped = true;
                    break;
                }
                if (!m_options.skipMissing)
                    throw BatchError(ExitBadArguments, MissingFrame(m_options.source, f, original));
                if (original.FrameCount() >= 0 && f >= original.FrameCount()) {
                    m_stopped = true;
                    break; // every later pair lies past the source's end too
                }
                continue;
            }
            m_lastSourceRead = f;
            std::optional<YuvView> sourcePlanes;
            if (m_planes)
                sourcePlanes = ViewOf(m_source->Planes());
            if (m_neighbours && sourcePlanes)
                GiveSourceFrame(f, *sourcePlanes);
            bool anyActive = false;
            for (Encoding& e : m_encodings) {
                if (!e.active)
                    continue;
                anyActive = true;
                PairWith(e, f, *picture, sourcePlanes);
            }
            if (!anyActive) {
                m_stopped = true;
                break;
            }
            // The report's worst pairs come from the source frames that every
            // encoding with pairs so far has: a pair another encoding lacks is
            // not ranked, and must not take the place of one that is. (An
            // encoding whose first pair comes later still narrows the frames
            // at the end.)
            const bool common = std::all_of(m_encodings.begin(), m_encodings.end(), [&](const Encoding& e) {
                return (e.result.pairs.empty() && !(m_job && m_job->pairedBefore[e.index]))
                       || (e.pairedNow && e.result.pairs.back().sourceFrame == f);
            });
            std::optional<Rgb24Image> scaledSource;
            for (Encoding& e : m_encodings) {
                if (common && e.pairedNow)
                    KeepIfWorst(e, e.result.pairs.back(), View(*picture), scaledSource, *e.pairedNow, m_worst, m_generalized);
                e.pairedNow.reset();
            }
            // The frame after, unless it is the next to be paired.
            if (m_neighbours && (result.step != 1 || (result.count && i + 1 == *result.count)))
                ReadNeighbour(f + 1);
            else
                lastPaired = f;
            if (m_progress)
                m_progress(i + 1);
        }
        // A run from the start gives the frame after a segment's last pair
        // as the next pair's source frame.
        if (m_job && !m_stopped && m_neighbours && lastPaired >= 0)
            ReadNeighbour(lastPaired + 1);
    }

    // A source frame next to a pair's, for the measures that read those.
    void ReadNeighbour(std::int64_t n)
    {
        if (!m_source->Frame(n))
            return;
        m_lastSourceRead = n;
        if (const std::optional<YuvView> planes = ViewOf(m_source->Planes()))
            GiveSourceFrame(n, *planes);
    }

    void GiveSourceFrame(std::int64_t n, const YuvView& planes)
    {
        const MeasureLayout& layout = m_result.layout;
        for (Encoding& e : m_encodings)
            for (std::size_t k = 0; k < layout.On().size(); ++k)
                if (layout.On()[k]->neighbours) {
                    EncodingSlots slots(e, k, layout.Offset(*layout.On()[k]));
                    e.measurers[k]->SourceFrame(n, planes, slots);
                }
    }

    // Source frame f, whose picture and planes are given, with its partner in e.
    void PairWith(Encoding& e, std::int64_t f, const media::Picture& picture, const std::optional<YuvView>& sourcePlanes)
    {
        BatchResult& result = m_result;
        const MeasureLayout& layout = result.layout;
        const std::int64_t g = f + (m_options.distAuto ? OffsetAt(e.result.offsets, f) : result.dist);
        // Before the encoding's first frame, or where frames of the source
        // are missing from it and the offset found drops: this source frame
        // has no partner of its own.
        // The encoding's frame of its last pair, in the segments before too.
        std::int64_t lastEncoded = std::numeric_limits<std::int64_t>::min();
        if (!e.result.pairs.empty())
            lastEncoded = e.result.pairs.back().encodedFrame;
        else if (m_job && m_job->lastEncodedBefore[e.index])
            lastEncoded = *m_job->lastEncodedBefore[e.index];
        if ((!result.count && g < 0) || (m_options.distAuto && g <= lastEncoded))
            return;
        const auto encoded = e.reader->Frame(g);
        if (!encoded) {
            if (!result.count) {
                e.active = false;
                return;
            }
            // With --dist auto the offset is the tool's own finding, so a
            // partner it puts outside the clip is no mistake of the user's.
            if (!m_options.skipMissing && !m_options.distAuto)
                throw BatchError(ExitBadArguments, MissingFrame(e.result.file, g, e.reader->Stream()));
            return;
        }
        if (encoded->width != picture.width || encoded->height != picture.height)
            throw BatchError(ExitUnreadableClip, "frame " + std::to_string(g) + " of " + QuotedPath(e.result.file) + " is "
                                                     + SizeText(encoded->width, encoded->height) + " and frame " + std::to_string(f)
                                                     + " of the source " + QuotedPath(m_options.source) + " " + SizeText(picture.width, picture.height)
                                                     + ": the frame size changes within a clip, and only frames of one size "
                                                       "can be compared.");
        e.result.pairs.push_back(PairResult{f, g, std::vector<double>(layout.PairSlots(), std::numeric_limits<double>::quiet_NaN())});
        const PictureRows encodedRows = e.reader->Rows(*encoded);
        std::optional<YuvView> encodedPlanes;
        if (m_planes) {
            encodedPlanes = ViewOf(e.reader->Planes());
            if (!e.planesChecked)
                CheckPlanes(e, sourcePlanes, encodedPlanes);
        }
        const bool planesAgree = m_planes && !QualityProblem(sourcePlanes, encodedPlanes);
        for (std::size_t k = 0; k < layout.On().size(); ++k) {
            const Measure& m = *layout.On()[k];
            if (m.planes && !(planesAgree && e.computable[k]))
                continue;
            e.added[k].push_back(e.result.pairs.size() - 1);
            EncodingSlots slots(e, k, layout.Offset(m));
            e.measurers[k]->Add(View(picture), encodedRows, m.planes ? &*sourcePlanes : nullptr, m.planes ? &*encodedPlanes : nullptr, slots);
        }
        e.pairedNow = encodedRows;
    }

    // At an encoding's first pair: which measures on the planes can be
    // computed for it, and a word on those that cannot.
    void CheckPlanes(Encoding& e, const std::optional<YuvView>& sourcePlanes, const std::optional<YuvView>& encodedPlanes)
    {
        const MeasureLayout& layout = m_result.layout;
        e.planesChecked = true;
        std::vector<std::string> onPlanes;
        for (const Measure* m : layout.On())
            if (m->planes)
                onPlanes.push_back(m->title);
        if (const auto problem = QualityProblem(sourcePlanes, encodedPlanes)) {
            m_result.warnings.push_back(warning::NotComputed{e.result.file, onPlanes, *problem});
            m_warningEncoding.push_back(e.index);
            return;
        }
        for (std::size_t k = 0; k < layout.On().size(); ++k) {
            const Measure& m = *layout.On()[k];
            if (!m.planes)
                continue;
            const auto own = m.problem ? m.problem(*encodedPlanes) : std::nullopt;
            e.computable[k] = !own;
            if (own) {
                m_result.warnings.push_back(warning::NotComputed{e.result.file, {m.title}, *own});
                m_warningEncoding.push_back(e.index);
            }
        }
    }

    // After a segment's pairs: the thumbnails of its share of every clip's
    // frames, the clips read to their ends by the last segment, and what
    // the segment found.
    void FinishSegment(SegmentOutcome& out)
    {
        const SegmentJob& job = *m_job;
        out.stopped = m_stopped;
        out.sampledDone = m_sampledDone;
        out.source = ReaderState{m_source->LastAsked(), m_source->Ended()};
        for (const Encoding& e : m_encodings) {
            out.encodings.push_back(ReaderState{e.reader->LastAsked(), e.reader->Ended()});
            out.inactive.push_back(!e.active);
        }
        if (!m_options.distAuto) {
            m_source->ReadThumbnails(job.end == std::numeric_limits<std::int64_t>::max() ? job.end : job.end - 1);
            for (Encoding& e : m_encodings)
                e.reader->ReadThumbnails(job.thumbnailsTo[e.index] == std::numeric_limits<std::int64_t>::max() ? job.thumbnailsTo[e.index]
                                                                                                                : job.thumbnailsTo[e.index] - 1);
        }
        if (job.final && !m_result.count) {
            m_source->ReadToEnd();
            for (Encoding& e : m_encodings)
                e.reader->ReadToEnd();
        }
        const auto keep = [&](ClipReader& reader) {
            if (!job.source.points)
                WarnAboutDamage(&reader == m_source.get() ? m_options.source : m_options.encodings[out.thumbnails.size() - 1], reader.Stream(),
                                out.damage);
            out.thumbnails.push_back(reader.Thumbnails());
            out.lengths.push_back(reader.Stream().FrameCount());
            out.decoded.push_back(reader.Stream().FramesDecoded());
        };
        keep(*m_source);
        const MeasureLayout& layout = m_result.layout;
        for (Encoding& e : m_encodings) {
            keep(*e.reader);
            for (std::size_t k = 0; k < e.measurers.size(); ++k) {
                EncodingSlots slots(e, k, layout.Offset(*layout.On()[k]));
                e.measurers[k]->End(slots);
            }
            m_result.encodings.push_back(std::move(e.result));
        }
    }

    // The frames on both sides of the last pair that the offset search
    // still looks at, then the offset the pictures suggest for each
    // encoding, against the one given.
    void TraceOffsets()
    {
        BatchResult& result = m_result;
        std::int64_t lastEncoded = -1;
        for (Encoding& e : m_encodings) {
            e.reader->ReadThumbnails(m_source->LastRead() + result.searched.highest + m_run - 1);
            lastEncoded = std::max(lastEncoded, e.reader->LastRead());
        }
        m_source->ReadThumbnails(lastEncoded - result.searched.lowest);
        const std::vector<std::int64_t> frames = m_source->ThumbnailFrames();
        for (Encoding& e : m_encodings) {
            e.result.offsets = TraceOffset(m_source->Lookup(), e.reader->Lookup(), frames, result.searched);
            const auto& stretches = e.result.offsets;
            if (stretches.size() > 1)
                result.warnings.push_back(warning::OffsetChanges{e.result.file, stretches});
            else if (stretches.size() == 1 && stretches[0].match.clear && stretches[0].offset != result.dist)
                result.warnings.push_back(warning::BetterOffset{e.result.file, result.dist, stretches[0]});
        }
    }

    void Summarise()
    {
        BatchResult& result = m_result;
        const MeasureLayout& layout = result.layout;
        // A whole-clip run reads every clip to its end, so that differing
        // lengths can be named.
        if (!result.count) {
            m_source->ReadToEnd();
            for (Encoding& e : m_encodings)
                e.reader->ReadToEnd();
        }
        const media::FrameStream& original = m_source->Stream();
        result.sourceFrameCount = m_source->KnownLength();
        result.sourceFramesDecoded = original.FramesDecoded();
        WarnAboutDamage(m_options.source, original, result.warnings);
        for (Encoding& e : m_encodings) {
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
        // The decoders and their pictures go before the costs are read,
        // which opens every encoding once more: at 3840 x 2160 they are a
        // few hundred megabytes.
        m_source.reset();
        m_encodings.clear();
        Conclude(result, m_worst, m_options);
    }

public:
    // The ranking's pairs, and what it covers, once every encoding's pairs
    // are in result; then what each encoding costs, and the sets' curves.
    static void Conclude(BatchResult& result, int worst, const ComparisonOptions& options)
    {
        CompareLikeWithLike(result, worst);

        // What the ranking covers, and why it may be less than asked.
        std::int64_t compared = 0;
        for (const EncodingResult& e : result.encodings)
            compared = std::max<std::int64_t>(compared, static_cast<std::int64_t>(e.pairs.size()));
        if (result.count)
            result.skipped = *result.count - compared;
        for (const EncodingResult& e : result.encodings) {
            if (!e.ranked)
                result.warnings.push_back(warning::NoPairs{e.file, result.count.has_value()});
            else if (e.frameCount >= 0 && result.sourceFrameCount >= 0 && e.frameCount != result.sourceFrameCount)
                result.warnings.push_back(warning::LengthDiffers{e.file, e.frameCount, result.sourceFrameCount, e.pairs.front().sourceFrame,
                                                                 e.pairs.back().sourceFrame, static_cast<std::int64_t>(e.pairs.size())});
        }
        for (EncodingResult& e : result.encodings) {
            for (const EncodingSet& set : options.sets)
                if (std::find(set.files.begin(), set.files.end(), e.file) != set.files.end())
                    e.set = set.name;
            MeasureCost(e, result.sourceWidth, result.sourceHeight);
        }
        for (const EncodingSet& set : options.sets)
            result.sets.push_back(set.name);
        result.bdMethod = options.bdMethod;
        CompareSets(result);
    }

private:

    const ComparisonOptions& m_options;
    const std::function<void(std::int64_t)>& m_progress;
    BatchResult m_result;
    bool m_planes = false;           // a measure on the decoded planes is on
    bool m_neighbours = false;       // a measure reads the source frames next to the pairs'
    std::int64_t m_lastSourceRead = -1;
    std::size_t m_generalized = 0;   // the generalized value's slot
    int m_worst = 0;                 // worst pairs kept per encoding
    std::int64_t m_run = 1;          // source frames the offset search looks at from each sampled one
    FrameWindows m_sourceWindows, m_encodingWindows;
    std::function<bool(std::int64_t)> m_sampled;
    std::vector<std::vector<OffsetStretch>> m_found; // --dist auto: each encoding's offsets
    std::unique_ptr<ClipReader> m_source;
    std::vector<Encoding> m_encodings;
    const SegmentJob* m_job = nullptr; // a segment's run: its frames and stretches
    bool m_stopped = false;            // the pairing stopped before its end
    std::int64_t m_sampledDone = 0;    // sampled source frames gone through
    std::vector<std::size_t> m_warningEncoding; // the encoding of each warning the pairing gave
};

// Joined segments that are not what one reading from the start makes (a
// foretelling that failed): the comparison then runs so.
struct SegmentsDisagree {};

// ClipReader::ReadThumbnails(limit) on a reader that stood at state: the
// frames it would try, up to the first past the clip's end (length, -1
// while unknown).
ReaderState ReadTo(ReaderState state, std::int64_t limit, const FrameWindows& windows, std::int64_t length)
{
    if (state.ended)
        return state;
    for (auto f = windows.NextAtOrAfter(state.lastAsked + 1); f && *f <= limit; f = windows.NextAtOrAfter(*f + 1)) {
        state.lastAsked = *f;
        if (length >= 0 && *f >= length) {
            state.ended = true;
            break;
        }
    }
    return state;
}

// What a whole run's TraceOffsets finds, from the segments' thumbnails: the
// frames a reader from the start would have read by then, each clip's
// state, and the offsets each encoding's pictures suggest.
void TraceJoined(const Comparison& prepared, BatchResult& result, std::vector<ReaderState>& states,
                 const std::vector<std::unordered_map<std::int64_t, Thumbnail>>& thumbnails, const std::vector<std::int64_t>& lengths)
{
    const OffsetRange searched = result.searched;
    std::int64_t lastEncoded = -1;
    for (std::size_t k = 0; k < result.encodings.size(); ++k) {
        states[k + 1] = ReadTo(states[k + 1], states[0].lastAsked + searched.highest + prepared.SearchRunLength() - 1, prepared.EncodingWindows(),
                               lengths[k + 1]);
        lastEncoded = std::max(lastEncoded, states[k + 1].lastAsked);
    }
    states[0] = ReadTo(states[0], lastEncoded - searched.lowest, prepared.SourceWindows(), lengths[0]);
    std::vector<std::int64_t> frames;
    for (const auto& [frame, thumbnail] : thumbnails[0])
        if (frame <= states[0].lastAsked)
            frames.push_back(frame);
    std::sort(frames.begin(), frames.end());
    const auto lookup = [&](std::size_t clip) -> ThumbnailLookup {
        return [&, clip](std::int64_t frame) -> const Thumbnail* {
            if (frame > states[clip].lastAsked)
                return nullptr;
            const auto it = thumbnails[clip].find(frame);
            return it == thumbnails[clip].end() ? nullptr : &it->second;
        };
    };
    for (std::size_t k = 0; k < result.encodings.size(); ++k) {
        EncodingResult& e = result.encodings[k];
        e.offsets = TraceOffset(lookup(0), lookup(k + 1), frames, searched);
        const auto& stretches = e.offsets;
        if (stretches.size() > 1)
            result.warnings.push_back(warning::OffsetChanges{e.file, stretches});
        else if (stretches.size() == 1 && stretches[0].match.clear && stretches[0].offset != result.dist)
            result.warnings.push_back(warning::BetterOffset{e.file, result.dist, stretches[0]});
    }
}

// The segments' outcomes, in source order, joined into what one reading of
// every clip from its start gives. Throws the first error a run from the
// start meets, SegmentsDisagree.
BatchResult JoinSegments(const Comparison& prepared, const std::vector<SegmentJob>& jobs, std::vector<SegmentOutcome>& outcomes)
{
    for (const SegmentOutcome& o : outcomes)
        if (o.numberingLost)
            throw SegmentsDisagree{};
    // A run from the start goes no further than where its pairing stops.
    std::size_t reached = outcomes.size() - 1;
    for (std::size_t s = 0; s < outcomes.size(); ++s) {
        if (outcomes[s].error)
            std::rethrow_exception(outcomes[s].error);
        if (outcomes[s].stopped) {
            reached = s;
            break;
        }
    }
    BatchResult result = prepared.Planned();
    const BatchResult& head = outcomes.front().result;
    result.sourceWidth = head.sourceWidth;
    result.sourceHeight = head.sourceHeight;
    result.sourceStream = head.sourceStream;
    result.warnings = head.warnings;
    const std::size_t count = head.encodings.size();
    std::vector<bool> ended(count, false);
    const int worst = prepared.WorstKept();
    for (std::size_t k = 0; k < count; ++k) {
        EncodingResult e;
        e.file = head.encodings[k].file;
        e.stream = head.encodings[k].stream;
        e.offsets = head.encodings[k].offsets;
        e.offsetFound = head.encodings[k].offsetFound;
        result.encodings.push_back(std::move(e));
    }
    const std::size_t clips = count + 1;
    std::vector<ReaderState> states(clips);
    std::vector<std::unordered_map<std::int64_t, Thumbnail>> thumbnails(clips);
    std::vector<std::int64_t> lengths(clips, -1);
    for (std::size_t s = 0; s < outcomes.size(); ++s) {
        SegmentOutcome& o = outcomes[s];
        for (std::size_t c = 0; c < clips; ++c) {
            thumbnails[c].merge(o.thumbnails[c]);
            if (o.lengths[c] >= 0)
                lengths[c] = o.lengths[c];
            if (c == 0)
                result.sourceFramesDecoded += o.decoded[c];
            else
                result.encodings[c - 1].framesDecoded += o.decoded[c];
        }
        if (s > reached)
            continue;
        for (const auto& [k, w] : o.pairWarnings)
            if (result.encodings[k].pairs.empty())
                result.warnings.push_back(w);
        for (std::size_t k = 0; k < count; ++k) {
            EncodingResult& joined = result.encodings[k];
            EncodingResult& piece = o.result.encodings[k];
            const auto& foretold = jobs[s].lastEncodedBefore[k];
            const bool lastAsForetold = joined.pairs.empty() ? !foretold : foretold && *foretold == joined.pairs.back().encodedFrame;
            if (jobs[s].pairedBefore[k] != !joined.pairs.empty() || (result.distAuto && !lastAsForetold) || (ended[k] && !piece.pairs.empty()))
                throw SegmentsDisagree{};
            joined.pairs.insert(joined.pairs.end(), std::make_move_iterator(piece.pairs.begin()), std::make_move_iterator(piece.pairs.end()));
            joined.worst.insert(joined.worst.end(), std::make_move_iterator(piece.worst.begin()), std::make_move_iterator(piece.worst.end()));
            ended[k] = ended[k] || o.inactive[k];
        }
        const auto later = [](const ReaderState& a, const ReaderState& b) { return b.lastAsked >= a.lastAsked && b.lastAsked >= 0 ? b : a; };
        states[0] = later(states[0], o.source);
        for (std::size_t k = 0; k < count; ++k)
            states[k + 1] = later(states[k + 1], o.encodings[k]);
    }
    // Each segment kept its own largest; the run's are the largest of
    // those, an earlier pair first among equal ones.
    for (EncodingResult& e : result.encodings)
        KeepLargest(e.worst, result.layout, worst);
    if (!result.distAuto)
        TraceJoined(prepared, result, states, thumbnails, lengths);
    for (const SegmentOutcome& o : outcomes)
        result.warnings.insert(result.warnings.end(), o.damage.begin(), o.damage.end());
    const auto known = [&](std::size_t c) { return lengths[c] >= 0 && (!result.count || states[c].lastAsked >= lengths[c]) ? lengths[c] : -1; };
    result.sourceFrameCount = known(0);
    for (std::size_t k = 0; k < count; ++k)
        result.encodings[k].frameCount = known(k + 1);
    Comparison::Conclude(result, worst, prepared.Asked());
    return result;
}

// The segments of a comparison split at cuts: each clip's stretches, and
// what the segments before each one pair, foretold from the clips' lengths.
std::vector<SegmentJob> PlanSegments(const Comparison& prepared, const std::vector<std::int64_t>& cuts, const StartPointsOf& source,
                                     const std::vector<StartPointsOf>& encodings)
{
    const BatchResult& plan = prepared.Planned();
    constexpr std::int64_t Open = std::numeric_limits<std::int64_t>::max();
    const auto& found = prepared.Found();
    const auto offsetAt = [&](std::size_t k, std::int64_t f) { return plan.distAuto ? OffsetAt(found[k], f) : plan.dist; };
    // A sampled run needs no segment far past its last pair, nor one far
    // before its first: nothing there is paired or looked at for offsets.
    std::int64_t reach = Open;
    if (plan.count && *plan.count <= (Open - plan.start) / plan.step - 1)
        reach = plan.start + plan.step * (*plan.count - 1) + 2 * SearchRadius + SearchRun + 2;
    std::vector<SegmentJob> jobs;
    for (std::size_t s = 0; s < cuts.size(); ++s) {
        SegmentJob job;
        job.first = cuts[s];
        job.end = s + 1 < cuts.size() ? cuts[s + 1] : Open;
        if (job.first > reach)
            break;
        if (job.end != Open && job.end <= plan.start - SearchRadius - 1)
            continue;
        job.final = job.end == Open;
        const auto within = [](const StartPointsOf& points, std::int64_t f) {
            return std::clamp<std::int64_t>(f, 0, static_cast<std::int64_t>(points->timestamps.size()) - 1);
        };
        job.source.points = source;
        job.source.first = job.first == 0 ? 0 : within(source, job.first - (prepared.Neighbours() ? 1 : 0));
        job.source.last = job.final ? Open : job.end - (prepared.Neighbours() ? 0 : 1);
        for (std::size_t k = 0; k < encodings.size(); ++k) {
            std::int64_t lowest = plan.dist, highest = plan.dist;
            if (plan.distAuto)
                for (const OffsetStretch& stretch : found[k]) {
                    lowest = std::min(lowest, stretch.offset);
                    highest = std::max(highest, stretch.offset);
                }
            media::StreamStretch stretch;
            stretch.points = encodings[k];
            stretch.first = job.first == 0 ? 0 : within(encodings[k], job.first + lowest);
            stretch.last = job.final ? Open : std::max(stretch.first, job.end - 1 + highest);
            job.encodings.push_back(stretch);
            job.thumbnailsFrom.push_back(job.first == 0 ? 0 : job.first + plan.dist);
            job.thumbnailsTo.push_back(job.final ? Open : job.end + plan.dist);
        }
        // Only the first segment tells what the clips are.
        const bool quick = !jobs.empty();
        job.source.quick = quick;
        for (media::StreamStretch& stretch : job.encodings)
            stretch.quick = quick;
        jobs.push_back(std::move(job));
    }
    // Walks the sampled source frames as a run from the start pairs them,
    // with a frame existing where the clips' packets promise one.
    const auto sourceLength = static_cast<std::int64_t>(source->timestamps.size());
    for (std::size_t k = 0; k < encodings.size(); ++k) {
        const auto length = static_cast<std::int64_t>(encodings[k]->timestamps.size());
        bool paired = false, active = true;
        std::optional<std::int64_t> last;
        std::size_t s = 0;
        for (std::int64_t i = 0; s < jobs.size() && (!plan.count || i < *plan.count); ++i) {
            const std::int64_t f = plan.start + plan.step * i;
            for (; s < jobs.size() && f >= jobs[s].first; ++s) {
                jobs[s].pairedBefore.push_back(paired);
                jobs[s].lastEncodedBefore.push_back(last);
            }
            if (f >= sourceLength)
                break;
            const std::int64_t g = f + offsetAt(k, f);
            if (!active || (!plan.count && g < 0) || (plan.distAuto && last && g <= *last))
                continue;
            if (g < 0 || g >= length) {
                active = plan.count.has_value();
                continue;
            }
            paired = true;
            last = g;
        }
        for (; s < jobs.size(); ++s) {
            jobs[s].pairedBefore.push_back(paired);
            jobs[s].lastEncodedBefore.push_back(last);
        }
    }
    return jobs;
}

// Every clip of the comparison, the source first.
std::vector<std::string> ClipFiles(const ComparisonOptions& options)
{
    std::vector<std::string> files{options.source};
    files.insert(files.end(), options.encodings.begin(), options.encodings.end());
    return files;
}

// Every clip's start points, the source's first (read at once); nothing
// when a clip cannot be read in stretches.
std::optional<std::vector<StartPointsOf>> ScanClips(const ComparisonOptions& options)
{
    const std::vector<std::string> files = ClipFiles(options);
    std::vector<std::future<StartPointsOf>> scans;
    for (const std::string& file : files)
        scans.push_back(std::async(std::launch::async, [&file]() -> StartPointsOf {
            try {
                return std::make_shared<const media::StartPoints>(media::FindStartPoints(file));
            } catch (const media::MediaError&) {
                return nullptr; // the whole run says what is wrong with it
            }
        }));
    std::vector<StartPointsOf> points;
    for (auto& scan : scans)
        points.push_back(scan.get());
    if (std::any_of(points.begin(), points.end(), [](const StartPointsOf& p) { return !p || !p->usable; }))
        return std::nullopt;
    return points;
}

// The segments of the comparison over every clip's start points (the
// source's first), each `parts`-th of the source or longer (0: as short as
// worth it); none when it cannot be split.
std::vector<SegmentJob> SplitComparison(const Comparison& prepared, const ComparisonOptions& options, const std::vector<StartPointsOf>& points,
                                        std::int64_t parts)
{
    const std::vector<StartPointsOf> encodings(points.begin() + 1, points.end());
    std::vector<std::int64_t> offsets;
    for (std::size_t k = 0; k < encodings.size(); ++k)
        offsets.push_back(options.distAuto ? OffsetAt(prepared.Found()[k], 0) : prepared.Planned().dist);
    const auto frames = static_cast<std::int64_t>(points.front()->timestamps.size());
    const std::int64_t shortest = std::max(MinimumSegment, parts > 0 ? frames / parts : frames / 256);
    std::vector<SegmentJob> jobs = PlanSegments(prepared, SegmentCuts(*points.front(), encodings, offsets, shortest), points.front(), encodings);
    if (jobs.size() < 2)
        return {};
    return jobs;
}

// The whole comparison as one segment, each clip read from its start.
SegmentJob WholeJob(std::size_t encodings)
{
    SegmentJob job;
    job.encodings.resize(encodings);
    job.thumbnailsFrom.assign(encodings, 0);
    job.thumbnailsTo.assign(encodings, std::numeric_limits<std::int64_t>::max());
    job.pairedBefore.assign(encodings, false);
    job.lastEncodedBefore.assign(encodings, std::nullopt);
    return job;
}

// A segment in progress holds, for each of its clips, the pictures its
// decoder keeps (references, reordering delay), those queued ahead of the
// comparison and an RGB picture or two: for H.264, measured, about 16
// bytes per pixel of a clip's frame at 2160p and 20 at 1080p (more
// pictures queued). Workers stay idle rather than take the segments in
// progress beyond SegmentsMemory together: a 2160p pair is read one
// segment at a time (which on two cores was faster as well), a 1080p pair
// by up to four workers.
constexpr std::int64_t SegmentBytesPerPixel = 20;
constexpr std::int64_t SegmentsMemory = std::int64_t{400} << 20;

// At most `workers`, as many as SegmentsMemory allows for the clips' frame
// sizes, which their headers state: known before any pass over the clips.
int WorkersWithinMemory(const ComparisonOptions& options, int workers)
{
    if (workers < 2)
        return 1;
    std::int64_t pixels = 0;
    for (const std::string& file : ClipFiles(options)) {
        try {
            const media::PictureSize size = media::StatedPictureSize(file);
            pixels += std::int64_t{size.width} * size.height;
        } catch (const media::MediaError&) {
            return 1; // the whole run says what is wrong with it
        }
    }
    const std::int64_t perSegment = std::max<std::int64_t>(1, pixels * SegmentBytesPerPixel);
    return static_cast<int>(std::clamp<std::int64_t>(SegmentsMemory / perSegment, 1, workers));
}

// --threads, else as many workers as leave no core idle: a worker reads
// each clip on a thread of its own, so one worker already keeps about as
// many cores busy as there are clips, and more workers than the cores can
// take only add the segments' cost (decoders started again, their memory).
int Workers(const ComparisonOptions& options)
{
    if (options.threads > 0)
        return options.threads;
    const auto cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, cores / static_cast<int>(options.encodings.size() + 1));
}

// The comparison on `workers` threads (fewer where memory says so),
// segment by segment; nothing when the clips cannot be read in stretches
// (or make one segment), when one worker is all memory allows, or when the
// segments disagree with a run from the start.
std::optional<BatchResult> CompareInSegments(const Comparison& prepared, const ComparisonOptions& options, int workers,
                                             const std::function<void(std::int64_t)>& progress)
{
    workers = WorkersWithinMemory(options, workers);
    if (workers < 2)
        return std::nullopt;
    const auto points = ScanClips(options);
    if (!points)
        return std::nullopt;
    // A few segments a worker evens out their lengths; more only cost
    // decoders' starts.
    const std::vector<SegmentJob> jobs = SplitComparison(prepared, options, *points, 4 * static_cast<std::int64_t>(workers));
    if (jobs.empty())
        return std::nullopt;
    std::vector<SegmentOutcome> outcomes(jobs.size());
    std::int64_t done = 0;
    RunOnWorkers(
        jobs.size(), workers, [&](std::size_t s) { outcomes[s] = Comparison(prepared, jobs[s]).RunSegment(); },
        [&](std::size_t s) {
            done += outcomes[s].sampledDone;
            if (progress)
                progress(done);
        });
    try {
        return JoinSegments(prepared, jobs, outcomes);
    } catch (const SegmentsDisagree&) {
        return std::nullopt;
    }
}

} // namespace

BatchResult Compare(const ComparisonOptions& options, const std::function<void(std::int64_t)>& progress)
{
    Comparison comparison(options, progress);
    comparison.Prepare();
    const int workers = Workers(options);
    if (workers > 1)
        if (auto joined = CompareInSegments(comparison, options, workers, progress))
            return std::move(*joined);
    return comparison.Run();
}

ShareOutcome CompareShare(const ComparisonOptions& options, int share, int shares)
{
    Comparison prepared(options, {});
    prepared.Prepare();
    ShareOutcome out;
    out.found = prepared.Found();
    const auto points = ScanClips(options);
    if (points)
        out.jobs = SplitComparison(prepared, options, *points, 0);
    // Shares of the source's frames, each of the segments that begin in it.
    std::int64_t frames = 0;
    for (const SegmentJob& job : out.jobs)
        frames = std::max(frames, job.final ? static_cast<std::int64_t>(job.source.points->timestamps.size()) : job.end);
    for (std::size_t i = 0; i < out.jobs.size(); ++i) {
        const std::int64_t from = out.jobs[i].first - out.jobs.front().first, total = frames - out.jobs.front().first;
        if (from * shares / std::max<std::int64_t>(total, 1) == share)
            out.indices.push_back(i);
    }
    out.outcomes.resize(out.indices.size());
    RunOnWorkers(
        out.indices.size(), WorkersWithinMemory(options, Workers(options)),
        [&](std::size_t i) { out.outcomes[i] = Comparison(prepared, out.jobs[out.indices[i]]).RunSegment(); }, [](std::size_t) {});
    const bool lost = std::any_of(out.outcomes.begin(), out.outcomes.end(), [](const SegmentOutcome& o) { return o.numberingLost; });
    // Not split, or a clip that its stretches cannot vouch for: the whole
    // comparison is one segment, by the first share (or by every share
    // that met such a clip, each with the same result).
    if (out.jobs.empty() || lost) {
        out.whole = true;
        out.jobs = {WholeJob(options.encodings.size())};
        out.indices.clear();
        out.outcomes.clear();
        if (share == 0 || lost) {
            out.indices = {0};
            out.outcomes.push_back(Comparison(prepared, out.jobs[0]).RunSegment());
        }
    }
    for (SegmentJob& job : out.jobs) {
        job.source = {};
        job.encodings.assign(job.encodings.size(), {});
    }
    return out;
}

BatchResult JoinShares(const ComparisonOptions& options, const std::vector<std::vector<OffsetStretch>>& found, const std::vector<SegmentJob>& jobs,
                       std::vector<SegmentOutcome>& outcomes)
{
    Comparison prepared(options, {});
    prepared.PrepareWith(found);
    try {
        return JoinSegments(prepared, jobs, outcomes);
    } catch (const SegmentsDisagree&) {
        throw BatchError(ExitUnreadableClip, "the shares' pairs are not those of one comparison over the whole (a clip's frames "
                                             "are not where its timestamps put them); compare the clips without --part");
    }
}

} // namespace kalvimo::batch
